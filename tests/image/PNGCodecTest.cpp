// The PNG codec: round trips judged by pngcheck and ImageMagick, files made
// by ImageMagick, resolution, compression levels and hostile files.

#include "CodecTestSupport.hpp"
#include "TestSupport.hpp"

#include "image/PNGCodec.hpp"
#include "image/PNGPredictor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <zlib.h>

using namespace codectest;
using testing::HasSubstr;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Builds PNG files chunk by chunk, or has ImageMagick make them, passes them through one PNG2Codec
// and compares pixels, resolution and diagnostics with known values or with ImageMagick's own
// reading. The small helpers nest: big-endian numbers go into chunks, and chunks go between a
// signature and IEND. They check nothing, so the same helpers also make the malformed files. Files
// the codec writes are taken apart again to look at the zlib stream inside. Gray and RGB files
// stay undecoded until their pixels are asked for, so some faults appear only at that second step.
std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string chunk(const std::string& type, const std::string& data)
{
    // The CRC covers the type and the data but not the length, so these two are joined first. The
    // length field counts the data alone.
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
}

std::string ihdr(uint32_t w, uint32_t h, int depth, int colourType, int interlace = 0)
{
    // The two fixed zero bytes are the compression and filter methods, for which PNG defines only
    // the value 0. The other fields go in as given, so a test can ask for width 0 or colour type
    // 5.
    return chunk("IHDR", be32(w) + be32(h) + char(depth) + char(colourType) + '\0' + '\0' + char(interlace));
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

// A PNG of the given chunks between the signature and IEND.
std::string png(const std::string& chunks)
{
    return kSignature + chunks + chunk("IEND", "");
}

// Walks the chunks after the 8-byte signature and joins what the IDAT chunks hold. Despite the
// name, the result is still compressed: callers look at its zlib header or pass it to DecodeZlib.
std::string inflated(const std::string& file)
{
    // Concatenated IDAT data of a file we wrote.
    std::string data;
    // A chunk without data takes 12 bytes: length, type and CRC, 4 each. Requiring that many
    // before each step keeps the length and type reads inside the string.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                                uint32_t(uint8_t(file[at + 2])) << 8 | uint8_t(file[at + 3]);
        if (file.compare(at + 4, 4, "IDAT") == 0)
            data += file.substr(at + 8, length);
        at += 12 + length;
    }
    return data;
}

PNG2Codec codec;

}  // namespace

TEST(PNGCodec, RoundTripsEveryWritableFormatPastPngcheckAndImageMagick)
{
    TempDir dir;
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.name);
        // A width of 37 leaves the last byte of a 1-bit row partly used: 37 bits take 5 bytes with
        // 3 bits over. That brings the handling of row ends into the round trip.
        Image image = patterned(37, 11, f.spp, f.bps);
        // The two resolutions differ so that swapped axes would show up below.
        image.setResolution(300, 150);
        std::string bytes;
        ASSERT_TRUE(writeWith(codec, image, bytes));
        const std::string file = dir.file(std::string(f.name) + ".png");
        writeFile(file, bytes);

        const auto check = run("pngcheck -v " + quoted(file), true);
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_THAT(check.output, HasSubstr("No errors detected"));
        // ImageMagick's AE metric counts differing pixels, so 0 demands an exact match. This
        // judges the written file without the codec's own reader, which could hide an error that
        // the writer shares.
        EXPECT_EQ(compareFiles("AE", file, rawReference(image, dir.file("ref.pam"))), 0);

        Image back;
        ASSERT_EQ(readWith(codec, bytes, back), 1);
        std::string why;
        EXPECT_TRUE(samePixels(image, back, why)) << why;
        EXPECT_EQ(back.xres, 300);
        EXPECT_EQ(back.yres, 150);
    }
}

