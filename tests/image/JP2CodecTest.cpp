// The JPEG 2000 codec: files judged by OpenJPEG's own tools (opj_dump,
// opj_decompress) and compared by ImageMagick, files made by opj_compress,
// the capture resolution as exiftool reads it, the kept file, and damaged
// input.

#include "CodecTestSupport.hpp"
#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include "image/JP2Codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace codectest;
using testing::HasSubstr;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A page of soft shapes, as a scan is: what lossy coding is made for.
Image smooth(int w, int h, int spp)
{
    Image image;
    image.w = w;
    image.h = h;
    image.spp = uint8_t(spp);
    image.bps = 8;
    image.resize(w, h);
    uint8_t* p = image.getRawData();
    // Samples stay between 28 and 228, so the conversion to a byte never wraps. The channel number
    // shifts the waves, which makes the channels differ. One running pointer is enough because the
    // rows are packed.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c)
                *p++ = uint8_t(128 + 100 * std::sin((x + 7 * c) / 17.0) * std::cos((y - 5 * c) / 23.0));
    image.setRawData();
    return image;
}

// Root-mean-square difference of two files, normalised to 0..1.
double rmse(const std::string& a, const std::string& b)
{
    return compareFiles("RMSE", a, b);
}

// Overwrites four bytes in place, highest first: 524304 is 0x00080010 and becomes 00 08 00 10. The
// string must already reach past at + 3, as nothing is checked or grown.
void storeBigEndian32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
}

// The codestream of a one-pixel grey JP2 file, its main header's image size
// (SIZ: Xsiz, Ysiz, then offsets, tile size and tile offsets) set as given.
std::string codestreamDeclaring(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight)
{
    Image pixel = patterned(1, 1, 1, 8);
    std::string file;
    EXPECT_TRUE(writeWith(jp2_loader(), pixel, file, "", 100));
    // The codestream starts right after the four letters of the box type. The box length before
    // them is left behind, so the result is a bare codestream.
    std::string codestream = file.substr(file.find("jp2c") + 4);
    // The start marker and the SIZ marker must come first, because the offsets below count from
    // them: 2 bytes each for the two markers, the segment length and the capabilities put Xsiz at
    // 8.
    EXPECT_EQ(codestream.compare(0, 4, "\xFF\x4F\xFF\x51"), 0);
    storeBigEndian32(codestream, 8, width);
    storeBigEndian32(codestream, 12, height);
    // Bytes 16 to 23 hold the image offsets and keep their values, so the tile size begins at 24.
    storeBigEndian32(codestream, 24, tileWidth);
    storeBigEndian32(codestream, 28, tileHeight);
    return codestream;
}

}  // namespace

TEST(JP2Codec, LosslessFilesOfEveryFormatDecodeToTheSamePixels)
{
    TempDir dir;
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        Image image = patterned(37, 23, f.spp, f.bps);
        std::string bytes;
        ASSERT_TRUE(writeWith(jp2_loader(), image, bytes, "", 100));
        const std::string file = dir.file(std::string(f.name) + ".jp2");
        writeFile(file, bytes);

        const auto dump = run("opj_dump -i " + quoted(file), true);
        ASSERT_EQ(dump.status, 0) << dump.output;
        // OpenJPEG's reading of the header is checked first, so a wrong channel count or depth
        // shows up apart from wrong pixels.
        EXPECT_THAT(dump.output, HasSubstr("numcomps=" + std::to_string(f.spp)));
        EXPECT_THAT(dump.output, HasSubstr("prec=" + std::to_string(f.bps)));

        const std::string decoded = dir.file(std::string(f.name) + ".png");
        const auto opj = run("opj_decompress -quiet -i " + quoted(file) + " -o " + quoted(decoded), true);
        ASSERT_EQ(opj.status, 0) << opj.output;
        // AE counts the pixels that differ, so 0 means an exact match. The reference is written
        // from the original image and never passes through the codec.
        EXPECT_EQ(compareFiles("AE", decoded, rawReference(image, dir.file(std::string(f.name) + ".pam"))), 0);

        // And our own reader gives the same pixels back.
        Image back;
        ASSERT_EQ(readWith(jp2_loader(), bytes, back), 1);
        std::string why;
        EXPECT_TRUE(samePixels(image, back, why)) << why;
    }
}

