// CCITT fax coder: golden codes, round trips, libtiff as the judge of our
// Group 4 data and as the source of Group 3 and Group 4 data, damaged input.

#include "TestSupport.hpp"
#include "TiffProbe.hpp"

#include "image/CCITT.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using testing::HasSubstr;

// A bilevel bitmap as the coder sees it.
struct Bitmap {
    int width = 0, height = 0, stride = 0;
    std::string bytes;
};

enum class Content { Noise, Runs, Text, White, Black };

// Alternating runs whose lengths cover the terminating, make-up and extended
// make-up codes of both colours.
void paintRuns(std::mt19937& rng, uint8_t* row, int width)
{
    int x = 0;
    bool set = rng() & 1;
    while (x < width) {
        const unsigned pick = rng() % 10;
        const int run = pick < 6 ? int(rng() % 12) : pick < 9 ? int(rng() % 300) : int(rng() % 3000);
        for (int end = std::min(x + run, width); x < end; ++x)
            if (set)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        set = !set;
    }
}

Bitmap makeBitmap(Content content, int width, int height, int padding, unsigned seed)
{
    std::mt19937 rng(seed);
    Bitmap b{width, height, (width + 7) / 8 + padding, {}};
    b.bytes.assign(size_t(b.stride) * height, '\0');
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint8_t*>(b.bytes.data()) + size_t(y) * b.stride;
        switch (content) {
        case Content::Noise:
            for (int i = 0; i < b.stride; ++i)
                row[i] = uint8_t(rng());
            break;
        case Content::Runs:
            paintRuns(rng, row, width);
            break;
        case Content::Text:
            // Rows that mostly repeat the one above, as scanned text does.
            if (y > 0 && rng() % 4 != 0) {
                std::memcpy(row, row - b.stride, size_t(b.stride));
                row[rng() % ((width + 7) / 8)] ^= uint8_t(1u << (rng() % 8));
            } else {
                paintRuns(rng, row, width);
            }
            break;
        case Content::White:
            std::memset(row, 0xFF, size_t(b.stride));
            break;
        case Content::Black:
            break;
        }
    }
    return b;
}

std::string encode(const Bitmap& b, bool blackIs1)
{
    std::ostringstream out;
    EncodeCCITT(out, reinterpret_cast<const uint8_t*>(b.bytes.data()), b.width, b.height, b.stride, blackIs1);
    return out.str();
}

// The bitmap's rows packed, bits past the width cleared.
std::string packedRows(const Bitmap& b, bool invert = false)
{
    const size_t bytes = (size_t(b.width) + 7) / 8;
    const uint8_t tail = uint8_t(0xFF << ((8 - b.width % 8) % 8));
    std::string rows;
    for (int y = 0; y < b.height; ++y) {
        std::string row = b.bytes.substr(size_t(y) * b.stride, bytes);
        for (char& c : row)
            c = char(invert ? ~c : c);
        row.back() = char(row.back() & tail);
        rows += row;
    }
    return rows;
}

// Clears the bits past the width in every row.
std::string masked(std::string rows, int width)
{
    const size_t bytes = (size_t(width) + 7) / 8;
    const uint8_t tail = uint8_t(0xFF << ((8 - width % 8) % 8));
    for (size_t at = bytes - 1; at < rows.size(); at += bytes)
        rows[at] = char(rows[at] & tail);
    return rows;
}

Image imageOf(const Bitmap& b)
{
    Image image;
    image.spp = 1;
    image.bps = 1;
    image.resize(b.width, b.height, unsigned(b.stride));
    std::memcpy(image.getRawData(), b.bytes.data(), b.bytes.size());
    return image;
}

void writeTiff(const std::string& path, const Bitmap& b, const std::string& options)
{
    registerStandardCodecs();
    Image image = imageOf(b);
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(ImageCodec::Write(&out, image, "tif", "", 75, options));
}

std::string decode(const std::string& data, int columns, int rows, int K, bool blackIs1 = false,
                   bool endOfBlock = false, std::streamoff* position = nullptr, bool align = false)
{
    std::istringstream in(data);
    std::string out = DecodeCCITT(in, columns, rows, K, align, blackIs1, endOfBlock);
    if (position) {
        in.clear();
        *position = in.tellg();
    }
    return out;
}

}  // namespace