TEST(PNGCodec, ReadsWhatImageMagickWrites)
{
    // spp and bps are what the codec must return, not what the file stores. Palettes become 8-bit
    // RGB; varying alpha gives 8-bit RGBA, even from gray or 16-bit files; alpha that is opaque
    // throughout is dropped, leaving gray at its own depth.
    struct Case {
        const char* why;
        // Each string ends in a format prefix such as PNG24:, which must touch the output path.
        // That is why the command below puts no space between the two.
        const char* options;
        int spp, bps;
        double tolerance;  // largest normalised difference: 16-bit alpha images drop to 8 bits
        bool alpha = false;  // made from the source with varying alpha
    } const cases[] = {
        {"8-bit palette", "-type palette PNG8:", 3, 8, 0},
        {"4-bit palette", "-colors 9 -define png:bit-depth=4 -define png:color-type=3 PNG:", 3, 8, 0},
        {"1-bit gray", "-monochrome PNG:", 1, 1, 0},
        {"2-bit gray", "-type grayscale -depth 2 PNG:", 1, 2, 0},
        {"4-bit gray", "-type grayscale -depth 4 PNG:", 1, 4, 0},
        {"8-bit gray", "-type grayscale -depth 8 PNG:", 1, 8, 0},
        {"16-bit gray", "-type grayscale -depth 16 PNG:", 1, 16, 0},
        {"8-bit RGB", "-depth 8 PNG24:", 3, 8, 0},
        {"16-bit RGB", "-depth 16 PNG48:", 3, 16, 0},
        {"interlaced RGB", "-depth 8 -interlace PNG PNG24:", 3, 8, 0},
        {"interlaced 16-bit RGB", "-depth 16 -interlace PNG PNG48:", 3, 16, 0},
        {"interlaced 2-bit gray", "-type grayscale -depth 2 -interlace PNG PNG:", 1, 2, 0},
        {"RGBA", "-depth 8 PNG32:", 4, 8, 0, true},
        {"16-bit RGBA", "-depth 16 PNG64:", 4, 8, 1.0 / 255, true},
        {"gray and alpha", "-colorspace gray -depth 8 -define png:color-type=4 PNG:", 4, 8, 0, true},
        {"16-bit gray and alpha", "-colorspace gray -depth 16 -define png:color-type=4 PNG:", 4, 8, 1.0 / 255, true},
        {"opaque gray and alpha", "-colorspace gray -alpha opaque -depth 8 -define png:color-type=4 PNG:", 1, 8, 0},
        {"opaque 16-bit gray and alpha", "-colorspace gray -alpha opaque -depth 16 -define png:color-type=4 PNG:",
         1, 16, 0},
    };
    TempDir dir;
    const std::string source = dir.file("source.png"), translucent = dir.file("translucent.png");
    ASSERT_EQ(run("convert -size 23x19 gradient:orange-navy -swirl 90 " + quoted(source)).status, 0);
    // The gray levels of the radial gradient become the opacity of the first picture, opaque in
    // the middle and fading outwards. Alpha therefore really varies and cannot be dropped as
    // opaque.
    ASSERT_EQ(run("convert " + quoted(source) + " -size 23x19 radial-gradient:white-black -alpha off "
                  "-compose copy_opacity -composite " + quoted(translucent)).status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir.file("theirs.png");
        ASSERT_EQ(run("convert " + quoted(c.alpha ? translucent : source) + " " + c.options + quoted(file)).status, 0);
        expectReadsLikeImageMagick(codec, file, c.spp, c.bps, c.tolerance, dir.file("ref.pam"));
    }
}