TEST(JP2Codec, QualityBelowTheTopCompressesWithinTheCodecsLoss)
{
    TempDir dir;
    Image image = smooth(240, 180, 3);
    const std::string reference = rawReference(image, dir.file("page.pam"));
    std::string lossless, at80, at30;
    ASSERT_TRUE(writeWith(jp2_loader(), image, lossless, "", 100));
    ASSERT_TRUE(writeWith(jp2_loader(), image, at80, "", 80));
    ASSERT_TRUE(writeWith(jp2_loader(), image, at30, "", 30));
    // Quality 80 is a ratio of 21 to the raw samples, 30 one of 71.
    const size_t raw = size_t(240) * 180 * 3;
    // The raw page is 129600 bytes, so the limits are 6171 + 600 and 1825 + 600 bytes. The 600
    // leaves room for boxes and headers, which do not shrink with the quality.
    EXPECT_LE(at80.size(), raw / 21 + 600);
    EXPECT_LE(at30.size(), raw / 71 + 600);
    EXPECT_LT(at30.size(), at80.size());
    EXPECT_LT(at80.size(), lossless.size());

    // The stronger compression gets the wider error limit. The entries refer to the strings above
    // rather than copying them, so those must outlive the table.
    const struct {
        const char* name;
        const std::string& bytes;
        double limit;  // normalised RMSE
    } cases[] = {{"q80", at80, 0.02}, {"q30", at30, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".jp2");
        writeFile(file, c.bytes);
        const std::string decoded = dir.file(std::string(c.name) + ".ppm");
        const auto opj = run("opj_decompress -quiet -i " + quoted(file) + " -o " + quoted(decoded), true);
        ASSERT_EQ(opj.status, 0) << opj.output;
        EXPECT_LE(rmse(decoded, reference), c.limit);
    }
}

TEST(JP2Codec, ReadsWhatOpenJpegsOwnEncoderWrote)
{
    registerStandardCodecs();
    TempDir dir;
    Image image = patterned(71, 53, 3, 8);  // room for opj_compress's six resolution levels
    const std::string source = dir.file("source.ppm");
    run("convert " + quoted(rawReference(image, dir.file("source.pam"))) + " " + quoted(source));
    // A jp2 file wraps the codestream in boxes, a j2k file is the bare codestream; the reader must
    // recognise both. Without a rate or quality option opj_compress is lossless, which is why the
    // pixels can be compared exactly.
    for (const char* extension : {"jp2", "j2k"}) {
        SCOPED_TRACE(extension);
        const std::string file = dir.file(std::string("opj.") + extension);
        const auto opj = run("opj_compress -i " + quoted(source) + " -o " + quoted(file), true);
        ASSERT_EQ(opj.status, 0) << opj.output;
        Image back;
        ASSERT_EQ(ImageCodec::Read(file, back), 1);
        EXPECT_EQ(back.decoderID, "JP2");
        std::string why;
        EXPECT_TRUE(samePixels(image, back, why)) << why;
    }
}

TEST(JP2Codec, CaptureResolutionTravelsWithTheFile)
{
    registerStandardCodecs();
    TempDir dir;
    // Two of the pairs differ between the axes, so a swap of horizontal and vertical, in writing
    // or in reading, would show.
    const int resolutions[][2] = {{300, 300}, {200, 100}, {2400, 1200}};
    for (const auto& r : resolutions) {
        SCOPED_TRACE(std::to_string(r[0]) + "x" + std::to_string(r[1]));
        Image image = patterned(16, 16, 1, 8);
        image.setResolution(r[0], r[1]);
        const std::string file = dir.file("res.jp2");
        ASSERT_TRUE(ImageCodec::Write(file, image, 90));
        // exiftool gives grid points per 10^-E metres and E as the unit.
        const auto exif = run("exiftool -n -s -s -s -CaptureXResolution -CaptureXResolutionUnit -CaptureYResolution "
                              "-CaptureYResolutionUnit " + quoted(file));
        std::istringstream values(exif.output);
        double x = 0, y = 0;
        int xe = 0, ye = 0;
        // The values arrive in the order in which the tags were requested, each number followed by
        // its exponent.
        values >> x >> xe >> y >> ye;
        // Scaling by the exponent gives points per metre, and an inch is 0.0254 metres: 11811
        // points per metre are 299.9994 dpi. The tolerance of half a dot allows for such rounding.
        EXPECT_NEAR(x * std::pow(10.0, xe) * 0.0254, r[0], 0.5) << exif.output;
        EXPECT_NEAR(y * std::pow(10.0, ye) * 0.0254, r[1], 0.5) << exif.output;
        Image back;
        ASSERT_EQ(ImageCodec::Read(file, back), 1);
        // After the round trip the resolution must be the exact integer again, so the reader has
        // to round and not cut off.
        EXPECT_EQ(back.xres, r[0]);
        EXPECT_EQ(back.yres, r[1]);
    }
}