TEST(CCITT, EncodesAWhiteRowAsV0AndEOFB)
{
    const Bitmap white{8, 1, 1, std::string(1, '\xff')};
    EXPECT_EQ(encode(white, false), std::string("\x80\x08\x00\x80", 4));
    // The same row read with black-is-1 is all black: horizontal mode, white
    // run 0, black run 8.
    std::streamoff end = 0;
    EXPECT_EQ(decode(encode(white, true), 8, 1, -1, true, true, &end), std::string(1, '\xff'));
    EXPECT_EQ(end, std::streamoff(encode(white, true).size()));
    // No rows at all: EOFB alone.
    EXPECT_EQ(encode({8, 0, 1, ""}, false), std::string("\x00\x10\x01", 3));
}

TEST(CCITT, Group4RoundTripsEveryKindOfPage)
{
    const struct {
        const char* why;
        Content content;
        int width, height, padding;
    } cases[] = {
        {"one pixel wide", Content::Noise, 1, 9, 0},
        {"seven pixels, padded rows", Content::Noise, 7, 12, 3},
        {"one byte", Content::Runs, 8, 20, 0},
        {"nine pixels", Content::Text, 9, 30, 1},
        {"runs up to 3000 pixels", Content::Runs, 3001, 40, 0},
        {"fax width", Content::Text, 1728, 60, 0},
        {"extended make-up width", Content::Runs, 2600, 25, 5},
        {"all white", Content::White, 2600, 3, 0},
        {"all black", Content::Black, 2600, 3, 0},
        {"noise", Content::Noise, 333, 50, 0},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        for (const bool blackIs1 : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.why << (blackIs1 ? ", black is 1" : ""));
            const Bitmap b = makeBitmap(c.content, c.width, c.height, c.padding, seed++);
            const std::string data = encode(b, blackIs1);
            EXPECT_EQ(masked(decode(data, c.width, c.height, -1, blackIs1), c.width), packedRows(b));
            // Without a row count the data's own EOFB ends the page, and the
            // stream is left right after it.
            std::streamoff end = 0;
            EXPECT_EQ(masked(decode(data + "trailing bytes", c.width, 0, -1, blackIs1, false, &end), c.width),
                      packedRows(b));
            EXPECT_EQ(end, std::streamoff(data.size()));
            // Decoding with the other polarity inverts every pixel.
            EXPECT_EQ(masked(decode(data, c.width, c.height, -1, !blackIs1), c.width), packedRows(b, true));
        }
    }
}

