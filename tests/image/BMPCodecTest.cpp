// The BMP codec: round trips judged by ImageMagick and netpbm, files made by
// ImageMagick, hand-made files for the layouts no tool writes, and hostile
// files.

#include "CodecTestSupport.hpp"
#include "TestSupport.hpp"

#include "image/BMPCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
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

// One codec instance serves every test here, so no test may depend on state left by an earlier
// read or write. The tests take a return value of 1 as one image read and 0 as refused.
BMPCodec bmpCodec;

// Writes the low byte first and drops the bits above 16. The braces build the string from single
// characters, so zero bytes are kept instead of ending it.
std::string le16(uint32_t v)
{
    return {char(v), char(v >> 8)};
}

// Negative fields arrive cast to uint32_t and so come out in two's complement: a height of -2
// becomes FE FF FF FF.
std::string le32(uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// The defaults describe a single uncompressed 24-bit pixel, so a test sets only the fields it is
// about. Nothing checks that the fields agree, which lets a test build contradictory files; only
// the sizes and the pixel offset are derived, in bytes().
struct Bmp {
    uint32_t headerSize = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    int32_t perMetre = 0;
    uint32_t coloursUsed = 0;
    std::string masks;    // for 52 bytes and more, or right after a 40-byte header
    std::string palette;  // stored entries as they are
    std::string pixels;

    std::string bytes() const
    {
        std::string info;
        // The 12-byte header has 16-bit dimensions and ends after the bit count, so compression,
        // resolution, coloursUsed and masks are ignored here.
        if (headerSize == 12) {
            info = le32(12) + le16(uint32_t(width)) + le16(uint32_t(height)) + le16(1) + le16(bitCount);
        } else {
            // The image size field follows pixels.size(), not the dimensions. With a 40-byte
            // header the masks are appended whole, and so lie between header and palette.
            info = le32(headerSize) + le32(uint32_t(width)) + le32(uint32_t(height)) + le16(1) + le16(bitCount) +
                   le32(compression) + le32(uint32_t(pixels.size())) + le32(uint32_t(perMetre)) +
                   le32(uint32_t(perMetre)) + le32(coloursUsed) + le32(0) + masks;
            // The first 16 bytes are size, width, height, planes and bit count (4+4+4+2+2), so the
            // cut falls exactly before the compression field. Headers of 52 bytes and more are
            // filled with zeros, which leaves any mask not given as 0.
            if (headerSize == 16)
                info = info.substr(0, 16);
            else if (headerSize >= 52)
                info.resize(headerSize, '\0');
        }
        // Pixels start right after the palette. With a 40-byte header and eight 4-byte entries the
        // offset is 14 + 40 + 32 = 86.
        const uint32_t offset = uint32_t(14 + info.size() + palette.size());
        return "BM" + le32(uint32_t(offset + pixels.size())) + le32(0) + le32(offset) + info + palette + pixels;
    }
};

// The entry 0x102030 becomes the bytes 30 20 10 00. The 3-byte entries of a core header can't be
// built this way.
std::string bgr0(std::initializer_list<int> entries)
{
    std::string s;
    for (int e : entries)
        s += le32(uint32_t(e));  // 0x00RRGGBB stored blue, green, red, 0
    return s;
}

}  // namespace