TEST(PNGCodec, EveryRowFilterAtEveryPixelSizeReadsLikeImageMagick)
{
    // Rows of noise under one filter type each (or all five in turn): any
    // bytes are a valid filtered row, and ImageMagick unfilters them on its own.
    struct Case {
        const char* why;
        int colourType, depth, spp, bps;
    } const cases[] = {
        {"1-bit gray", 0, 1, 1, 1},     {"8-bit gray", 0, 8, 1, 8},    {"16-bit gray", 0, 16, 1, 16},
        {"8-bit RGB", 2, 8, 3, 8},      {"16-bit RGB", 2, 16, 3, 16},
    };
    constexpr uint32_t kWidth = 29, kHeight = 11;
    TempDir dir;
    for (const auto& c : cases) {
        // Rows are rounded up to whole bytes: 29 pixels of 1 bit give (29 + 7) / 8 = 4 bytes, and
        // 29 pixels of 16-bit RGB give 174.
        const size_t rowBytes = (size_t(kWidth) * c.spp * c.depth + 7) / 8;
        for (int filter = 0; filter <= 5; ++filter) {
            SCOPED_TRACE(std::string(c.why) + ", filter " + std::to_string(filter));
            std::string rows;
            // The seed is set anew for each filter, so every run produces the same bytes and a
            // failure can be repeated.
            unsigned noise = 12345;
            for (uint32_t y = 0; y < kHeight; ++y) {
                // With a fixed type the first row is filtered too, although no row lies above it;
                // PNG then takes the missing row as zeros. In the mixed case, eleven rows give
                // each type at least two turns.
                rows += char(filter == 5 ? y % 5 : filter);  // 5: the filters in turn
                for (size_t i = 0; i < rowBytes; ++i) {
                    // The low bits of a generator of this kind repeat after a few steps, so the
                    // sample is taken from bits 16 to 23. Unsigned overflow simply wraps.
                    noise = noise * 1103515245 + 12345;
                    rows += char(noise >> 16);
                }
            }
            const std::string file = dir.file("filtered.png");
            writeFile(file, png(ihdr(kWidth, kHeight, c.depth, c.colourType) + chunk("IDAT", deflated(rows))));
            expectReadsLikeImageMagick(codec, file, c.spp, c.bps, 0, dir.file("ref.pam"));
        }
    }
}

TEST(PNGCodec, InterlacedOneBitThreeByThreeMatchesItsTwin)
{
    // Passes 2 (first column 4) and 3 (first row 4) hold no pixels here.
    TempDir dir;
    const std::string plain = dir.file("plain.png"), interlaced = dir.file("interlaced.png");
    // The black points lie in different Adam7 passes: 2,0 in pass 4, 0,2 in pass 5 and 1,1 in pass
    // 7. A pass placed wrongly, or an empty pass that consumed data, would move or lose one of
    // them.
    const std::string draw = "convert -size 3x3 xc:white -fill black -draw 'point 1,1' -draw 'point 0,2' "
                             "-draw 'point 2,0' -monochrome ";
    ASSERT_EQ(run(draw + quoted(plain)).status, 0);
    ASSERT_EQ(run(draw + "-interlace PNG " + quoted(interlaced)).status, 0);
    ASSERT_THAT(run("pngcheck " + quoted(interlaced)).output, HasSubstr("interlaced"));
    Image a, b;
    ASSERT_EQ(readWith(codec, readFile(plain), a), 1);
    ASSERT_EQ(readWith(codec, readFile(interlaced), b), 1);
    std::string why;
    EXPECT_TRUE(samePixels(a, b, why)) << why;
    EXPECT_EQ(a.bps, 1);
    EXPECT_EQ(pixelAt(b, 1, 1), std::vector<unsigned>{0});
    EXPECT_EQ(pixelAt(b, 0, 2), std::vector<unsigned>{0});
    EXPECT_EQ(pixelAt(b, 2, 0), std::vector<unsigned>{0});
    // Samples keep the scale of their depth, so white in a 1-bit image is 1 and not 255.
    EXPECT_EQ(pixelAt(b, 2, 2), std::vector<unsigned>{1});
}