TEST(CCITT, LibtiffDecodesOurGroup4Data)
{
    testsupport::TempDir dir;
    unsigned seed = 100;
    for (const auto& [content, width, height] : {std::tuple{Content::Runs, 2600, 40}, {Content::Text, 1728, 80},
                                                 {Content::Noise, 37, 19}, {Content::White, 5, 1}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const Bitmap b = makeBitmap(content, width, height, 0, seed++);
        writeTiff(dir.file("g4.tif"), b, "g4");
        const auto r = testsupport::run("tiffcp -c none " + testsupport::quoted(dir.file("g4.tif")) + " " +
                                            testsupport::quoted(dir.file("none.tif")),
                                        true);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        const std::string file = testsupport::readFile(dir.file("none.tif"));
        const TiffProbe probe = probeTiff(file);
        ASSERT_EQ(probe.pages.size(), 1u);
        EXPECT_EQ(probe.pages[0].value(262), 0u);  // WhiteIsZero: libtiff's set bits are black
        EXPECT_EQ(masked(tiffStrips(file, probe.pages[0]), width), packedRows(b, true));
    }
}

TEST(CCITT, DecodesGroup3AndGroup4StripsMadeByLibtiff)
{
    testsupport::TempDir dir;
    // A page in several strips, so each strip is decoded on its own.
    const Bitmap b = makeBitmap(Content::Text, 1000, 150, 0, 7);
    writeTiff(dir.file("page.tif"), b, "none");
    const auto reference = testsupport::run("tiffcp -c none -r 64 " + testsupport::quoted(dir.file("page.tif")) +
                                            " " + testsupport::quoted(dir.file("none.tif")));
    ASSERT_EQ(reference.status, 0);
    const std::string none = testsupport::readFile(dir.file("none.tif"));
    const std::string expected = masked(tiffStrips(none, probeTiff(none).pages[0]), b.width);
    ASSERT_EQ(expected, packedRows(b));  // BlackIsZero, our bits as they are

    for (const char* scheme : {"g3", "g3:1d:fill", "g3:2d", "g3:2d:fill", "g4"}) {
        SCOPED_TRACE(scheme);
        const auto r = testsupport::run(std::string("tiffcp -r 64 -c ") + scheme + " " +
                                        testsupport::quoted(dir.file("page.tif")) + " " +
                                        testsupport::quoted(dir.file("fax.tif")));
        ASSERT_EQ(r.status, 0);
        const std::string fax = testsupport::readFile(dir.file("fax.tif"));
        const TiffPage page = probeTiff(fax).pages[0];
        const int K = page.value(259) == 4 ? -1 : int(page.value(292) & 1);
        const auto strips = tiffStripList(fax, page);
        ASSERT_EQ(strips.size(), 3u);
        std::string decoded;
        for (size_t i = 0; i < strips.size(); ++i) {
            const int rows = std::min(64, b.height - int(i) * 64);
            // libtiff codes set bits as black whatever the photometric tag says.
            const std::string rowsOfStrip = decode(strips[i], b.width, rows, K, true);
            EXPECT_EQ(rowsOfStrip.size(), size_t(rows) * 125);
            EXPECT_EQ(decode(strips[i], b.width, 0, K, true), rowsOfStrip);
            decoded += rowsOfStrip;
        }
        EXPECT_EQ(masked(decoded, b.width), expected);
    }
}

TEST(CCITT, ByteAlignedLinesSkipTheirPadding)
{
    // Modified Huffman lines of 8 pixels, each padded to a byte: white 8
    // (10011), white 4 black 4 (1011 011), white 0 black 8 (00110101 000101).
    const std::string data("\x98\xb6\x35\x14", 4);
    const std::string rows("\xff\xf0\x00", 3);
    std::istringstream in(data);
    EXPECT_EQ(DecodeCCITT(in, 8, 3, 0, true, false, false), rows);
    // Without a row count the end of the data is the end of the page, not a
    // stream failure: the caller can still ask where decoding ended.
    std::istringstream unbounded(data);
    EXPECT_EQ(DecodeCCITT(unbounded, 8, 0, 0, true, false, false), rows);
    EXPECT_FALSE(unbounded.fail());
    EXPECT_EQ(unbounded.tellg(), std::streampos(4));
}

TEST(CCITT, DamagedDataStopsCleanly)
{
    const Bitmap b = makeBitmap(Content::Text, 500, 40, 0, 3);
    const std::string data = encode(b, false);
    const std::string rows = packedRows(b);
    const size_t rowBytes = 63;

    // Data cut short: the rows it holds, at most one of them partial, and the
    // stream marked as having run dry.
    {
        std::istringstream in(data.substr(0, data.size() / 2));
        const std::string out = DecodeCCITT(in, 500, 40, -1, false, false, false);
        EXPECT_GT(out.size(), 0u);
        EXPECT_LT(out.size(), rows.size());
        EXPECT_EQ(out.size() % rowBytes, 0u);
        const size_t whole = out.size() / rowBytes - 1;
        EXPECT_EQ(masked(out.substr(0, whole * rowBytes), 500), rows.substr(0, whole * rowBytes));
        EXPECT_TRUE(in.fail());
    }

    testing::internal::CaptureStderr();
    // A one-dimensional code that matches nothing.
    EXPECT_EQ(decode(std::string(8, '\0') + std::string(4, '\x01'), 64, 3, 0).size(), 8u);
    // EndOfBlock without an EOFB after the last row.
    EXPECT_EQ(decode(encode({8, 1, 1, "\xff"}, false).substr(0, 1), 8, 1, -1, false, true), "\xff");
    // Columns the decoder refuses.
    EXPECT_EQ(decode(data, 0, 40, -1), "");
    EXPECT_EQ(decode(data, -8, 40, -1), "");
    EXPECT_EQ(decode(data, (1 << 20) + 1, 40, -1), "");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr("ccitt decoding error line 0/3 at: 0/64, color: 0 with K: 0 align: 0 "
                                "0000000000000000000000000(#25)"));
    EXPECT_THAT(said, HasSubstr("no EOFB: 0\n"));
}

TEST(CCITT, RowsBelowOneNeverExpandPastTheLimit)
{
    // Every 1 bit is a V0 code that completes a row of white: 64 KiB of them
    // ask for half a million rows of 128 KiB.
    testing::internal::CaptureStderr();
    const std::string out = decode(std::string(size_t(1) << 16, '\xff'), 1 << 20, 0, -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("decoded bytes, stopping"));
    EXPECT_EQ(out.size(), size_t(256) << 20);
}

TEST(CCITT, RandomBytesNeverCrashTheDecoder)
{
    std::mt19937 rng(42);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i) {
        std::string junk(size_t(rng() % 400), '\0');
        for (char& c : junk)
            c = char(rng());
        const int columns = 1 + int(rng() % 3000);
        const std::string out =
            decode(junk, columns, int(rng() % 50) - 10, int(rng() % 3) - 1, rng() & 1, rng() & 1);
        EXPECT_EQ(out.size() % ((size_t(columns) + 7) / 8), 0u);
    }
    testing::internal::GetCapturedStderr();
}