TEST(BMPCodec, RoundTripsEveryFormatPastImageMagickAndNetpbm)
{
    struct Case {
        const char* format;
        int spp, bps;
        int backSpp, backBps;  // what the file holds and reads back as
    } const cases[] = {
        {"gray1", 1, 1, 1, 1},  {"gray2", 1, 2, 1, 8}, {"gray4", 1, 4, 1, 4},  {"gray8", 1, 8, 1, 8},
        {"gray16", 1, 16, 1, 8}, {"rgb8", 3, 8, 3, 8},  {"rgba8", 4, 8, 4, 8}, {"rgb16", 3, 16, 3, 8},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // A width of 37 makes the packed rows 5, 19, 37 and 111 bytes long at 1, 4, 8 and 24 bits,
        // none a multiple of 4, so row padding is tested at each of these depths.
        Image image = patterned(37, 11, c.spp, c.bps);
        // The two values differ so that swapped axes show up. BMP stores pixels per metre: 300 dpi
        // becomes 11811, which converts back to 299.9994, so the exact comparisons below hold only
        // if the reader rounds.
        image.setResolution(300, 200);
        std::string bytes;
        ASSERT_TRUE(writeWith(bmpCodec, image, bytes));
        const std::string file = dir.file("ours.bmp");
        writeFile(file, bytes);

        Image back;
        ASSERT_EQ(readWith(bmpCodec, bytes, back), 1);
        EXPECT_EQ(back.spp, c.backSpp);
        EXPECT_EQ(back.bps, c.backBps);
        EXPECT_EQ(back.xres, 300);
        EXPECT_EQ(back.yres, 200);
        // Same levels: 2-bit samples spread over 8 bits, 16-bit ones by their high byte.
        for (int y = 0; y < image.h; ++y)
            for (int x = 0; x < image.w; ++x) {
                auto expected = pixelAt(image, x, y);
                // The factor 85 is 255 / 3 and maps the 2-bit levels 0, 1, 2, 3 to 0, 85, 170,
                // 255. A 16-bit sample such as 0x1234 is expected as 0x12, cut and not rounded.
                for (unsigned& v : expected)
                    v = c.bps == 16 ? v >> 8 : c.bps == 2 ? v * 85 : v;
                ASSERT_EQ(pixelAt(back, x, y), expected) << x << "," << y;
            }

        // The reference is made from what we read back, not from the source image, so this
        // compares two readings of the same file. AE counts differing pixels; 0 demands an exact
        // match.
        const std::string reference = rawReference(back, dir.file("ref.pam"));
        EXPECT_EQ(compareFiles("AE", file, reference), 0);
        if (c.spp != 4) {  // netpbm leaves alpha out of the image
            // Both at maximum value 255, as netpbm gives palette images.
            const auto theirs = run("bmptopnm " + quoted(file) + " 2>/dev/null | pamdepth 255 | pamtopam");
            const auto ours = run("pamdepth 255 " + quoted(reference) + " 2>/dev/null | pamtopam");
            // Comparing from ENDHDR on leaves the PAM header fields out. If a tool printed no
            // header, find returns npos and substr throws, so two empty outputs can't pass as
            // equal.
            EXPECT_EQ(theirs.output.substr(theirs.output.find("ENDHDR")),
                      ours.output.substr(ours.output.find("ENDHDR")));
        }
    }
}

TEST(BMPCodec, ReadsWhatImageMagickWrites)
{
    struct Case {
        const char* why;
        const char* options;
        int spp, bps;
        // The limit 1.01 / 255 is one 8-bit level plus a little slack. A 5-bit 16 scales to 131.6,
        // which is 131 truncated and 132 rounded.
        double tolerance;  // 5- and 6-bit channels: we truncate where ImageMagick rounds
    } const cases[] = {
        {"OS/2 core header", "BMP2:", 3, 8, 0},
        {"OS/2 core header, palette", "-type palette BMP2:", 3, 8, 0},
        {"40-byte header", "BMP3:", 3, 8, 0},
        {"124-byte header", "BMP:", 3, 8, 0},
        {"8-bit palette", "-type palette BMP3:", 3, 8, 0},
        {"4-bit palette", "-colors 12 BMP3:", 3, 8, 0},
        {"RLE8", "-type palette -compress RLE BMP3:", 3, 8, 0},
        {"bilevel", "-monochrome BMP3:", 1, 1, 0},
        {"gray palette", "-colorspace gray -type palette BMP3:", 1, 8, 0},
        {"RGB555", "-define bmp:subtype=RGB555 BMP:", 3, 8, 1.01 / 255},
        {"RGB565", "-define bmp:subtype=RGB565 BMP:", 3, 8, 1.01 / 255},
        {"alpha", "-alpha set -channel A -evaluate set 40% +channel BMP:", 4, 8, 0},
    };
    TempDir dir;
    const std::string source = dir.file("source.png");
    // PNG is lossless, so every case starts from the same pixels. A width of 23 gives 69-byte rows
    // at 24 bits, which need padding.
    ASSERT_EQ(run("convert -size 23x19 gradient:orange-navy -swirl 90 " + quoted(source)).status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir.file("theirs.bmp");
        // The options end in a format prefix with no space after it, so the shell joins it to the
        // quoted path and the prefix decides which BMP version is written.
        ASSERT_EQ(run("convert " + quoted(source) + " " + c.options + quoted(file)).status, 0);
        expectReadsLikeImageMagick(bmpCodec, file, c.spp, c.bps, c.tolerance, dir.file("ref.pam"));
    }
}