TEST(JP2Codec, CachedFilePassesThroughUntilThePixelsChange)
{
    registerStandardCodecs();
    Image image = smooth(64, 48, 3);
    // With the cache option and no output stream, the encoded file is kept with the image as its
    // codec, which the next checks look at.
    ASSERT_TRUE(ImageCodec::Write(nullptr, image, "jp2", "", 60, "cache"));
    ASSERT_NE(image.getCodec(), nullptr);
    EXPECT_EQ(image.getCodec()->getID(), "JP2");
    EXPECT_NE(image.getRawData(), nullptr);  // the pixels stay

    std::ostringstream first, second, changed;
    ASSERT_TRUE(ImageCodec::Write(&first, image, "", "jp2", 60));
    ASSERT_TRUE(ImageCodec::Write(&second, image, "", "jp2", 95));  // passed through: the quality is the cache's
    EXPECT_EQ(first.str(), second.str());

    // Flipping all bits of a byte always changes it, so the pixels surely differ from those in the
    // cached file.
    image.getRawData()[0] ^= 0xFF;
    // Called without arguments after writing through the pointer. From here on the cached file no
    // longer stands for the pixels, and the next write has to encode them again.
    image.setRawData();
    ASSERT_TRUE(ImageCodec::Write(&changed, image, "", "jp2", 95));
    EXPECT_NE(changed.str(), first.str());
}

TEST(JP2Codec, DamagedFilesAreRefused)
{
    Image image = patterned(40, 30, 3, 8);
    std::string good;
    ASSERT_TRUE(writeWith(jp2_loader(), image, good, "", 100));
    // The first 12 bytes are just the signature box: length, type and a 4-byte content. The
    // 60-byte piece goes further but ends before the headers are complete.
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"signature only", good.substr(0, 12)},
        {"header cut short", good.substr(0, 60)},
        {"not JPEG 2000", "\xFF\xD8\xFF\xE0 a JPEG file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image back;
        std::string diagnostic;
        EXPECT_EQ(readWithDiagnostic(jp2_loader(), c.bytes, back, diagnostic), 0);
    }

    // A file whose codestream ends early decodes what it holds, without a crash.
    Image cut;
    // The last third is dropped. The headers at the front are whole, so the read must succeed; the
    // pixels are then fetched to run the decoder over the shortened data, and their values are not
    // checked.
    ASSERT_EQ(readWith(jp2_loader(), good.substr(0, good.size() - good.size() / 3), cut), 1);
    cut.getRawData();
}

