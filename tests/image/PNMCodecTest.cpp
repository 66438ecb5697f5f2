// The PNM codec: round trips judged by netpbm and ImageMagick, files made by
// netpbm at every kind of maximum value, header forms and hostile files.

#include "CodecTestSupport.hpp"
#include "TestSupport.hpp"

#include "image/PNMCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace codectest;
using testing::HasSubstr;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Every test in the file shares this one codec object. Most go through the writeWith and readWith
// helpers; the tests that need to look at the stream itself or limit it call readImage or
// writeImage directly.
PNMCodec pnmCodec;

// What netpbm makes of a file: its maximum value and raster as PAM.
struct NetpbmView {
    std::string maxval;
    std::string raster;
};

// pamtopam turns raw and plain PNM of every kind into PAM, so two files that store the same pixels
// differently can be compared by maxval and raster. A file netpbm cannot read yields an empty
// view. Two empty views compare equal, so it is the status check here that fails the test in that
// case.
NetpbmView netpbmRead(const std::string& file)
{
    const auto r = run("pamtopam < " + quoted(file));
    EXPECT_EQ(r.status, 0) << file;
    const auto at = r.output.find("MAXVAL ");
    const auto end = r.output.find("ENDHDR\n");
    if (at == std::string::npos || end == std::string::npos)
        return {};
    // Both "MAXVAL " and "ENDHDR\n" are 7 characters long. With "MAXVAL 255\n" found at 20, the
    // line ends at 30 and the number is the 30 - 20 - 7 = 3 characters from 27. The raster is
    // everything after the header's last newline.
    return {r.output.substr(at + 7, r.output.find('\n', at) - at - 7), r.output.substr(end + 7)};
}

// The two characters that name the PNM type, such as "P5". Output shorter than that comes back as
// it is, because substr clips instead of throwing.
std::string headerOf(const std::string& bytes)
{
    return bytes.substr(0, 2);
}

}  // namespace

TEST(PNMCodec, RoundTripsEveryFormatRawAndPlainPastNetpbmAndImageMagick)
{
    // Only 1-bit gray becomes a bitmap (P4 or P1). The other gray depths share P5 and P2, so for
    // them the type says nothing about depth and the maximum value has to be checked as well.
    struct Case {
        const char* format;
        int spp, bps;
        const char* raw;
        const char* plain;
    } const cases[] = {
        {"gray1", 1, 1, "P4", "P1"},  {"gray2", 1, 2, "P5", "P2"}, {"gray4", 1, 4, "P5", "P2"},
        {"gray8", 1, 8, "P5", "P2"},  {"gray16", 1, 16, "P5", "P2"}, {"rgb8", 3, 8, "P6", "P3"},
        {"rgb16", 3, 16, "P6", "P3"},
    };
    TempDir dir;
    for (const auto& c : cases)
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(std::string(c.format) + (plain ? " plain" : " raw"));
            // A width of 37 leaves the last byte of a row partly used at each depth below 8: 37
            // bits fill 5 bytes with 3 to spare, 74 bits fill 10 with 6 to spare, and 148 bits
            // fill 19 with 4 to spare. Mistakes at row ends therefore show up.
            Image image = patterned(37, 11, c.spp, c.bps);
            std::string bytes;
            ASSERT_TRUE(writeWith(pnmCodec, image, bytes, plain ? "plain" : ""));
            EXPECT_EQ(headerOf(bytes), plain ? c.plain : c.raw);
            const std::string file = dir.file("ours.pnm");
            writeFile(file, bytes);

            const std::string reference = rawReference(image, dir.file("ref.pam"));
            const NetpbmView theirs = netpbmRead(file), expected = netpbmRead(reference);
            // The maximum value is compared apart from the raster because equal bytes can mean
            // different shades: a sample of 3 is white when the maximum is 3 but dark when it is
            // 15.
            EXPECT_EQ(theirs.maxval, expected.maxval);
            EXPECT_TRUE(theirs.raster == expected.raster) << "netpbm reads other pixels";
            // AE is ImageMagick's count of differing pixels, so 0 demands an exact match from a
            // second, independent reader.
            EXPECT_EQ(compareFiles("AE", file, reference), 0);

            Image back;
            // The codec must also read its own output. This is an ASSERT because the pixel
            // comparison below needs an image that was filled.
            ASSERT_EQ(readWith(pnmCodec, bytes, back), 1);
            std::string why;
            EXPECT_TRUE(samePixels(image, back, why)) << why;
        }
}