TEST(BMPCodec, HandMadeLayouts)
{
    Bmp widthOne;  // one 24-bit pixel in a row padded to 4 bytes
    // The length is given because the padding byte is zero; without it the string would end after
    // three bytes.
    widthOne.pixels = std::string("\x10\x20\x30\0", 4);

    Bmp plain32;  // the fourth byte of a 40-byte header's 32-bit row is padding
    plain32.bitCount = 32;
    plain32.pixels = "\x10\x20\x30\x40";
    // The pixel bytes stay the same and bytes() fills the longer header with zeros, masks
    // included. The alpha of 0x40 expected below therefore comes without any mask in the file.
    Bmp v4 = plain32;  // a 108-byte header makes it alpha
    v4.headerSize = 108;

    Bmp rgb555;  // 16 bits without compression: 5-5-5
    rgb555.bitCount = 16;
    rgb555.width = 2;
    // 0x7C00 sets the top five of the 15 bits, so red is 31 and scales to 255. Blue 16 gives 16 *
    // 255 / 31 = 131 after truncation.
    rgb555.pixels = le16(0x7C00) + le16(0x0010);  // red 31; blue 16

    Bmp topDown;  // negative height: rows in stored order
    topDown.height = -2;
    topDown.pixels = std::string("\1\1\1\0\2\2\2\0", 8);
    // Only the sign of the height changes, so a difference in the result can come from row order
    // alone.
    Bmp bottomUp = topDown;
    bottomUp.height = 2;

    Bmp rle8;  // run of 3 x 7, literal 5 6 7 (padded), end of row; delta (1, 1); end of bitmap
    rle8.width = 6, rle8.height = 3, rle8.bitCount = 8, rle8.compression = 1, rle8.coloursUsed = 8;
    rle8.palette = bgr0({0, 0x010101, 0x020202, 0x030303, 0x040404, 0x050505, 0x060606, 0x070707});
    // After the end of the bottom row the position is column 0 of the middle row; the delta moves
    // it to column 1 of the top row, where a run of one writes 4. Pixels passed over are expected
    // to be index 0.
    rle8.pixels = std::string("\3\7\0\3\5\6\7\0\0\0\0\2\1\1\1\4\0\1", 18);

    Bmp rle4 = rle8;  // run of 5 alternating 1 and 2, literal 3 4 5
    rle4.bitCount = 4, rle4.compression = 2;
    // Five run pixels and three literal ones make eight for a row of six. The last two, 4 and 5,
    // must be dropped and not wrap into the next row, which is expected to stay 0.
    rle4.pixels = std::string("\5\x12\0\3\x34\x50\0\1", 8);

    Bmp twoBit;  // 2-bit palette with three entries; index 3 reads black
    twoBit.width = 4, twoBit.bitCount = 2, twoBit.coloursUsed = 3;
    twoBit.palette = bgr0({0xFF0000, 0x00FF00, 0x0000FF});
    // 0x1B is 00 01 10 11 in binary, so the four pixels use indices 0 to 3 in order, the last one
    // past the stored entries.
    twoBit.pixels = std::string("\x1b\0\0\0", 4);

    Bmp os2Short;  // OS/2 2.x header cut to 16 bytes; 4-byte palette entries
    os2Short.headerSize = 16, os2Short.width = 2, os2Short.bitCount = 1;
    os2Short.palette = bgr0({0x102030, 0xA0B0C0});
    // The leftmost pixel is the highest bit: 0x40 starts with 0 and 1, selecting the first entry
    // and then the second.
    os2Short.pixels = std::string("\x40\0\0\0", 4);

    // This header has no colour count, although 8 bits could index 256 entries. Only the pixel
    // offset, 14 + 12 + 6 = 32, shows that just two are stored.
    Bmp core;  // OS/2 core header: 3-byte palette entries, no resolution
    core.headerSize = 12, core.width = 2, core.bitCount = 8;
    core.palette = std::string("\x30\x20\x10\xC0\xB0\xA0", 6);
    core.pixels = std::string("\0\1\0\0", 4);

    Bmp deep;  // 48 bits: three 16-bit samples stored blue, green, red
    deep.bitCount = 48;
    // Every byte differs, so swapped bytes within a sample are told apart from swapped channels.
    // Six bytes of samples need two of padding.
    deep.pixels = le16(0x0102) + le16(0x0304) + le16(0x0506) + std::string(2, '\0');

    Bmp resolution = widthOne;
    // 11811 pixels per metre times 0.0254 is 299.9994, expected as 300 dpi.
    resolution.perMetre = 11811;

    struct Case {
        const char* why;
        Bmp bmp;
        int spp, bps;
        std::vector<std::vector<unsigned>> pixels;  // row by row, left to right
        // A value of 0 is a real expectation here: the file gives no resolution.
        int dpi = 0;
        // Here 0 means the stride is not checked. The value 4 for a 3-byte row requires the image
        // in memory to be padded too.
        unsigned stride = 0;
    } const cases[] = {
        {"width 1, 24 bits", widthOne, 3, 8, {{0x30, 0x20, 0x10}}, 0, 4},
        {"32 bits, 40-byte header", plain32, 3, 8, {{0x30, 0x20, 0x10}}},
        {"32 bits, 108-byte header", v4, 4, 8, {{0x30, 0x20, 0x10, 0x40}}},
        {"16 bits as 5-5-5", rgb555, 3, 8, {{255, 0, 0}, {0, 0, 131}}},
        {"top-down rows", topDown, 3, 8, {{1, 1, 1}, {2, 2, 2}}},
        {"bottom-up rows", bottomUp, 3, 8, {{2, 2, 2}, {1, 1, 1}}},
        {"RLE8", rle8, 1, 8, {{0, 4, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {7, 7, 7, 5, 6, 7}}},
        {"RLE4", rle4, 1, 8, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 2, 1, 2, 1, 3}}},
        {"2-bit palette, index beyond the entries", twoBit, 3, 8,
         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}}},
        {"OS/2 16-byte header", os2Short, 3, 8, {{0x10, 0x20, 0x30}, {0xA0, 0xB0, 0xC0}}},
        {"OS/2 core header", core, 3, 8, {{0x10, 0x20, 0x30}, {0xA0, 0xB0, 0xC0}}},
        {"48 bits", deep, 3, 16, {{0x0506, 0x0304, 0x0102}}},
        {"resolution", resolution, 3, 8, {{0x30, 0x20, 0x10}}, 300, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        // Starts from a resolution no case expects, so a reader that leaves the old value in place
        // when the file has none is caught.
        image.setResolution(5, 5);
        std::string diagnostic;
        ASSERT_EQ(readWithDiagnostic(bmpCodec, c.bmp.bytes(), image, diagnostic), 1) << diagnostic;
        EXPECT_EQ(image.spp, c.spp);
        EXPECT_EQ(image.bps, c.bps);
        EXPECT_EQ(image.xres, c.dpi);
        if (c.stride) {
            EXPECT_EQ(image.stride(), c.stride);
        }
        std::vector<std::vector<unsigned>> pixels;
        for (int y = 0; y < image.h; ++y)
            for (int x = 0; x < image.w; ++x)
                pixels.push_back(pixelAt(image, x, y));
        // Gray images list one row per entry; a gray palette of levels 0..7
        // expands index i to level i.
        std::vector<std::vector<unsigned>> expected;
        for (const auto& p : c.pixels)
            if (c.spp == 1)
                for (unsigned v : p)
                    expected.push_back({v});
            else
                expected.push_back(p);
        EXPECT_EQ(pixels, expected);
    }
}