TEST(PNGCodec, ResolutionRoundsToNearestAndNeedsMetres)
{
    // PNG stores whole pixels per metre, and 72 dpi comes to 2834.65 of them. Even a stored 2834
    // is 71.98 dpi, so a reader that cut off the fraction would return 71 where the nearest value
    // is 72.
    for (int dpi : {72, 96, 150, 300, 600, 1200}) {
        SCOPED_TRACE(dpi);
        Image image = patterned(4, 4, 1, 8);
        image.setResolution(dpi, dpi);
        std::string bytes;
        ASSERT_TRUE(writeWith(codec, image, bytes));
        Image back;
        ASSERT_EQ(readWith(codec, bytes, back), 1);
        EXPECT_EQ(back.xres, dpi);
        EXPECT_EQ(back.yres, dpi);
    }
    // ImageMagick agrees on what we wrote.
    TempDir dir;
    Image image = patterned(4, 4, 1, 8);
    image.setResolution(300, 300);
    std::string bytes;
    ASSERT_TRUE(writeWith(codec, image, bytes));
    writeFile(dir.file("r.png"), bytes);
    EXPECT_EQ(run("identify -units PixelsPerInch -format '%x' " + quoted(dir.file("r.png"))).output, "300");

    // The explicit length is needed because the data starts with a zero byte, the filter type;
    // from the bare literal the string would come out empty. The second byte is the only pixel.
    const std::string pixels = chunk("IDAT", deflated(std::string("\0\1", 2)));
    // 11811 pixels a metre times 0.0254 is 299.9994 dpi, which has to read as 300. The ninth byte
    // is the unit, 1 for the metre and 0 for unknown.
    const std::string physMetre = be32(11811) + be32(11811) + '\1';
    const std::string physUnknown = be32(11811) + be32(11811) + '\0';
    struct Case {
        const char* why;
        std::string file;
        int dpi;
    } const cases[] = {
        {"metres", png(ihdr(1, 1, 8, 0) + chunk("pHYs", physMetre) + pixels), 300},
        {"unit unknown: an aspect ratio only", png(ihdr(1, 1, 8, 0) + chunk("pHYs", physUnknown) + pixels), 0},
        {"no pHYs", png(ihdr(1, 1, 8, 0) + pixels), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image back;
        // The image starts with a resolution of its own, so the cases that expect 0 show that a
        // read replaces it when the file gives no usable one.
        back.setResolution(77, 77);
        ASSERT_EQ(readWith(codec, c.file, back), 1);
        EXPECT_EQ(back.xres, c.dpi);
        EXPECT_EQ(back.yres, c.dpi);
    }

    // Writing with either resolution 0 writes no pHYs.
    image.setResolution(300, 0);
    // The string still holds the file from the 300 dpi write, which had a pHYs chunk, so the
    // search below relies on writeWith replacing the old contents.
    ASSERT_TRUE(writeWith(codec, image, bytes));
    EXPECT_EQ(bytes.find("pHYs"), std::string::npos);
}

TEST(PNGCodec, QualityChoosesTheDeflateLevel)
{
    // The zlib header's FLEVEL: 0 for levels 0-1, 1 for 2-5, 2 for 6, 3 for 7-9.
    struct Case {
        // Higher quality means less compression: 0 asks for the strongest levels and 100 for none.
        // Values outside the range must act like the nearest end, so -40 gives the FLEVEL of 0 and
        // 250 that of 100.
        int quality;
        int flevel;
    } const cases[] = {{0, 3}, {11, 3}, {12, 3}, {23, 2}, {34, 1}, {78, 0}, {100, 0}, {-40, 3}, {250, 0}};
    Image image = patterned(64, 64, 3, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        std::string bytes;
        ASSERT_TRUE(writeWith(codec, image, bytes, "", c.quality));
        const std::string data = inflated(bytes);
        ASSERT_GE(data.size(), 3u);
        // FLEVEL is the top two bits of the second zlib header byte. A usual second byte of 0x9C,
        // for instance, gives 0x9C >> 6 = 2, the class of level 6.
        EXPECT_EQ(uint8_t(data[1]) >> 6, c.flevel);
    }
    // Quality 100 stores: the first block is uncompressed.
    std::string bytes;
    ASSERT_TRUE(writeWith(codec, image, bytes, "", 100));
    // Byte 2 is the first one after the zlib header. Its lowest bit marks the final block and the
    // next two give the block type, where 0 means stored.
    EXPECT_EQ((uint8_t(inflated(bytes)[2]) >> 1) & 3, 0);
}

TEST(PNGCodec, SixteenBitSamplesAreBigEndianInTheFile)
{
    const std::string file = png(ihdr(1, 1, 16, 0) + chunk("IDAT", deflated(std::string("\0\1\2", 3))));
    Image image;
    ASSERT_EQ(readWith(codec, file, image), 1);
    // Bytes 01 02 make 1 * 256 + 2 = 258; taken in the opposite order they would make 513.
    EXPECT_EQ(pixelAt(image, 0, 0), std::vector<unsigned>{258});
    std::string bytes;
    ASSERT_TRUE(writeWith(codec, image, bytes));
    std::ostringstream rows;
    const std::string data = inflated(bytes);
    // Window bits of 15 make zlib expect its own header and checksum, which the stream in a normal
    // PNG has.
    ASSERT_TRUE(DecodeZlib(rows, data.data(), data.size(), 15));
    // Sub filter on the only row: the bytes stay 01 02.
    EXPECT_EQ(rows.str(), std::string("\1\1\2", 3));
}

TEST(PNGCodec, PaletteIndexesBeyondTheEntriesReadBlack)
{
    // 2-bit indexes 0, 1, 2, 3 against a palette of red and green.
    const std::string palette = std::string("\xff\0\0", 3) + std::string("\0\xff\0", 3);
    // The pixel byte 0x1b is 00 01 10 11 in binary, one index per pixel from the left. The last
    // two exceed the palette's highest index, 1, and must give black without reading past its six
    // bytes.
    const std::string file =
        png(ihdr(4, 1, 2, 3) + chunk("PLTE", palette) + chunk("IDAT", deflated(std::string("\0\x1b", 2))));
    Image image;
    ASSERT_EQ(readWith(codec, file, image), 1);
    ASSERT_EQ(image.spp, 3);
    EXPECT_EQ(pixelAt(image, 0, 0), (std::vector<unsigned>{255, 0, 0}));
    EXPECT_EQ(pixelAt(image, 1, 0), (std::vector<unsigned>{0, 255, 0}));
    EXPECT_EQ(pixelAt(image, 2, 0), (std::vector<unsigned>{0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 3, 0), (std::vector<unsigned>{0, 0, 0}));

    // A white palette entry reads as 255 in every channel.
    const std::string white =
        png(ihdr(1, 1, 8, 3) + chunk("PLTE", "\xff\xff\xff") + chunk("IDAT", deflated(std::string(2, '\0'))));
    ASSERT_EQ(readWith(codec, white, image), 1);
    for (unsigned v : pixelAt(image, 0, 0))
        EXPECT_EQ(v, 255u);
}

TEST(PNGCodec, AppleCgbiFilesHoldRawDeflateAndBgra)
{
    // One filter byte of type 0, then a single pixel stored as blue, green, red and alpha. The row
    // is later deflated with window bits of -15, zlib's way to ask for a raw stream without header
    // or checksum.
    const std::string row = std::string("\0", 1) + "\x10\x20\x30\x40";
    const std::string file = png(chunk("CgBI", "\x50\x00\x20\x06") + ihdr(1, 1, 8, 6) +
                                 chunk("IDAT", deflated(row, -15)));
    Image image;
    ASSERT_EQ(readWith(codec, file, image), 1);
    // Blue 0x10 and red 0x30 have changed places, while green and alpha stay where they were.
    EXPECT_EQ(pixelAt(image, 0, 0), (std::vector<unsigned>{0x30, 0x20, 0x10, 0x40}));
}

TEST(PNGCodec, ChunksItDoesNotUseAndWhatFollowsIend)
{
    const std::string pixels = chunk("IDAT", deflated(std::string("\0\x7f", 2)));
    const std::string file = png(ihdr(1, 1, 8, 0) + chunk("gAMA", be32(45455)) + chunk("zzZz", "??") + pixels) +
                             chunk("IHDR", "junk after IEND");
    Image image;
    std::string diagnostic;
    ASSERT_EQ(readWithDiagnostic(codec, file, image, diagnostic), 1);
    // The whole text is compared, so gAMA must pass without a message, and so must the IHDR after
    // IEND, whose length is wrong and would be reported if it were parsed.
    EXPECT_EQ(diagnostic, "PNG: unknown / unimplemented chunk type: zzZz, length: 2\n");
    EXPECT_EQ(pixelAt(image, 0, 0), std::vector<unsigned>{0x7f});
}

TEST(PNGCodec, HostileFilesReturnZeroWithADiagnostic)
{
    const std::string oneGrayPixel = chunk("IDAT", deflated(std::string("\0\x7f", 2)));
    const std::string good = png(ihdr(1, 1, 8, 0) + oneGrayPixel);
    std::string corrupt = deflated(std::string(64, '\0'));
    // Byte 5 lies behind the two-byte zlib header, so the header still passes and the error arises
    // in the deflate data itself.
    corrupt[5] = char(0xff);
    std::string hugeLength = be32(0xFFFFFFF0) + "IDAT";
    std::string noise;
    // A row is 65 bytes, a filter type and 64 pixels, so every 65th byte is set to 0 to keep the
    // filter types valid.
    for (int i = 0; i < 64 * 65; ++i)
        noise += char(i % 65 ? i * 7919 % 251 : 0);
    // The IDAT data starts at byte 41 and makes up most of this file, so cutting the file in half,
    // as a case below does, ends inside that data.
    const std::string noisy = png(ihdr(64, 64, 8, 0) + chunk("IDAT", deflated(noise)));
    // Inflated whole into memory before the check that it falls short.
    const std::string bomb = deflated(std::string(8 << 20, '\0'));

    // Some sizes sit right at a border. A width of 0x20000000 is exactly the 536870912 pixels
    // allowed, so that case gets past the pixel limit and fails on its row of 8 * 2^29 = 2^32
    // bytes. A palette of 771 bytes is 257 entries of three. An interlaced 8 x 8 gray image needs
    // 79 bytes, 36 of them for the last pass, so 60 end within that pass.
    struct Case {
        const char* why;
        std::string bytes;
        // A part the diagnostic must contain. In "0 2" the numbers are the bytes found and the
        // bytes needed: one gray pixel takes a filter byte and a sample.
        const char* message;
    } const cases[] = {
        {"only the signature", kSignature, "no IHDR chunk"},
        {"truncated inside IHDR", good.substr(0, 20), "no IHDR chunk"},
        {"truncated inside IDAT", noisy.substr(0, noisy.size() / 2), "too short"},
        {"no IDAT", png(ihdr(1, 1, 8, 0)), "uncompressed deflate stream too short? 0 2"},
        {"zero width", png(ihdr(0, 1, 8, 0) + oneGrayPixel), "bad image dimensions"},
        {"width beyond 2^31", png(ihdr(0x80000000u, 1, 8, 0) + oneGrayPixel), "bad image dimensions"},
        {"huge image, tiny data", png(ihdr(0x7fffffff, 0x7fffffff, 8, 0) + oneGrayPixel),
         "image of 2147483647 x 2147483647 pixels exceeds the limit of 536870912 pixels"},
        {"huge image, 8 MiB of zeros in 8 KiB", png(ihdr(100000, 100000, 8, 0) + chunk("IDAT", bomb)),
         "exceeds the limit"},
        {"row beyond 32 bits", png(ihdr(0x20000000, 1, 16, 6) + oneGrayPixel), "too long"},
        {"gray of 3 bits", png(ihdr(1, 1, 3, 0) + oneGrayPixel), "bad bit depth 3"},
        {"RGB of 4 bits", png(ihdr(1, 1, 4, 2) + oneGrayPixel), "bad bit depth 4"},
        {"colour type 5", png(ihdr(1, 1, 8, 5) + oneGrayPixel), "bad bit depth"},
        {"interlace method 2", png(ihdr(1, 1, 8, 0, 2) + oneGrayPixel), "unknown interlace method"},
        {"IHDR of 12 bytes", png(chunk("IHDR", std::string(12, '\1')) + oneGrayPixel), "length mismatch"},
        {"pHYs of 8 bytes", png(ihdr(1, 1, 8, 0) + chunk("pHYs", std::string(8, '\1')) + oneGrayPixel),
         "length mismatch"},
        {"IEND with data", kSignature + ihdr(1, 1, 8, 0) + oneGrayPixel + chunk("IEND", "x"), "length mismatch"},
        {"indexed without palette", png(ihdr(1, 1, 8, 3) + oneGrayPixel), "indexed PNG but no palette"},
        {"palette of 4 bytes", png(ihdr(1, 1, 8, 3) + chunk("PLTE", "abcd") + oneGrayPixel), "bad palette length"},
        {"palette of 257 entries", png(ihdr(1, 1, 8, 3) + chunk("PLTE", std::string(771, 'p')) + oneGrayPixel),
         "bad palette length"},
        {"corrupt deflate data", png(ihdr(8, 8, 8, 0) + chunk("IDAT", corrupt)), "error in defalte stream"},
        {"chunk length beyond the format", kSignature + ihdr(1, 1, 8, 0) + hugeLength, "exceeds the format"},
        {"interlaced, last pass missing",
         png(ihdr(8, 8, 8, 0, 1) + chunk("IDAT", deflated(std::string(60, '\0')))), "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        std::string diagnostic;
        // A grey or RGB file is read lazily: its damaged data shows when
        // the pixels are asked for, and then there are none.
        if (readWithDiagnostic(codec, c.bytes, image, diagnostic) != 0) {
            // The late decode has no diagnostic string to fill and reports on stderr. Appending
            // that text lets the one check below accept the message from either stage.
            testing::internal::CaptureStderr();
            EXPECT_EQ(image.getRawData(), nullptr);
            diagnostic += testing::internal::GetCapturedStderr();
        }
        EXPECT_THAT(diagnostic, HasSubstr(c.message));
    }

    // Not PNG at all: 0, silently, the stream back at its start.
    std::istringstream other("GIF89a....");
    Image image;
    EXPECT_EQ(codec.readImage(&other, image, ""), 0);
    // With the position restored, a caller can offer the same stream to another codec.
    EXPECT_EQ(other.tellg(), 0);
}

// A grey or RGB file is decoded on the first getRawData(); until the image
// changes its codec offers the file's own compressed rows for a PDF's Flate
// stream, unless another reader could decode them otherwise than ours.
TEST(PNGCodec, GreyAndRgbFilesDecodeOnFirstUseAndOfferTheirRowsAsStored)
{
    // Five 5-pixel rows, one under each filter type; filtered data is just
    // bytes, so the pixels are what unfiltering them gives.
    std::string rows;
    for (int y = 0; y < 5; ++y) {
        rows += char(y);
        for (int x = 0; x < 5; ++x)
            rows += char(x * 40 + y * 7);
    }
    const std::string stream = deflated(rows);
    // Chunk borders mean nothing to the zlib stream. The split after byte 7 falls inside the
    // compressed data, so neither part can be inflated alone and the reader has to join them.
    const std::string file = png(ihdr(5, 5, 8, 0) + chunk("IDAT", stream.substr(0, 7)) + chunk("IDAT", stream.substr(7)));

    Image image;
    ASSERT_EQ(readWith(codec, file, image), 1);
    // Size and sample count come from IHDR and are known at once, while the pixels still wait to
    // be inflated.
    EXPECT_FALSE(image.isDecoded());
    EXPECT_EQ(image.w, 5);
    EXPECT_EQ(image.spp, 1);
    const auto* reader = dynamic_cast<PNG2Codec*>(image.getCodec());
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->keptFlate(image), nullptr);
    EXPECT_EQ(*reader->keptFlate(image), stream);  // both IDAT chunks, joined
    Image eager;  // the same rows as a palette file, which is decoded when read
    // Palette entry n is gray level n in all three channels, so expanding the indexes gives back
    // the unfiltered row bytes. Channel 0 of this image can then be compared directly with the
    // gray one.
    ASSERT_EQ(readWith(codec, png(ihdr(5, 5, 8, 3) + chunk("PLTE", [] {
                                      std::string grey;
                                      for (int level = 0; level < 256; ++level)
                                          grey += std::string(3, char(level));
                                      return grey;
                                  }()) + chunk("IDAT", stream)),
                       eager),
              1);
    EXPECT_TRUE(eager.isDecoded());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(pixelAt(image, x, y), std::vector<unsigned>{pixelAt(eager, x, y)[0]}) << x << "," << y;
    // Decoding alone does not withdraw the stored rows. Calling setRawData does, even without new
    // pixels, because from then on the file's stream may no longer match what the image holds.
    EXPECT_NE(reader->keptFlate(image), nullptr);  // decoded and unchanged
    image.setRawData();
    EXPECT_EQ(reader->keptFlate(image), nullptr);  // changed

    // Data ours decodes but another reader may not, or not alike.
    std::string badFilter = rows;
    // A row is 6 bytes, a filter type and 5 pixels, so index 12 is the filter type of row 2. PNG
    // defines types 0 to 4 only.
    badFilter[2 * 6] = 5;
    std::string badChecksum = stream;
    // The last byte belongs to the Adler-32 checksum behind the deflate data, so the rows still
    // inflate to the right bytes and only the check fails.
    badChecksum.back() = char(badChecksum.back() ^ 0xff);
    struct Case {
        const char* why;
        std::string idat;
    } const unclean[] = {
        {"filter type 5", deflated(badFilter)},
        {"a row more than the image has", deflated(rows + rows.substr(0, 6))},
        {"a wrong checksum", badChecksum},
        {"the stream cut short", stream.substr(0, stream.size() - 6)},
    };
    for (const Case& c : unclean) {
        SCOPED_TRACE(c.why);
        Image lazy;
        std::string diagnostic;
        // The read must succeed in each case: such data costs the image its stored stream, not its
        // pixels.
        ASSERT_EQ(readWithDiagnostic(codec, png(ihdr(5, 5, 8, 0) + chunk("IDAT", c.idat)), lazy, diagnostic), 1);
        // No pixels have been asked for yet, so the answer has to be right even when keptFlate is
        // the first to need the data.
        EXPECT_EQ(dynamic_cast<PNG2Codec*>(lazy.getCodec())->keptFlate(lazy), nullptr);
    }
}

// The resolution is the image's from the read on: one a caller gives a file
// that has none (the import's 72 dpi) outlasts the decode, as does the
// file's own.
TEST(PNGCodec, ALazyDecodeKeepsTheImagesResolution)
{
    const std::string rows = std::string(1, '\0') + std::string(4, char(200));
    const std::string plain = png(ihdr(4, 1, 8, 0) + chunk("IDAT", deflated(rows)));
    // pHYs: 11811 pixels a metre both ways (300 dpi), unit metre.
    const std::string physical = std::string("\0\0\x2e\x23\0\0\x2e\x23\x01", 9);
    const std::string withPhys = png(ihdr(4, 1, 8, 0) + chunk("pHYs", physical) + chunk("IDAT", deflated(rows)));
    const struct {
        const char* why;
        std::string file;
        int given;  // set after the read, 0 for none
        int kept;
    } cases[] = {{"none in the file, 72 given", plain, 72, 72},
                 {"none in the file, none given", plain, 0, 0},
                 {"300 in the file", withPhys, 0, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        ASSERT_EQ(readWith(codec, c.file, image), 1);
        // If the read had already decoded the image, the rest of the test would show nothing about
        // a late decode.
        ASSERT_FALSE(image.isDecoded());
        // The value is set between read and decode, where a decode that applied the file's
        // resolution again would overwrite it. A given value of 0 leaves the image as the read
        // left it.
        if (c.given)
            image.setResolution(c.given, c.given);
        ASSERT_NE(image.getRawData(), nullptr);
        EXPECT_EQ(image.xres, c.kept);
        EXPECT_EQ(image.yres, c.kept);
    }
}

TEST(PNGCodec, InflationStopsAtTheImageSize)
{
    // 4 x 4 gray needs 20 bytes; the stream holds 8 MiB of zeros.
    const std::string file = png(ihdr(4, 4, 8, 0) + chunk("IDAT", deflated(std::string(8 << 20, '\0'))));
    Image image;
    // Surplus data does not fail the read, although an extra row does keep keptFlate from offering
    // the stream.
    ASSERT_EQ(readWith(codec, file, image), 1);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(pixelAt(image, 3, y), std::vector<unsigned>{0});
}

TEST(PNGCodec, WriteFailures)
{
    Image twoSamples;
    twoSamples.spp = 2, twoSamples.bps = 8;
    twoSamples.resize(2, 2);
    std::string bytes, diagnostic;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeWith(codec, twoSamples, bytes));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unsupported PNG sample count\n");
    // The refusal comes before any output, so not even the signature has been written.
    EXPECT_EQ(bytes, "");

    // A full disk at any point is a failure, never success.
    Image image = patterned(40, 30, 3, 8);
    // The sizes stop the writer at different stages: at once, right after the 8-byte signature, in
    // the chunk that follows the 33 bytes of signature and IHDR, and later in the file.
    for (size_t room : {size_t(0), size_t(8), size_t(40), size_t(400)}) {
        SCOPED_TRACE(room);
        FullDisk disk(room);
        std::ostream out(&disk);
        EXPECT_FALSE(codec.writeImage(&out, image, 75, ""));
    }
}