// Packed rows go out in one piece, padded ones row by row: the file is the
// same either way.
TEST(PNMCodec, RowsWithPaddingAreWrittenWithoutIt)
{
    for (const int spp : {1, 3}) {
        SCOPED_TRACE(spp);
        Image packed = patterned(37, 11, spp, 8);
        Image padded = packed;
        // Five extra bytes per row make a stride of 42 for gray and 116 for RGB, while the pixels
        // stay those of the packed image.
        padded.restride(37 * spp + 5);
        std::string packedBytes, paddedBytes;
        ASSERT_TRUE(writeWith(pnmCodec, packed, packedBytes));
        ASSERT_TRUE(writeWith(pnmCodec, padded, paddedBytes));
        EXPECT_EQ(paddedBytes, packedBytes);
        // Equal files could still both be wrong, so the size is worked out too. After "255\n"
        // there must be exactly 37 * 11 = 407 bytes for gray or 1221 for RGB, which leaves no room
        // for padding.
        EXPECT_EQ(packedBytes.size(), packedBytes.find("255\n") + 4 + size_t(37 * spp * 11));
    }
}

TEST(PNMCodec, SmallGrayDepthsTakeOneByteASample)
{
    // In memory a row of five 4-bit samples packs into 3 bytes. The file must hold 5 bytes a row
    // instead, so the two rows make the 10 bytes checked below.
    Image image = patterned(5, 2, 1, 4);
    std::string bytes;
    ASSERT_TRUE(writeWith(pnmCodec, image, bytes));
    const std::string header = "P5\n# created by Ondrel\n5 2\n15\n";
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    ASSERT_EQ(bytes.size(), header.size() + 10);
    // The file index maps back to a pixel by i % 5 and i / 5: byte 7 is x = 2 in row 1. The value
    // must be the 4-bit level itself, not one stretched to 255, since the header declares a
    // maximum of 15.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(unsigned(uint8_t(bytes[header.size() + i])), pixelAt(image, i % 5, i / 5)[0]);

    // Sixteen bits go high byte first.
    Image deep;
    // The sample layout is set before resize, which is given only a width and a height.
    deep.spp = 1, deep.bps = 16;
    deep.resize(1, 1);
    const uint16_t v = 0x1234;
    // memcpy stores the value in the machine's own byte order. On a little-endian machine memory
    // holds 34 12, so the 12 34 expected in the file proves that the writer swaps.
    std::memcpy(deep.getRawData(), &v, 2);
    ASSERT_TRUE(writeWith(pnmCodec, deep, bytes));
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x12\x34");
}

// Samples of fewer than 8 bits are stored bit by bit; the bits past a row's
// last pixel must come out 0, not what the memory held (writers copy them).
TEST(PNMCodec, BitsPastTheLastPixelAreClear)
{
    // Each image is 3 pixels wide, so its rows end inside a byte. The raw case gives its length of
    // 6 explicitly, because a string built from the bare literal would stop at the first zero
    // byte.
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"raw graymap of maximum value 1", std::string("P5 3 2 1\n") + std::string("\1\0\1\0\1\0", 6)},
        {"plain graymap of maximum value 1", "P2 3 2 1\n1 0 1\n0 1 0\n"},
        {"plain graymap of maximum value 3", "P2 3 2 3\n3 0 3\n0 3 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        ASSERT_EQ(readWith(pnmCodec, c.bytes, image), 1);
        const uint8_t* pixels = image.getRawData();
        // The bits of the first byte that hold pixels. The mask 0xFF >> bits then picks the unused
        // rest: 0x1F for three 1-bit samples, 0x03 for three 2-bit ones. All the cases fit their
        // row into one byte, so no other byte needs checking.
        const int bits = 3 * image.bps;
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(pixels[size_t(y) * image.stride()] & (0xFF >> bits), 0) << "row " << y;
    }
}

