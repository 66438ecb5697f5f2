// Image XObjects: the text encoders, the filter and colour-space choice, and
// the data itself, judged by pdfimages.

#include "image/Colorspace.hpp"
#include "image/ImageCodec.hpp"
#include "image/Tone.hpp"
#include "pdf/PDF.hpp"
#include "pdf/PDFCodec.hpp"
#include "pdf/PDFEncoders.hpp"

#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace {

// Returns the encoder's output together with its end marker, so empty input gives "~>".
std::string ascii85(const std::string& bytes)
{
    std::ostringstream out;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EncodeASCII85(out, data, bytes.size());
    return out.str();
}

// Unlike the ASCII85 helper's result, this one ends without a marker: empty input gives an empty
// string.
std::string hex(const std::string& bytes)
{
    std::ostringstream out;
    const char* data = bytes.data();
    EncodeHex(out, data, bytes.size());
    return out.str();
}

// Bytes without any all-zero group of four.
std::string nonZero(size_t n)
{
    // A group of four zero bytes would shrink to a single "z". Without such groups every four
    // bytes give exactly five characters, which makes the line lengths below predictable.
    return std::string(n, '\x01');
}

// The image dictionary (without /Length) and the diagnostics of one image
// written with the options; the image is object 7 of a one-page document.
struct Written {
    // Cut off before "/Length ", so keys written after the length are not compared.
    std::string dictionary;
    std::string data;
    std::string diagnostics;
    std::string pdf;
};

// The codec goes out of scope before the output is read, and no test using this helper calls
// finish(). The capture spans that block, so messages from the destructor count as well. The image
// is not const, because writing may repack the caller's rows.
Written writeImage(Image& image, const std::string& options)
{
    std::ostringstream out;
    testing::internal::CaptureStderr();
    {
        PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false);
        pdf.beginPage(100, 100);
        pdf.showImage(image, 0, 0, 100, 100, 75, options);
    }
    Written written;
    written.diagnostics = testing::internal::GetCapturedStderr();
    written.pdf = out.str();
    const std::string body = pdftest::objectBody(written.pdf, 7);
    written.dictionary = body.substr(0, body.find("/Length "));
    written.data = pdftest::streamData(written.pdf, 7);
    return written;
}

// A bitmap (P4) has no maximum value in its header, so max stays 0 for it.
struct Pnm {
    std::string magic;
    int w = 0, h = 0, max = 0;
    std::string pixels;
};

Pnm readPnm(const std::string& bytes)
{
    std::istringstream in(bytes);
    Pnm pnm;
    in >> pnm.magic >> pnm.w >> pnm.h;
    if (pnm.magic != "P4")
        in >> pnm.max;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would lose
    // pixel bytes that happen to look like whitespace, so the rest is read unformatted.
    in.get();
    pnm.pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return pnm;
}

// The rows of an image as pdfimages writes them: packed, 1-bit rows with set
// bits black, 16-bit samples most significant byte first.
std::string expectedPnmPixels(Image& image)
{
    std::string rows;
    const uint8_t* data = image.getRawData();
    for (int y = 0; y < image.h; ++y) {
        // Rows start stride() bytes apart but carry stridefill() bytes of samples; the difference
        // is padding that must not reach the expected data.
        const uint8_t* row = data + size_t(y) * image.stride();
        for (uint32_t x = 0; x < image.stridefill(); ++x) {
            uint8_t byte = row[x];
            // The inversion flips the unused bits at the end of a row too, so a caller comparing
            // bitmaps has to mask them out.
            if (image.bps == 1)
                byte = uint8_t(~byte);
            rows += char(byte);
        }
    }
    if (image.bps == 16)
        for (size_t i = 0; i + 1 < rows.size(); i += 2)
            std::swap(rows[i], rows[i + 1]);
    return rows;
}

}  // namespace