// OpenJPEG sets up every tile the main header declares, some kilobytes each,
// before it reads any: these few bytes took half a gigabyte and a gigabyte.
TEST(JP2Codec, HeadersDeclaringMoreThanTheFileCanHoldAreRefusedBeforeDecoding)
{
    // 524304 rows in tiles of 17 need 30842 tiles, the last one 7 rows high. A tile width of 23
    // covers the image in one column; a width of 12 needs two, which doubles the count to 61684.
    const std::string oneColumn = codestreamDeclaring(23, 524304, 23, 17);
    const std::string twoColumns = codestreamDeclaring(23, 524304, 12, 17);
    // This sound file supplies the boxes in front of the codestream for the boxed case. It is cut
    // 4 bytes before the type name, so the old box length goes too, and the new header is given
    // its size of 8 explicitly because it starts with zero bytes.
    Image pixel = patterned(1, 1, 1, 8);
    std::string file;
    ASSERT_TRUE(writeWith(jp2_loader(), pixel, file, "", 100));
    // The codestream box running to the end of the file (length 0).
    const std::string boxed = file.substr(0, file.find("jp2c") - 4) + std::string("\0\0\0\0jp2c", 8) + twoColumns;
    // The pixel limit case declares 2^40 pixels, against a limit of 2^29, in a single tile, so it
    // is refused for its area and not its tile count. The messages are matched as substrings, and
    // the tile cases stop before the sizes that end the line.
    const struct {
        const char* why;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"30842 tiles", oneColumn, "image of 23 x 524304 pixels in 30842 tiles: a codestream of "},
        {"61684 tiles", twoColumns, "image of 23 x 524304 pixels in 61684 tiles: a codestream of "},
        {"61684 tiles in a JP2 file", boxed, "image of 23 x 524304 pixels in 61684 tiles: a codestream of "},
        {"beyond the pixel limit", codestreamDeclaring(1u << 20, 1u << 20, 1u << 20, 1u << 20),
         "image of 1048576 x 1048576 pixels exceeds the limit of 536870912 pixels"},
        {"no tile size", codestreamDeclaring(23, 17, 0, 17), "the image and tile sizes contradict each other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image back;
        std::string diagnostic;
        // Created just before the read, after the test data has been built, so that the total
        // covers what the reader allocates.
        testsupport::AllocationWatch allocations;
        EXPECT_EQ(readWithDiagnostic(jp2_loader(), c.bytes, back, diagnostic), 0);
        // Totals exist only where allocations are counted. The limit is 16 MiB, far below what
        // setting up the declared tiles would take.
        if (testsupport::AllocationWatch::counts()) {
            EXPECT_LT(allocations.total(), size_t(16) << 20);
        }
        EXPECT_THAT(diagnostic, HasSubstr(std::string("JP2Codec: ") + c.message));
    }
    // The skip comes after the loop, so every refusal and message has been checked by then; it
    // only reports that the memory limit was not measured.
    if (!testsupport::AllocationWatch::counts())
        GTEST_SKIP() << "the files were refused, but what the reader allocated is counted only under a sanitizer";
}

// Tiles as OpenJPEG's own encoder makes them still read: each tile holds a
// tile-part of its own.
TEST(JP2Codec, TiledFilesStillRead)
{
    TempDir dir;
    Image image = patterned(71, 53, 1, 8);
    const std::string source = dir.file("source.pgm");
    run("convert " + quoted(rawReference(image, dir.file("source.pam"))) + " " + quoted(source));
    const std::string file = dir.file("tiled.j2k");
    // Tiles of 8 x 8 over 71 x 53 pixels give 9 x 7 = 63 tiles, with the last column 7 pixels wide
    // and the last row 5 high. Two resolution levels are asked for because a tile this small has
    // no room for the default six.
    const auto opj = run("opj_compress -t 8,8 -n 2 -i " + quoted(source) + " -o " + quoted(file), true);
    ASSERT_EQ(opj.status, 0) << opj.output;
    Image back;
    ASSERT_EQ(readWith(jp2_loader(), readFile(file), back), 1);
    std::string why;
    EXPECT_TRUE(samePixels(image, back, why)) << why;
}

TEST(JP2Codec, ResolutionBeyondAnIntIsNoResolution)
{
    Image image = patterned(16, 16, 1, 8);
    image.setResolution(300, 300);
    std::string good;
    ASSERT_TRUE(writeWith(jp2_loader(), image, good, "", 100));
    // The capture resolution box: vertical and horizontal numerator,
    // denominator, then the two decimal exponents.
    const size_t resc = good.find("resc");
    ASSERT_NE(resc, std::string::npos);
    // Skips the 4 letters of the box type and four 2-byte numbers. The vertical exponent comes
    // first and the horizontal one follows it, so changing this byte must leave xres at 300.
    const size_t verticalExponent = resc + 4 + 8;
    // Each step of the exponent is a factor of ten: from 2 to 7 turns 300 dpi into 30000000. At 9
    // the result would be 3000000000, beyond the 2147483647 an int holds, so the resolution is
    // given as 0.
    const struct {
        const char* why;
        int8_t exponent;
        int yres;
    } cases[] = {
        {"as written", 2, 300},
        {"3 x 10^7 dpi fits an int", 7, 30000000},
        {"3 x 10^9 dpi does not", 9, 0},
        {"far below a dot per inch", -128, 0},
        {"far beyond any number", 127, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case patches a fresh copy, so no exponent carries over to the next.
        std::string file = good;
        file[verticalExponent] = char(c.exponent);
        Image back;
        // An unusable resolution must not cost the page: the file still reads, and only the
        // affected axis loses its value.
        ASSERT_EQ(readWith(jp2_loader(), file, back), 1);
        EXPECT_EQ(back.xres, 300);
        EXPECT_EQ(back.yres, c.yres);
    }
}