TEST(PNMCodec, PlainOptionWords)
{
    // A 1-bit image, so the output is P1 when the option is recognised and P4 when it is not.
    Image image = patterned(3, 2, 1, 1);
    struct Case {
        const char* options;
        // Both words are accepted in any mix of cases, but only as the entire option string:
        // "plain,fast" contains the word and still has to give a raw file.
        const char* type;
    } const cases[] = {{"plain", "P1"}, {"PLAIN", "P1"}, {"ascii", "P1"}, {"Ascii", "P1"}, {"", "P4"},
                       {"plain,fast", "P4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        std::string bytes;
        ASSERT_TRUE(writeWith(pnmCodec, image, bytes, c.options));
        EXPECT_EQ(headerOf(bytes), c.type);
    }
}

TEST(PNMCodec, ReadsNetpbmFilesOfEveryMaximumValue)
{
    // A graymap keeps a small depth only when its maximum is the top value of that depth: 1, 3 and
    // 15 give 1, 2 and 4 bits. A maximum of 7 would need 3 bits and reads as 8. Above 255 samples
    // take 16 bits. Colour never goes below 8 bits a sample.
    struct Case {
        int maxval;
        int grayBps;  // the image depth a graymap of this maximum value reads as
        int rgbBps;
        bool plainToo;  // the plain forms share one sample path: a few maximum values suffice
    } const cases[] = {{1, 1, 8, true},     {3, 2, 8, false},    {7, 8, 8, false},       {15, 4, 8, true},
                       {100, 8, 8, true},   {255, 8, 8, false},  {1000, 16, 16, true},   {65535, 16, 16, false}};
    TempDir dir;
    const std::string source = dir.file("source.ppm");
    ASSERT_EQ(run("ppmpat -g2 -color=rgb:ff/40/00,rgb:10/80/f0 31 9 > " + quoted(source)).status, 0);
    for (const auto& c : cases)
        for (const bool gray : {true, false})
            for (const bool plain : {false, c.plainToo}) {
                SCOPED_TRACE("maxval " + std::to_string(c.maxval) + (gray ? " gray" : " colour") +
                             (plain ? " plain" : " raw"));
                const std::string file = dir.file("theirs.pnm");
                // The depth is changed first, then the colour is dropped, then the file is made
                // plain, so each later tool passes on the maximum value chosen here. pamdepth's
                // messages are discarded.
                std::string command = "pamdepth " + std::to_string(c.maxval) + " " + quoted(source) + " 2>/dev/null";
                if (gray)
                    command += " | ppmtopgm";
                if (plain)
                    command += " | pnmtoplainpnm";
                ASSERT_EQ(run(command + " > " + quoted(file)).status, 0);

                Image image;
                std::string diagnostic;
                ASSERT_EQ(readWithDiagnostic(pnmCodec, readFile(file), image, diagnostic), 1) << diagnostic;
                EXPECT_EQ(image.spp, gray ? 1 : 3);
                EXPECT_EQ(image.bps, gray ? c.grayBps : c.rgbBps);
                // Rescaled samples match netpbm's own rescaling.
                const std::string rescaled = dir.file("rescaled.pam");
                // The top sample value of the depth the codec chose, for example 3 for 2 bits or
                // 255 for 8. netpbm rescales the same file to it, so a graymap of maximum 100 is
                // compared at 255, and rounding has to agree sample for sample.
                const int top = image.bps == 16 ? 65535 : (1 << image.bps) - 1;
                ASSERT_EQ(run("pamdepth " + std::to_string(top) + " " + quoted(file) + " 2>/dev/null > " + quoted(rescaled)).status,
                          0);
                EXPECT_TRUE(netpbmRead(rescaled).raster == netpbmRead(rawReference(image, dir.file("ref.pam"))).raster);
            }

    // Bitmaps, raw and plain.
    for (const char* convert : {"", " | pnmtoplainpnm"}) {
        SCOPED_TRACE(convert);
        const std::string file = dir.file("theirs.pbm");
        ASSERT_EQ(run("ppmtopgm " + quoted(source) + " | pgmtopbm -threshold" + convert + " > " + quoted(file)).status,
                  0);
        Image image;
        ASSERT_EQ(readWith(pnmCodec, readFile(file), image), 1);
        EXPECT_EQ(image.bps, 1);
        EXPECT_EQ(compareFiles("AE", file, rawReference(image, dir.file("ref.pam"))), 0);
    }
}

TEST(PNMCodec, HeaderAndSampleForms)
{
    // `first` and `last` are the samples of the top left and bottom right pixels. In 1-bit images
    // 1 is white, the reverse of the file, so the plain bitmap "0 1" reads as 1 then 0. For
    // maximum 1000, a sample of 500 becomes 500 * 65535 / 1000 = 32767.5, rounded to 32768. The
    // raw bytes 01 02 make 258.
    struct Case {
        const char* why;
        std::string bytes;
        int w, h, spp, bps;
        std::vector<unsigned> first, last;
    } const cases[] = {
        {"comment line, RGB", "P6\n# made by hand\n640 480\n255\n" + std::string(640 * 480 * 3, '\x20'), 640, 480,
         3, 8, {32, 32, 32}, {32, 32, 32}},
        {"comments anywhere, tabs", "P5 #type\n2\t#width\n1 # height\n255\n\x05\xfa", 2, 1, 1, 8, {5}, {250}},
        {"plain bitmap without separators", "P1\n3 1\n101\n", 3, 1, 1, 1, {0}, {0}},
        {"plain bitmap: 1 is black", "P1 2 1 0 1", 2, 1, 1, 1, {1}, {0}},
        {"plain gray, maxval 255, as is", "P2 2 1 255 7 200", 2, 1, 1, 8, {7}, {200}},
        {"plain gray, maxval 15, 4-bit levels", "P2 2 1 15 10 15", 2, 1, 1, 4, {10}, {15}},
        {"samples above maxval are clamped", "P2 2 1 15 99 0", 2, 1, 1, 4, {15}, {0}},
        {"plain RGB of maxval 1000 rescaled", "P3 1 1 1000 1000 500 0", 1, 1, 3, 16, {65535, 32768, 0},
         {65535, 32768, 0}},
        {"raw 16-bit gray is big-endian", std::string("P5 1 1 65535\n\x01\x02", 15), 1, 1, 1, 16, {258}, {258}},
        {"raw bitmap: set bit is black", std::string("P4 3 1\n\xa0", 8), 3, 1, 1, 1, {0}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        std::string diagnostic;
        ASSERT_EQ(readWithDiagnostic(pnmCodec, c.bytes, image, diagnostic), 1) << diagnostic;
        EXPECT_EQ(image.w, c.w);
        EXPECT_EQ(image.h, c.h);
        EXPECT_EQ(image.spp, c.spp);
        EXPECT_EQ(image.bps, c.bps);
        EXPECT_EQ(pixelAt(image, 0, 0), c.first);
        EXPECT_EQ(pixelAt(image, c.w - 1, c.h - 1), c.last);
        // None of these files states a resolution, and the image must say so with 0.
        EXPECT_EQ(image.xres, 0);
    }
}

TEST(PNMCodec, OtherFilesAreLeftWhereTheyStart)
{
    // "Px" has the right first letter and fails on the second, so the codec has to look at two
    // bytes and still give both back.
    for (const char* bytes : {"P7\nWIDTH 1\n", "Px", "GIF89a"}) {
        SCOPED_TRACE(bytes);
        std::istringstream in(bytes);
        Image image;
        // The result is 0 and the stream stands at its first byte again, so the same stream can
        // still be offered to another codec.
        EXPECT_EQ(pnmCodec.readImage(&in, image, ""), 0);
        EXPECT_EQ(in.get(), bytes[0]);
    }
}

TEST(PNMCodec, HostileFilesReturnZeroWithADiagnostic)
{
    // Zero is a well-formed number and reaches the check of the dimensions, whereas a minus sign,
    // a letter or a number too large for int already fails in the header. A 4 x 4 RGB raster needs
    // 48 bytes and gets 47. The huge images claim 10,000,000,000 samples, more than 32 bits can
    // count, and must fail for lack of data.
    struct Case {
        const char* why;
        std::string bytes;
        const char* message;
    } const cases[] = {
        {"maxval 0", "P5 1 1 0\n\0", "maximum value 0"},
        {"maxval above 65535", "P5 1 1 65536\n\0\0", "maximum value 65536"},
        {"zero width", "P5 0 1 255\n", "bad image dimensions"},
        {"negative width", "P5 -3 1 255\n", "damaged header"},
        {"width beyond int", "P5 99999999999 1 255\n", "damaged header"},
        {"no number", "P6 x 1 255\n", "damaged header"},
        {"header ends early", "P6 2 2", "damaged header"},
        {"no white space before the raster", "P5 1 1 255x", "no white space"},
        {"truncated raw rows", "P6 4 4 255\n" + std::string(47, 'a'), "truncated pixel data: 47 bytes for 48"},
        {"truncated 16-bit rows", "P5 2 1 65535\n\1\2\3", "truncated pixel data"},
        {"huge image, little data", "P5 100000 100000 255\n" + std::string(100, 'a'), "truncated pixel data"},
        {"huge plain image", "P2 100000 100000 255\n1 2 3", "truncated pixel data"},
        {"plain sample not a number", "P2 2 1 255\n1 x  ", "damaged pixel data"},
        {"plain bitmap digit 2", "P1 2 1\n0 2 ", "damaged pixel data"},
        {"plain file ends early", "P3 2 1 255\n1 2 3 4 5     ", "damaged pixel data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        std::string diagnostic;
        EXPECT_EQ(readWithDiagnostic(pnmCodec, c.bytes, image, diagnostic), 0);
        EXPECT_THAT(diagnostic, HasSubstr(c.message));
    }
}

TEST(PNMCodec, WriteFailures)
{
    Image rgba = patterned(2, 2, 4, 8);
    std::string bytes;
    // googletest allows one capture of stderr at a time, so each capture has to be ended before
    // the next begins.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeWith(pnmCodec, rgba, bytes));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not (yet?) supported PBM format.\n");
    // The refusal comes before the first byte is written, so no half-made header is left behind.
    EXPECT_EQ(bytes, "");

    for (const char* options : {"", "plain"})
        for (size_t room : {size_t(0), size_t(10), size_t(100)}) {
            SCOPED_TRACE(std::string(options) + " " + std::to_string(room));
            Image image = patterned(40, 30, 3, 8);
            FullDisk disk(room);
            std::ostream out(&disk);
            EXPECT_FALSE(pnmCodec.writeImage(&out, image, 75, options));
        }
}