TEST(BMPCodec, WritesPalettesAndAlphaAsReadersExpect)
{
    // 1-bit: palette black, white, so set bits stay white.
    Image bits = patterned(3, 1, 1, 1);
    std::string bytes;
    ASSERT_TRUE(writeWith(bmpCodec, bits, bytes));
    // The palette starts at 54, after the 14-byte file header and the 40-byte info header.
    EXPECT_EQ(bytes.substr(54, 8), std::string("\0\0\0\0\xff\xff\xff\0", 8));

    // RGBA: 56-byte header, bit fields with an alpha mask, samples B, G, R, A.
    Image rgba;
    rgba.spp = 4, rgba.bps = 8;
    rgba.resize(1, 1);
    std::memcpy(rgba.getRawData(), "\x10\x20\x30\x40", 4);
    ASSERT_TRUE(writeWith(bmpCodec, rgba, bytes));
    EXPECT_EQ(bytes.substr(14, 4), le32(56));
    EXPECT_EQ(bytes.substr(28, 2), le16(32));
    EXPECT_EQ(bytes.substr(30, 4), le32(3));
    // The masks apply to a little-endian 32-bit value, so the red mask 0xFF0000 picks the third
    // stored byte. They fill offsets 54 to 69, the last 16 bytes of the 56-byte header.
    EXPECT_EQ(bytes.substr(54, 16), le32(0xFF0000) + le32(0xFF00) + le32(0xFF) + le32(0xFF000000));
    // Taking everything from 70 on also proves that the file ends after this one pixel.
    EXPECT_EQ(bytes.substr(70), "\x30\x20\x10\x40");
}