TEST(PDFImageEncoders, ASCII85)
{
    // A partial group of n bytes is filled up with zeros and gives n + 1 characters. "Ma" becomes
    // 0x4D610000, whose first base-85 digits are 24, 73 and 77; adding 33 to each gives "9jn". The
    // "z" stands for a complete zero group only, so a single zero byte gives "!!".
    const struct {
        const char* name;
        std::string input;
        std::string output;
    } cases[] = {
        {"empty", "", "~>"},
        {"zero group", std::string(4, '\0'), "z~>"},
        {"one zero byte", std::string(1, '\0'), "!!~>"},
        {"sixteen zero groups", std::string(64, '\0'), std::string(16, 'z') + "~>"},
        {"known group", "Man ", "9jqo^~>"},
        {"partial group", "Ma", "9jn~>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ascii85(c.input), c.output);
    }
    // 320 bytes are 80 groups, hence 400 characters in five lines of 80, with five line feeds and
    // the two-character end marker. Line n, counted from 0, has its line feed at n × 81 + 80.
    const std::string full = ascii85(nonZero(320));
    EXPECT_EQ(full.size(), 400u + 5 + 2);
    for (size_t line = 0; line < 5; ++line)
        EXPECT_EQ(full[line * 81 + 80], '\n');
    EXPECT_EQ(full.substr(full.size() - 3), "\n~>");
    // 316 bytes are 79 groups or 395 characters: four full lines with their line feeds and a rest
    // of 75 that runs straight into the marker.
    const std::string partial = ascii85(nonZero(316));
    EXPECT_EQ(partial.size(), 395u + 4 + 2);
    EXPECT_NE(partial[partial.size() - 3], '\n') << "the last line of 75 is not ended";
}

TEST(PDFImageEncoders, Hex)
{
    EXPECT_EQ(hex(""), "");
    EXPECT_EQ(hex(std::string("\x00\x7f\xff", 3)), "007fff");
    // 41 bytes give 82 digits and one line feed after the 80th digit, 83 characters in all.
    const std::string lines = hex(std::string(41, '\xAB'));
    EXPECT_EQ(lines.size(), 83u);
    EXPECT_EQ(lines[80], '\n');
    EXPECT_EQ(lines.substr(81), "ab");
    // Forty bytes fill one line exactly and still get no line feed: it is written only when
    // another byte follows. The ASCII85 encoder, in contrast, ends a full line at once.
    EXPECT_EQ(hex(std::string(40, '\x01')).find('\n'), std::string::npos);
}

// The deflater is set up once per thread and reset for every stream: streams
// written one after the other, long after short, empty among them and from a
// second thread, each inflate to their own input.
TEST(PDFImageEncoders, FlateStreamsOneAfterAnother)
{
    auto deflated = [](const std::string& bytes) {
        std::ostringstream out;
        EXPECT_TRUE(EncodeFlate(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        return out.str();
    };
    // A generator with a fixed seed fills the buffer with the same hardly compressible bytes on
    // each run. The arithmetic wraps at 32 bits, and the top byte is taken because the low bits of
    // such a generator repeat quickly.
    std::string noise(100000, '\0');
    uint32_t seed = 1;
    for (char& c : noise) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    const std::string inputs[] = {"q 595.2 0 0 841.9 0 0 cm /I1 Do Q\n", noise, "", std::string(70000, 'a'), "BT\nET\n"};
    // The second round makes the first input follow the last one on a deflater already used. The
    // comparison sits inside EXPECT_TRUE, so a failure reports the size and not 100000 raw bytes.
    for (int round = 0; round < 2; ++round)
        for (const std::string& input : inputs)
            EXPECT_TRUE(pdftest::inflate(deflated(input)) == input) << input.size() << " bytes";
    std::string fromThread;
    // The new thread starts with a deflater of its own. The join comes before fromThread is read,
    // so the two threads do not touch the string at the same time.
    std::thread([&] { fromThread = deflated(noise); }).join();
    EXPECT_TRUE(pdftest::inflate(fromThread) == noise);
}

TEST(PDFImage, FilterAndColourSpaceChoice)
{
    // Calibrated images refer to the profile written after them, object 9.
    const std::string calGray = "[/ICCBased 9 0 R]";
    // Gray and RGB share the same reference text because the numbering does not depend on the
    // samples: 7 is the image, 8 its length and 9 the profile.
    const std::string calGray1 = calGray;
    const std::string calRGB = calGray;
    // With no filter named, the depth decides: 1 bit gives CCITT, 8 bits JPEG, and 4 or 16 bits
    // Flate. A filter that cannot take the depth falls back to that choice with a message, as
    // "jpeg" on 1 bit does. Options ignore case and may be separated by a comma, semicolon or bar.
    // Of two rival options one wins and the other is reported as unrecognized. The predictor
    // appears with 8-bit Flate only, and Colors is left out for a single channel.
    const struct {
        const char* name;
        int spp, bps;
        const char* options;
        std::string dictionary;  // after /Width 8/Height 3
        const char* diagnostic;  // expected on standard error, or ""
    } cases[] = {
        {"bilevel default", 1, 1, "", "/ColorSpace/DeviceGray/BitsPerComponent 1/Filter/CCITTFaxDecode"
                                          "/DecodeParms<</K -1/Columns 8/Rows 3>>", ""},
        {"8-bit default", 3, 8, "", "/ColorSpace" + calRGB + "/BitsPerComponent 8/Filter/DCTDecode", ""},
        {"jpeg2000", 1, 8, "jpeg2000,device", "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/JPXDecode", ""},
        {"16-bit default", 1, 16, "", "/ColorSpace" + calGray + "/BitsPerComponent 16/Filter/FlateDecode", ""},
        {"4-bit default", 1, 4, "", "/ColorSpace" + calGray + "/BitsPerComponent 4/Filter/FlateDecode", ""},
        {"none", 1, 8, "none", "/ColorSpace" + calGray + "/BitsPerComponent 8", ""},
        {"none device", 3, 8, "none,device", "/ColorSpace/DeviceRGB/BitsPerComponent 8", ""},
        {"flate rgb", 3, 8, "Flate", "/ColorSpace" + calRGB + "/BitsPerComponent 8/Filter/FlateDecode"
                                     "/DecodeParms<</Predictor 12/Columns 8/Colors 3>>", ""},
        {"flate gray", 1, 8, "FLATE", "/ColorSpace" + calGray + "/BitsPerComponent 8/Filter/FlateDecode"
                                      "/DecodeParms<</Predictor 12/Columns 8>>", ""},
        {"flate 16-bit", 3, 16, "flate", "/ColorSpace" + calRGB + "/BitsPerComponent 16/Filter/FlateDecode", ""},
        {"flate and hex", 3, 8, "flate|hex", "/ColorSpace" + calRGB + "/BitsPerComponent 8/Filter/ASCIIHexDecode",
         "PDFCodec: Unrecognized encoding option 'flate'"},
        {"ascii85", 1, 2, "ascii85;device", "/ColorSpace/DeviceGray/BitsPerComponent 2/Filter/ASCII85Decode", ""},
        {"jpeg on bilevel", 1, 1, "jpeg", "/ColorSpace/DeviceGray/BitsPerComponent 1/Filter/CCITTFaxDecode"
                                          "/DecodeParms<</K -1/Columns 8/Rows 3>>", "Can not encode 1 bit JPEG"},
        {"calibrated bilevel", 1, 1, "calibrated,none", "/ColorSpace" + calGray1 + "/BitsPerComponent 1", ""},
        {"icc wins over device", 3, 8, "device,icc,none", "/ColorSpace[/ICCBased 9 0 R]/BitsPerComponent 8",
         "PDFCodec: Unrecognized encoding option 'device'"},
        {"icc on gray", 1, 8, "icc,none", "/ColorSpace" + calGray + "/BitsPerComponent 8", ""},
        {"ccitt on 4-bit", 1, 4, "ccitt", "/ColorSpace" + calGray + "/BitsPerComponent 4/Filter/FlateDecode",
         "Can not encode 4 bit CCITT"},
        {"jpeg2000 16-bit", 1, 16, "jpeg2000", "/ColorSpace" + calGray + "/BitsPerComponent 16/Filter/JPXDecode", ""},
        {"rgba", 4, 8, "none", "/ColorSpace" + calRGB + "/BitsPerComponent 8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh image, so changes that writing makes to the rows cannot leak into
        // the next case.
        Image image = pdftest::patternImage(8, 3, c.spp, c.bps);
        const Written written = writeImage(image, c.options);
        EXPECT_EQ(written.dictionary, "<</Type/XObject/Subtype/Image/Width 8/Height 3" + c.dictionary);
        // An empty expectation is strict: the case then must write nothing at all to standard
        // error.
        if (*c.diagnostic)
            EXPECT_THAT(written.diagnostics, HasSubstr(c.diagnostic));
        else
            EXPECT_EQ(written.diagnostics, "");
        EXPECT_FALSE(written.data.empty()) << "an image stream is never empty";
        EXPECT_EQ(image.spp, c.spp) << "the caller's image keeps its samples";
    }
}

TEST(PDFImage, IccProfilesFollowTheImage)
{
    // transicc (lcms2) reads the profiles: sRGB red is L* 54.29, and sRGB
    // gray 128, 21.6 % of white's luminance, L* 53.59.
    const struct {
        int spp;
        const char* options;
        const char* dictionary;
        const char* sample;
        const char* lightness;
    } cases[] = {
        {3, "icc,flate", "<</N 3/Alternate/DeviceRGB/Filter/FlateDecode\n", "255 0 0", "L*=54.29"},
        {1, "flate", "<</N 1/Alternate/DeviceGray/Filter/FlateDecode\n", "128", "L*=53.58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Image image = pdftest::patternImage(8, 3, c.spp, 8);
        const Written written = writeImage(image, c.options);
        const std::string profile = pdftest::objectBody(written.pdf, 9);
        EXPECT_EQ(profile.substr(0, profile.find("/Length")), c.dictionary);
        // Numbered after the image's length, written right after the image.
        EXPECT_EQ(written.pdf.find("\nendobj\n", written.pdf.find("\n7 0 obj\n") + 1) + 8,
                  written.pdf.find("9 0 obj\n"));
        // The file order is 7, 9, 8: the length object has the lower number but is written after
        // the profile. Readers find objects through the cross-reference table, so the order in the
        // file is free.
        EXPECT_LT(written.pdf.find("\n9 0 obj\n"), written.pdf.find("\n8 0 obj\n"));
        testsupport::TempDir dir;
        // The profile is stored deflated and transicc reads files, so it is inflated into one
        // first.
        testsupport::writeFile(dir.file("profile.icc"), pdftest::inflate(pdftest::streamData(written.pdf, 9)));
        // The sample values reach transicc on standard input. The output name is in quotes so that
        // the shell does not expand its asterisk.
        const auto lab = testsupport::run("echo " + std::string(c.sample) + " | transicc -i " +
                                          testsupport::quoted(dir.file("profile.icc")) + " -o '*Lab'");
        EXPECT_THAT(lab.output, HasSubstr(c.lightness)) << lab.output;
    }
}

TEST(PDFImage, CalibratedPagesShowTheirPixelsInEveryRenderer)
{
    // Every gray value, and colours whose channels run through dark, middle
    // and light values, where a power-law curve or a stray white point show.
    Image gray;
    gray.spp = 1, gray.bps = 8;
    gray.resize(16, 16);
    // 16 × 16 pixels hold each of the 256 gray values once. Writing them as one run requires rows
    // without padding.
    for (int i = 0; i < 256; ++i)
        gray.getRawData()[i] = uint8_t(i);
    const uint8_t levels[] = {0, 1, 5, 10, 16, 20, 40, 64, 85, 100, 128, 150, 180, 200, 230, 255};
    Image colour;
    colour.spp = 3, colour.bps = 8;
    colour.resize(64, 64);
    // 16 levels in three channels make 4096 combinations, exactly 64 × 64 pixels. The pixel number
    // serves as three hex digits, red first: pixel 0x5A3 takes levels 5, 10 and 3, which is the
    // colour 20, 128, 10.
    for (int i = 0; i < 64 * 64; ++i)
        for (int c = 0; c < 3; ++c)
            colour.getRawData()[3 * i + c] = levels[(i >> (4 * (2 - c))) & 15];
    testsupport::TempDir dir;
    const std::string path = dir.file("page.pdf");
    for (Image* image : {&gray, &colour})
        for (const char* options : {"flate", "none,calibrated", "flate,icc"}) {
            SCOPED_TRACE(testing::Message() << int(image->spp) << " samples, " << options);
            // At 72 dpi one pixel is one PDF point, so the page measures as many points as the
            // image has pixels and can be rendered one to one.
            image->setResolution(72, 72);
            {
                // The file is closed at the end of this block, before it is read back and handed
                // to the renderers.
                std::ofstream out(path, std::ios::binary);
                ASSERT_TRUE(pdf_loader().writeImage(&out, *image, 75, options));
            }
            EXPECT_THAT(testsupport::readFile(path), HasSubstr("/ColorSpace[/ICCBased "));
            for (const char* renderer : pdftest::kRenderers) {
                SCOPED_TRACE(renderer);
                // A difference of 2 in 255 per sample is allowed for rounding in the renderers'
                // colour conversion.
                EXPECT_LE(pdftest::largestDifference(pdftest::renderedPixels(renderer, path, image->w, image->h),
                                                     pdftest::rgbPixels(*image)),
                          2);
            }
        }
}

TEST(PDFImage, CmykJpegFilesShowTheColoursTheyWereReadAs)
{
    // Their four components cannot pass through under an RGB dictionary:
    // the pixels they decode to are encoded afresh.
    testsupport::TempDir dir;
    const std::string pdf = dir.file("page.pdf");
    // Both ways of storing four components are tried: plain CMYK and YCCK, where the colour part
    // is held as luminance and chrominance.
    for (const char* type : {"", "-define jpeg:colorspace=YCCK "}) {
        SCOPED_TRACE(*type ? "YCCK" : "CMYK");
        const std::string jpeg = dir.file("cmyk.jpg");
        ASSERT_EQ(testsupport::run("convert -size 48x32 gradient:navy-orange -colorspace CMYK -quality 100 " +
                                   std::string(type) + testsupport::quoted(jpeg))
                      .status,
                  0);
        Image image;
        ASSERT_EQ(ImageCodec::Read(jpeg, image), 1);
        // The reader has already turned the four components into RGB, so the file's own data no
        // longer matches the image that is written.
        ASSERT_EQ(image.spp, 3);
        {
            std::ofstream out(pdf, std::ios::binary);
            // Full quality and unreduced chroma keep the second JPEG coding within the difference
            // of 2 demanded below.
            ASSERT_TRUE(pdf_loader().writeImage(&out, image, 100, "4:4:4"));
        }
        EXPECT_THAT(testsupport::run("pdfimages -list " + testsupport::quoted(pdf)).output,
                    HasSubstr("icc     3   8  jpeg"));
        for (const char* renderer : pdftest::kRenderers) {
            SCOPED_TRACE(renderer);
            EXPECT_LE(pdftest::largestDifference(pdftest::renderedPixels(renderer, pdf, image.w, image.h),
                                                 pdftest::rgbPixels(image)),
                      2);
        }
    }
}

TEST(PDFImage, RawDataIsPackedAndMostSignificantByteFirst)
{
    Image wide = pdftest::patternImage(5, 3, 1, 8);
    // Five samples per row at a stride of 8 put padding between the rows, so writing the buffer as
    // it stands would give 24 bytes where 15 are expected.
    wide.restride(8);  // three bytes of padding per row
    // The expected rows are taken before the write, which repacks the caller's image.
    const std::string rows = expectedPnmPixels(wide);
    const Written packed = writeImage(wide, "none");
    EXPECT_EQ(packed.data, rows);
    EXPECT_EQ(wide.stride(), 5u) << "the caller's rows end up packed";

    Image deep = pdftest::patternImage(2, 1, 1, 16);
    const uint16_t* samples = reinterpret_cast<const uint16_t*>(deep.getRawData());
    // Shifts pick out the high and low byte whatever the byte order of the machine: a sample of
    // 0x1234 must be stored as 12 34. The values are copied before the image is handed to the
    // writer.
    const std::string expected = {char(samples[0] >> 8), char(samples[0] & 255), char(samples[1] >> 8),
                                  char(samples[1] & 255)};
    EXPECT_EQ(writeImage(deep, "none").data, expected);
}

// pdfimages decodes each image of a one-image document and gets the source
// pixels back, whatever the encoding.
TEST(PDFImage, PdfimagesGetsTheSourcePixels)
{
    // The uncalibrated options also keep the expected bytes exact, which allows a comparison
    // without tolerance.
    const struct {
        int spp, bps;
        const char* options;
        const char* listed;  // the encoding pdfimages -list names
    } cases[] = {
        // Calibrated spaces would reach pdfimages through colour management.
        {1, 1, "", "ccitt"},
        {1, 1, "none", "image"},
        {1, 8, "none,device", "image"},
        {1, 8, "flate,device", "image"},
        {3, 8, "flate,device", "image"},
        {3, 8, "ascii85,device", "image"},
        {1, 8, "hex,device", "image"},
        {3, 8, "hex,device", "image"},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.spp) + "x" + std::to_string(c.bps) + " " + c.options);
        // The width of 37 is deliberate for the 1-bit cases: a row takes five bytes, of which the
        // last has five pixels and three unused bits.
        Image image = pdftest::patternImage(37, 11, c.spp, c.bps);
        const std::string path = dir.file("image.pdf");
        {
            std::ofstream out(path, std::ios::binary);
            ASSERT_TRUE(pdf_loader().writeImage(&out, image, 75, c.options));
        }
        EXPECT_TRUE(pdftest::qpdfAccepts(path));
        const auto list = testsupport::run("pdfimages -list " + testsupport::quoted(path));
        EXPECT_THAT(list.output, HasSubstr(c.listed));
        ASSERT_EQ(testsupport::run("pdfimages " + testsupport::quoted(path) + " " + dir.file("out")).status, 0);
        // pdfimages writes 8-bit gray as colour.
        const std::string name = dir.file(c.bps == 1 ? "out-000.pbm" : "out-000.ppm");
        Pnm pnm = readPnm(testsupport::readFile(name));
        // Gray that comes back as colour is reduced to one sample per pixel, after checking that
        // the three samples agree, so that it compares with the one-channel source.
        if (pnm.magic == "P6" && c.spp == 1) {
            std::string gray;
            for (size_t i = 0; i + 2 < pnm.pixels.size(); i += 3) {
                EXPECT_TRUE(pnm.pixels[i] == pnm.pixels[i + 1] && pnm.pixels[i] == pnm.pixels[i + 2]);
                gray += pnm.pixels[i];
            }
            pnm.pixels = gray;
        }
        EXPECT_EQ(pnm.w, 37) << list.output;
        EXPECT_EQ(pnm.h, 11);
        std::string expected = expectedPnmPixels(image);
        // "end" is one past the last byte of each row: 5, 10, 15 and so on for 37 pixels. Both
        // loop limits matter, since the extracted data could be shorter than expected.
        if (c.bps == 1)  // the padding bits of each row carry nothing
            for (size_t end = image.stridefill(); end <= expected.size() && end <= pnm.pixels.size();
                 end += image.stridefill()) {
                // 37 % 8 is 5, so the mask is 0xFF << 3, cut to F8, which keeps the five pixel
                // bits. The formula needs a width that is not a multiple of 8: at 40 the shift
                // would be 8 and the mask would clear a whole byte of pixels.
                expected[end - 1] &= char(0xFF << (8 - image.w % 8));
                pnm.pixels[end - 1] &= char(0xFF << (8 - image.w % 8));
            }
        EXPECT_EQ(pnm.pixels, expected);
        // The cases share one output name. Removing the file keeps a later case from reading the
        // result of an earlier one.
        std::remove(name.c_str());
    }
}

TEST(PDFImage, ResourceNamesCountAcrossPages)
{
    std::ostringstream out;
    Image image = pdftest::patternImage(2, 2, 1, 8);
    {
        PDFCodec pdf(&out, "c", "", "", 0, 0, 0, 0, false);
        pdf.beginPage(10, 10);
        // Device colour avoids profile objects, which would shift the object numbers checked
        // below.
        pdf.showImage(image, 0, 0, 5, 5, 75, "none,device");
        pdf.showImage(image, 5, 5, 5, 5, 75, "none,device");
        pdf.beginPage(10, 10);
        pdf.showImage(image, 0, 0, 10, 10, 75, "none,device");
    }
    const std::string pdf = out.str();
    // An image takes two numbers, itself and its length: 7 and 8, then 9 and 10. The second page
    // follows as 11 with content 12 and its length 13, so its image is 14.
    EXPECT_THAT(pdftest::objectBody(pdf, 4), HasSubstr("/XObject<</I1 7 0 R/I2 9 0 R>>"));
    // The matrix holds width, height and position as they were passed: 5 by 5 at (5, 5) gives "5 0
    // 0 5 5 5". Saving and restoring the state around each image keeps the first matrix from
    // affecting the second.
    EXPECT_EQ(pdftest::inflate(pdftest::streamData(pdf, 5)), "q 5 0 0 5 0 0 cm /I1 Do Q\nq 5 0 0 5 5 5 cm /I2 Do Q\n");
    // The name goes on from the first page and does not restart at /I1.
    EXPECT_THAT(pdftest::objectBody(pdf, 11), HasSubstr("/XObject<</I3 14 0 R>>"));
}

// A bilevel page read from a Group 4 TIFF of one strip goes into PDF as the
// strip itself while it is unchanged, on either photometric; changed pixels
// are encoded afresh. pdfimages judges both ways against tifftopnm.
TEST(PDFImage, GroupFourTiffPagesPassThroughUntilTheyChange)
{
    registerStandardCodecs();
    testsupport::TempDir dir;
    const std::string text = dir.file("text.pbm");
    ASSERT_EQ(testsupport::run("pbmtext 'Group 4 fax page passed through' > " + testsupport::quoted(text)).status,
              0);
    for (const char* photometric : {"min-is-white", "min-is-black"}) {
        SCOPED_TRACE(photometric);
        const std::string tiff = dir.file("page.tif"), pdf = dir.file("page.pdf");
        // A strip height beyond the height of the page puts the whole image into one strip, the
        // condition for passing it through.
        ASSERT_EQ(testsupport::run("pnmtotiff -g4 -rowsperstrip 100000 " + testsupport::quoted(text) + " > " +
                                   testsupport::quoted(tiff) + " 2>/dev/null")
                      .status,
                  0);
        if (std::string(photometric) == "min-is-black") {
            // Tag 262 is the photometric interpretation, and 1 means that zero is black. Only the
            // tag changes: the coded strip stays the same while its pixels swap their meaning.
            ASSERT_EQ(testsupport::run("tiffset -s 262 1 " + testsupport::quoted(tiff)).status, 0);
        }
        // The strip as the file holds it, from libtiff's list of strips.
        const std::string listing = testsupport::run("tiffinfo -s " + testsupport::quoted(tiff)).output;
        const size_t at = listing.find("0: [");
        ASSERT_NE(at, std::string::npos) << listing;
        // The listing shows offset and byte count as a pair in brackets. The search text is 4
        // characters long, so the parse starts right after the bracket, and the formatted reads
        // skip the blanks around the comma.
        std::istringstream fields(listing.substr(at + 4));
        size_t offset = 0, count = 0;
        char comma = 0;
        fields >> offset >> comma >> count;
        const std::string strip = testsupport::readFile(tiff).substr(offset, count);
        // Read after the tag was set, so the judged pixels already follow the photometric under
        // test.
        const Pnm judged = readPnm(testsupport::run("tifftopnm " + testsupport::quoted(tiff) + " 2>/dev/null").output);

        for (const bool change : {false, true}) {
            SCOPED_TRACE(change ? "inverted" : "unchanged");
            Image image;
            ASSERT_EQ(ImageCodec::Read(tiff, image), 1);
            ASSERT_NE(image.getRawData(), nullptr);  // decoding leaves the page unchanged
            // Inverting alters the pixels, so the strip from the file no longer describes the
            // image and must not be used.
            if (change)
                invert(image);
            {
                std::ofstream out(pdf, std::ios::binary);
                ASSERT_TRUE(pdf_loader().writeImage(&out, image, 75, ""));
            }
            EXPECT_TRUE(pdftest::qpdfAccepts(pdf));
            ASSERT_EQ(testsupport::run("pdfimages -ccitt " + testsupport::quoted(pdf) + " " + dir.file("raw")).status,
                      0);
            // The inverted page is left out here, as its data is coded anew and has no strip to be
            // compared with. Its pixels are checked below like those of the unchanged page.
            if (!change) {
                EXPECT_TRUE(testsupport::readFile(dir.file("raw-000.ccitt")) == strip)
                    << "the strip is not passed through as it is";
            }
            ASSERT_EQ(testsupport::run("pdfimages " + testsupport::quoted(pdf) + " " + dir.file("out")).status, 0);
            Pnm shown = readPnm(testsupport::readFile(dir.file("out-000.pbm")));
            ASSERT_EQ(shown.w, judged.w);
            ASSERT_EQ(shown.h, judged.h);
            // The loop below indexes both strings with one counter, so a difference in size must
            // end the test here.
            ASSERT_EQ(shown.pixels.size(), judged.pixels.size());
            // Rows compared without their padding bits, the judged ones
            // inverted for the inverted page.
            const size_t rowBytes = size_t(judged.w + 7) / 8;
            // The outer remainder handles full last bytes: a width that is a multiple of 8 gives a
            // shift of 0 and the mask FF, while a width of 37 gives a shift of 3 and F8.
            const auto last = uint8_t(0xFF << ((8 - judged.w % 8) % 8));
            std::string expected = judged.pixels;
            for (size_t i = 0; i < expected.size(); ++i) {
                const uint8_t mask = i % rowBytes == rowBytes - 1 ? last : 0xFF;
                // The mask comes after the inversion; the other way round, the cleared padding
                // bits would turn into ones.
                expected[i] = char((change ? ~expected[i] : expected[i]) & mask);
                shown.pixels[i] = char(shown.pixels[i] & mask);
            }
            EXPECT_TRUE(shown.pixels == expected) << "pdfimages shows other pixels than tifftopnm";
        }
    }
}

// libtiff's testfax4.tiff: its Group 4 strip codes runs of no length, which
// libtiff (and our reader) read one way and the renderers' fax decoders
// another, so its data cannot pass into the PDF as it is. Coded anew, it
// decodes in poppler (pdfimages), Ghostscript and MuPDF to the pixels libtiff
// decodes (tiffcp, then ImageMagick), the page set at 72 dpi and drawn at 72,
// one device pixel for each of the image's. pdftoppm's image scaler moves
// some edges by a pixel even then: it draws the page as it draws libtiff's
// pixels stored deflated.
TEST(PDFImage, FaxPagesThatDecodersReadDifferentlyAreCodedAnew)
{
    registerStandardCodecs();
    testsupport::TempDir dir;
    const std::string tiff = testsupport::fetchedSource("tiff/test/images/testfax4.tiff");
    const std::string plain = dir.file("plain.tif"), expected = dir.file("expected.pgm"), pdf = dir.file("fax.pdf");
    // libtiff's own tool removes the fax coding, so the expected pixels do not depend on the
    // reader under test.
    ASSERT_EQ(testsupport::run("tiffcp -c none " + testsupport::quoted(tiff) + " " + testsupport::quoted(plain) +
                               " && convert " + testsupport::quoted(plain) + " -depth 8 " +
                               testsupport::quoted(expected), true).status,
              0);
    Image image;
    ASSERT_EQ(ImageCodec::Read(tiff, image), 1);
    image.setResolution(72, 72);
    {
        std::ofstream out(pdf, std::ios::binary);
        ASSERT_TRUE(pdf_loader().writeImage(&out, image, 75, ""));
    }
    EXPECT_TRUE(pdftest::qpdfAccepts(pdf));
    EXPECT_THAT(testsupport::run("pdfimages -list " + testsupport::quoted(pdf)).output, HasSubstr("ccitt"));
    const std::string reference = dir.file("reference.pdf"), drawn = dir.file("drawn.pgm");
    {
        // The reference page starts from the uncompressed copy and is stored deflated, so no fax
        // decoder takes part in it. What pdftoppm draws from it contains just the effects of its
        // own scaler.
        Image pixels;
        ASSERT_EQ(ImageCodec::Read(plain, pixels), 1);
        pixels.setResolution(72, 72);
        std::ofstream out(reference, std::ios::binary);
        ASSERT_TRUE(pdf_loader().writeImage(&out, pixels, 75, "flate"));
    }
    // The threshold turns the gray edge pixels back into black and white, as is done for each
    // judge's output before comparing.
    ASSERT_EQ(testsupport::run("pdftoppm -r 72 -gray " + testsupport::quoted(reference) +
                               " | convert - -threshold 50% " + testsupport::quoted(drawn), true).status,
              0);
    const std::string q = testsupport::quoted(pdf), shown = testsupport::quoted(dir.file("shown.pgm"));
    // Each command leaves its result in the same file. Three judges must show libtiff's pixels,
    // while pdftoppm is held against its own drawing of the reference page.
    const struct {
        const char* judge;
        std::string command;  // writes shown.pgm
        std::string against;  // the pixels it must show
    } judges[] = {
        {"pdfimages", "pdfimages " + q + " " + testsupport::quoted(dir.file("out")) + " && convert " +
                          testsupport::quoted(dir.file("out-000.pbm")) + " -depth 8 " + shown, expected},
        {"gs", "gs -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r72 -sOutputFile=" + shown + " " + q, expected},
        {"mutool", "mutool draw -q -r 72 -c gray -o " + shown + " " + q, expected},
        {"pdftoppm", "pdftoppm -r 72 -gray " + q + " > " + shown, drawn},
    };
    for (const auto& j : judges) {
        SCOPED_TRACE(j.judge);
        const auto run = testsupport::run(j.command, true);
        EXPECT_EQ(run.status, 0) << run.output;
        // The missing first letter lets the check match "Error" and "error" alike. A renderer can
        // report damaged data and still exit with status 0, so the status alone is not enough.
        EXPECT_THAT(run.output, Not(HasSubstr("rror"))) << "the data did not decode";
        // The AE metric counts the pixels that differ and prints the number on standard error,
        // hence the redirection. The difference image itself is discarded.
        const auto compared = testsupport::run("convert " + shown + " -threshold 50% pgm:- | compare -metric AE - " +
                                               testsupport::quoted(j.against) + " null: 2>&1");
        EXPECT_EQ(compared.output, "0") << "pixels differ";
    }
}

// JPEG holds 8-bit samples: a 16-bit page asked for as JPEG is written as
// JPEG from 8-bit samples, like the pages around it, without a complaint.
TEST(PDFImage, SixteenBitPagesAskedForAsJpegBecomeEightBitJpeg)
{
    registerStandardCodecs();
    testsupport::TempDir dir;
    const std::string pdf = dir.file("deep.pdf");
    for (const int spp : {1, 3}) {
        SCOPED_TRACE(spp);
        // Smooth ramps, which JPEG keeps close.
        Image image = pdftest::patternImage(64, 48, spp, 16);
        auto* samples = reinterpret_cast<uint16_t*>(image.getRawData());
        // The largest value is 63 × 400 + 47 × 300 + 2 × 5000 = 49300, below 65536, so no ramp
        // wraps around into a sharp edge. The index assumes rows without padding.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < spp; ++c)
                    samples[(y * 64 + x) * spp + c] = uint16_t(x * 400 + y * 300 + c * 5000);
        image.setRawData();
        // The conversion works on a copy, because the page handed to the writer must still have 16
        // bits; the bps check below relies on it.
        Image expected(image);
        colorspace_convert(expected, spp, 8);
        testing::internal::CaptureStderr();
        {
            std::ofstream out(pdf, std::ios::binary);
            ASSERT_TRUE(pdf_loader().writeImage(&out, image, 95, "jpeg"));
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(image.bps, 16) << "the page itself is left as it was";
        const std::string list = testsupport::run("pdfimages -list " + testsupport::quoted(pdf)).output;
        EXPECT_THAT(list, HasSubstr("jpeg"));
        // The columns are colour space, components and bits per component, so this proves 8-bit
        // samples with the channel count kept.
        EXPECT_THAT(list, testing::ContainsRegex(spp == 1 ? "icc +1 +8" : "icc +3 +8"));
        const std::string shown = pdftest::renderedPixels("pdftoppm", pdf, 64, 48);
        // JPEG is lossy, so the tolerance is wide; it still catches swapped bytes or channels,
        // which would be off by far more at some pixels.
        EXPECT_LE(pdftest::largestDifference(shown, pdftest::rgbPixels(expected)), 40);
    }
}

// A document made as the export makes it, page by page from the files: the
// pages of a multi-page Group 4 TIFF, each read from the file opened anew, and
// JPEG files. Every page's data is the file's own, as pdfimages extracts it:
// the strip of that page, the JPEG file whole. qpdf checks the document.
TEST(PDFImage, DocumentOfTiffAndJpegPagesCarriesTheirData)
{
    registerStandardCodecs();
    testsupport::TempDir dir;
    std::vector<std::string> strips, jpegs, tiffs;
    for (int page = 0; page < 3; ++page) {
        const std::string name = "page" + std::to_string(page);
        const std::string pbm = dir.file(name + ".pbm"), tif = dir.file(name + ".tif"), jpg = dir.file(name + ".jpg");
        // Each page adds four more equals signs than the one before, none, 4 and 8, so the pages
        // differ in width and a strip taken from the wrong page cannot match.
        const std::string words = "'Page " + std::to_string(page + 1) + std::string(size_t(page) * 4, '=') + "'";
        ASSERT_EQ(testsupport::run("pbmtext " + words + " > " + testsupport::quoted(pbm)).status, 0);
        ASSERT_EQ(testsupport::run("pnmtotiff -g4 -rowsperstrip 100000 " + testsupport::quoted(pbm) + " > " + testsupport::quoted(tif) +
                                   " 2>/dev/null")
                      .status,
                  0);
        // The bitmap becomes gray first, one pixel for one pixel, as cjpeg is to receive a
        // graymap.
        ASSERT_EQ(testsupport::run("pbmtopgm 1 1 " + testsupport::quoted(pbm) + " | cjpeg -quality 80 > " + testsupport::quoted(jpg)).status, 0);
        tiffs.push_back(tif);
        jpegs.push_back(testsupport::readFile(jpg));
    }
    const std::string document = dir.file("document.tif");
    // tiffcp codes the pages again while joining them, so the strips to compare come from the
    // joined file and not from the single ones.
    ASSERT_EQ(testsupport::run("tiffcp -c g4 -r 100000 " + testsupport::quoted(tiffs[0]) + " " + testsupport::quoted(tiffs[1]) + " " +
                               testsupport::quoted(tiffs[2]) + " " + testsupport::quoted(document))
                  .status,
              0);
    // Each page's strip, from libtiff's list of the document's strips.
    const std::string listing = testsupport::run("tiffinfo -s " + testsupport::quoted(document)).output;
    const std::string file = testsupport::readFile(document);
    // Each TIFF directory lists its strips from 0, so this finds the first strip of every page.
    // The four blanks keep "10: [" from matching, and 8 is the length of the search text, which
    // moves the next search past this hit.
    for (size_t at = 0; (at = listing.find("    0: [", at)) != std::string::npos; at += 8) {
        std::istringstream fields(listing.substr(at + 8));
        size_t offset = 0, count = 0;
        char comma = 0;
        fields >> offset >> comma >> count;
        strips.push_back(file.substr(offset, count));
    }
    // Exactly three hits mean one first strip per page; with another number the indexing by page
    // below would not hold.
    ASSERT_EQ(strips.size(), 3u) << listing;

    const std::string pdf = dir.file("document.pdf");
    {
        std::ofstream out(pdf, std::ios::binary);
        PDFCodec writer(&out, "c", "", "", 0, 0, 0, 0, false);
        // The image is destroyed at the end of each call, before finish(), so the writer cannot
        // depend on it later. A failed assertion leaves only the lambda, not the test; the missing
        // page then shows in the checks below.
        auto add = [&](const std::string& path, int index, const char* options) {
            Image image;
            ASSERT_NE(ImageCodec::Read(path, image, "", index), 0) << path << " " << index;
            writer.beginPage(100, 100);
            writer.showImage(image, 0, 0, 100, 100, 75, options);
        };
        // TIFF and JPEG pages alternate, so page p, counted from 0, puts its fax data at image 2p
        // and its JPEG at 2p + 1.
        for (int page = 0; page < 3; ++page) {
            add(document, page, "ccitt");
            add(dir.file("page" + std::to_string(page) + ".jpg"), 0, "jpeg");
        }
        ASSERT_TRUE(writer.finish());
    }
    EXPECT_TRUE(pdftest::qpdfAccepts(pdf));
    // Each run extracts all images of the document and numbers them together, so the two runs use
    // different prefixes and each file number equals the image's place in the document.
    ASSERT_EQ(testsupport::run("pdfimages -ccitt " + testsupport::quoted(pdf) + " " + dir.file("fax")).status, 0);
    ASSERT_EQ(testsupport::run("pdfimages -j " + testsupport::quoted(pdf) + " " + dir.file("photo")).status, 0);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        char fax[16], photo[16];
        // For the third page these are fax-004.ccitt and photo-005.jpg, 13 characters each, which
        // fit the 16-byte buffers with their terminator.
        std::snprintf(fax, sizeof fax, "fax-%03d.ccitt", 2 * page);
        std::snprintf(photo, sizeof photo, "photo-%03d.jpg", 2 * page + 1);
        EXPECT_TRUE(testsupport::readFile(dir.file(fax)) == strips[size_t(page)]) << "not the page's strip";
        EXPECT_TRUE(testsupport::readFile(dir.file(photo)) == jpegs[size_t(page)]) << "not the JPEG file";
    }
}