TEST(BMPCodec, HostileFilesReturnZeroWithADiagnostic)
{
    Bmp good;
    good.width = 4, good.height = 4;
    // Four pixels of three bytes make rows of 12 with no padding, and four rows make 48. The case
    // that cuts 13 bytes thus loses a whole row and one byte more.
    good.pixels = std::string(48, 'x');
    // Each call changes its own copy, so cases can't affect one another and each differs from a
    // readable file only in what it names.
    auto with = [&](auto change) {
        Bmp b = good;
        change(b);
        return b.bytes();
    };
    std::string headerSize20 = good.bytes();
    // Offset 14 holds the low byte of the header size, so 40 becomes 20 while all other bytes
    // stay.
    headerSize20[14] = 20;

    struct Case {
        const char* why;
        std::string bytes;
        // Matched as a part of the diagnostic, so a file refused for another reason fails the
        // test. The pixel limit is 32768 x 16384, and the case above it has a single row more.
        const char* message;
    } const cases[] = {
        {"header size 20", headerSize20, "Unknown header size: 20"},
        {"compression 4", with([](Bmp& b) { b.compression = 4; }), "unsupported compression: 4"},
        {"64 bits per pixel", with([](Bmp& b) { b.bitCount = 64; }), "Cannot read 64 bit files."},
        {"0 bits per pixel", with([](Bmp& b) { b.bitCount = 0; }), "Cannot read 0 bit files."},
        {"truncated file header", "BM\1\0\0", "truncated file header"},
        {"truncated info header", good.bytes().substr(0, 30), "truncated info header"},
        {"truncated pixel data", good.bytes().substr(0, good.bytes().size() - 13), "truncated pixel data"},
        {"zero width", with([](Bmp& b) { b.width = 0; }), "bad image dimensions"},
        {"negative width", with([](Bmp& b) { b.width = -4; }), "bad image dimensions"},
        {"zero height", with([](Bmp& b) { b.height = 0; }), "bad image dimensions"},
        {"height INT_MIN", with([](Bmp& b) { b.height = INT32_MIN; }), "bad image dimensions"},
        {"huge image, little data", with([](Bmp& b) { b.width = 6619159, b.height = 17; }), "truncated pixel data"},
        {"above the pixel limit", with([](Bmp& b) { b.width = 1 << 15, b.height = (1 << 14) + 1; }),
         "image of 32768 x 16385 pixels exceeds the limit of 536870912 pixels"},
        {"huge run-length image",
         with([](Bmp& b) {
             // The product of these sides is close to 2^62, so a check done in 32 bits would
             // overflow. Run-length data has no fixed size per pixel, so it is the pixel limit
             // that must refuse this.
             b.width = b.height = 0x7fffffff, b.bitCount = 8, b.compression = 1, b.palette = bgr0({0, 0xffffff});
         }),
         "exceeds the limit"},
        {"66 bytes of run-length data for a hundred million pixels",
         with([](Bmp& b) {
             // These 112525703 pixels are below the pixel limit, so the refusal must come from
             // comparing them with the amount of data: a run of five and an end of bitmap.
             b.width = 6619159, b.height = 17, b.bitCount = 8, b.compression = 1, b.palette = bgr0({0xff0000, 0xff});
             b.pixels = std::string("\x05\x01\x00\x01", 4);
         }),
         "4 bytes of run-length data cannot code 6619159 x 17 pixels"},
        {"bit fields on 8-bit pixels", with([](Bmp& b) { b.bitCount = 8, b.compression = 3, b.masks = le32(1) + le32(2) + le32(4); }),
         "does not fit 8 bit pixels"},
        {"RLE8 on 24-bit pixels", with([](Bmp& b) { b.compression = 1; }), "does not fit 24 bit pixels"},
        {"RLE4 on 8-bit pixels", with([](Bmp& b) { b.bitCount = 8, b.compression = 2; }), "does not fit"},
        {"palette missing", with([](Bmp& b) { b.bitCount = 8, b.pixels.clear(); }), "palette is missing"},
        {"bit-field masks missing", with([](Bmp& b) { b.bitCount = 16, b.compression = 3, b.pixels.clear(); }), "truncated bit-field masks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        std::string diagnostic;
        EXPECT_EQ(readWithDiagnostic(bmpCodec, c.bytes, image, diagnostic), 0);
        EXPECT_THAT(diagnostic, HasSubstr(c.message));
    }

    // Run-length data that steers outside the image writes nothing there.
    Bmp wild;
    wild.width = 2, wild.height = 2, wild.bitCount = 8, wild.compression = 1;
    wild.palette = bgr0({0, 0x010101, 0x020202});
    // In order: a run of 255 in a row of two, a delta of (255, 255), a run of five at that place,
    // three row ends, and a literal of nine with six bytes left. Reading must still succeed.
    wild.pixels = std::string("\xff\1\0\2\xff\xff\x05\2\0\0\0\0\0\0\0\x09\1\1\1\1\2\2", 22);
    Image image;
    ASSERT_EQ(readWith(bmpCodec, wild.bytes(), image), 1);
    // Row 1 is the bottom one, stored first, so it holds the part of the 255-pixel run that fits.
    EXPECT_EQ(pixelAt(image, 0, 1), std::vector<unsigned>{1});

    // Not BMP: 0, silently, the stream at its start.
    std::istringstream other("GIF89a");
    EXPECT_EQ(bmpCodec.readImage(&other, image, ""), 0);
    EXPECT_EQ(other.tellg(), 0);
}

TEST(BMPCodec, WriteFailures)
{
    Image twoSamples;
    twoSamples.spp = 2, twoSamples.bps = 8;
    twoSamples.resize(2, 2);
    std::string bytes;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeWith(bmpCodec, twoSamples, bytes));
    // Comparing the whole output also shows that nothing else was printed, and the check below
    // that no header was written before the refusal.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BMPCodec: 8 bits and 2 samples not supported.\n");
    EXPECT_EQ(bytes, "");

    // The pixels alone take 40 * 3 * 30 = 3600 bytes, so no size suffices: 0 fails at the first
    // byte, 20 just past the 14-byte file header, 200 among the pixels.
    for (size_t room : {size_t(0), size_t(20), size_t(200)}) {
        SCOPED_TRACE(room);
        Image image = patterned(40, 30, 3, 8);
        FullDisk disk(room);
        std::ostream out(&disk);
        // GoogleTest allows one stderr capture at a time. The check in between is an EXPECT, so
        // the capture is always ended before the next pass starts another.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(bmpCodec.writeImage(&out, image, 75, ""));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("write error"));
    }
}
