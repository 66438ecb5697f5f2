// Pixel iterator and tokenizer on synthetic rows.

#include "barcode/Tokenizer.hpp"

#include "BarcodeFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using Zebrin::PixelIterator;
using Zebrin::token_line_t;
using Zebrin::token_t;
using Zebrin::Tokenizer;

namespace {

token_line_t firstLine(const Image& image, int n = 1, int s = 1)
{
    Tokenizer<false> tokenizer(image, n, s);
    token_line_t line;
    tokenizer.next_line(line);
    return line;
}

// A white row of `length` pixels with runs of other values written over it.
std::vector<int> row(int length, std::initializer_list<std::tuple<int, int, int>> runs)
{
    std::vector<int> r(size_t(length), 255);
    for (auto [from, count, value] : runs)
        for (int i = 0; i < count; ++i)
            r[size_t(from + i)] = value;
    return r;
}

const token_t S(unsigned w)
{
    return {false, w};
}
const token_t B(unsigned w)
{
    return {true, w};
}

TEST(Tokenizer, SyntheticRows)
{
    struct Case {
        const char* why;
        std::vector<int> pixels;
        token_line_t tokens;
    } const cases[] = {
        {"uniform white", row(50, {}), {S(49)}},
        {"uniform black", row(50, {{0, 50, 0}}), {S(49)}},
        {"bar at 20..29", row(60, {{20, 10, 0}}), {S(19), B(10), S(60 - 10 - 20)}},
        {"bar at the line start", row(40, {{0, 5, 0}}), {B(4), S(35)}},
        {"step of 15 is no edge", row(40, {{20, 20, 240}}), {S(39)}},
        {"step of 16 is an edge", row(40, {{20, 20, 239}}), {S(19), B(20)}},
        // An edge of 200 casts 100 - 5 = 95 five pixels on: 94 is below it.
        {"tent: 95 five pixels from 200 counts", row(40, {{10, 5, 55}, {15, 25, 150}}), {S(9), B(5), S(25)}},
        {"tent: 94 five pixels from 200 does not", row(40, {{10, 5, 55}, {15, 25, 149}}), {S(9), B(30)}},
        // Two falling edges give space, bar, bar: the bars merge.
        {"two bars in a row merge", row(40, {{10, 10, 128}, {20, 20, 0}}), {S(9), B(30)}},
        // Three falling edges give space, bar, bar, bar: the middle bar flips.
        {"three bars in a row", row(50, {{10, 10, 170}, {20, 10, 85}, {30, 20, 0}}), {S(9), B(10), S(10), B(20)}},
        // A soft edge over two pixels is one edge, placed half way.
        {"soft edge", row(40, {{20, 1, 128}, {21, 19, 0}}), {S(19), B(19)}},
        {"one pixel wide", row(1, {}), {S(0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(firstLine(fixtures::rows(c.pixels, 3)), c.tokens);
    }
}

TEST(Tokenizer, WidthsAddUpToTheLine)
{
    const auto pixels = row(200, {{11, 4, 0}, {20, 2, 0}, {30, 9, 0}, {50, 1, 30}, {100, 50, 0}});
    unsigned sum = 0;
    for (const auto& t : firstLine(fixtures::rows(pixels, 1)))
        sum += t.second;
    EXPECT_NEAR(double(sum), 199.0, 2.0);
}

// Every pixel format gives the tokens of the same picture on the 8-bit
// scale: 16-bit samples are scaled down, so a step of 15 / 255 stays no edge.
TEST(Tokenizer, EveryPixelFormatOnTheEightBitScale)
{
    struct Case {
        int spp, bps;
        int dark, light;  // the bar and the paper, in the cursors' value scale
        token_line_t tokens;
    } const cases[] = {
        {1, 1, 0, 255, {S(9), B(10), S(20)}},
        {1, 2, 0, 255, {S(9), B(10), S(20)}},
        {1, 4, 0, 255, {S(9), B(10), S(20)}},
        {1, 8, 0, 255, {S(9), B(10), S(20)}},
        {1, 16, 0, 65535, {S(9), B(10), S(20)}},
        {1, 16, 30000, 30000 + 15 * 257, {S(39)}},
        {1, 16, 30000, 30000 + 17 * 257, {S(9), B(10), S(20)}},
        {3, 8, 0, 255, {S(9), B(10), S(20)}},
        {4, 8, 0, 255, {S(9), B(10), S(20)}},
        {3, 16, 0, 65535, {S(9), B(10), S(20)}},
        {3, 16, 30000, 30000 + 15 * 257, {S(39)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.spp) + "x" + std::to_string(c.bps) + " dark " + std::to_string(c.dark));
        Image image = fixtures::blank(40, 2, c.spp, c.bps);
        Image::iterator it(&image, false);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 40; ++x) {
                Image::iterator p = it.at(x, y);
                const int v = x >= 10 && x < 20 ? c.dark : c.light;
                for (int i = 0; i < 4; ++i)
                    p.value[i] = v;
                p.set();
            }
        EXPECT_EQ(firstLine(image), c.tokens);
    }
}

TEST(Tokenizer, ColumnsReadTheTransposedPicture)
{
    const auto pixels = row(60, {{20, 10, 0}, {40, 3, 0}});
    Image image = fixtures::gray(3, 60, 255);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 3; ++x)
            image.getRawData()[y * image.stride() + x] = uint8_t(pixels[size_t(y)]);
    Tokenizer<true> tokenizer(image, 1, 1);
    token_line_t line;
    for (int band = 0; band < 2; ++band) {
        EXPECT_EQ(tokenizer.pixels().x, band);
        tokenizer.next_line(line);
        EXPECT_EQ(line, firstLine(fixtures::rows(pixels, 1)));
    }
    EXPECT_TRUE(tokenizer.pixels().exhausted());
}

TEST(Tokenizer, BandStarts)
{
    struct Case {
        int h, n, s;
        std::vector<int> starts;
    } const cases[] = {
        {100, 3, 8, {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}},
        {10, 4, 2, {0, 2, 4, 6, 8}},
        {1, 1, 1, {0}},
        {3, 1, 1, {0, 1}},  // the last line never starts a band
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("h " + std::to_string(c.h) + " n " + std::to_string(c.n) + " s " + std::to_string(c.s));
        Image image = fixtures::gray(5, c.h, 255);
        Tokenizer<false> tokenizer(image, c.n, c.s);
        token_line_t line;
        std::vector<int> starts;
        while (!tokenizer.pixels().exhausted()) {
            starts.push_back(tokenizer.pixels().y);
            EXPECT_EQ(tokenizer.next_line(line), 1u);
            EXPECT_EQ(line, token_line_t{S(4)});
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(tokenizer.next_line(line), 0u);
        EXPECT_TRUE(line.empty());
    }
}

// Bands of four rows every two rows overlap; the bottom band repeats the
// last row, so a mark on rows 8 and 9 only is seen by the bands at 6 and 8.
TEST(PixelIterator, BandsClampToTheLastLine)
{
    Image image = fixtures::gray(1, 10, 255);
    image.getRawData()[8 * image.stride()] = 0;
    image.getRawData()[9 * image.stride()] = 0;
    PixelIterator<false> it(image, 4, 2);
    std::vector<int> medians;
    while (!it.exhausted()) {
        medians.push_back(*it);
        ++it;
    }
    // Band 6: rows 6, 7, 8, 9 -> 0, 0, 255, 255 sorted, index 2; band 8:
    // rows 8, 9, 9, 9.
    EXPECT_EQ(medians, (std::vector<int>{255, 255, 255, 255, 0}));
}

TEST(PixelIterator, MedianOfAnEvenBandIsTheUpperMiddle)
{
    Image image = fixtures::rows({0}, 4);
    const int values[] = {210, 10, 200, 20};
    for (int y = 0; y < 4; ++y)
        image.getRawData()[y * image.stride()] = uint8_t(values[y]);
    EXPECT_EQ(*PixelIterator<false>(image, 4, 1), 200);
    EXPECT_EQ(*PixelIterator<false>(image, 3, 1), 200);  // 10, 200, 210
    EXPECT_EQ(*PixelIterator<false>(image, 1, 1), 210);
}

TEST(PixelIterator, AtStandsOnAnyPixel)
{
    Image image = fixtures::gray(8, 6, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            image.getRawData()[y * image.stride() + x] = uint8_t(10 * y + x);
    const PixelIterator<false> rowsIt(image, 1, 1);
    const PixelIterator<true> columnsIt(image, 1, 1);
    EXPECT_EQ(*rowsIt.at(3, 4), 43);
    EXPECT_EQ(*columnsIt.at(3, 4), 43);
    auto moved = rowsIt.at(6, 5);
    ++moved;
    EXPECT_EQ(*moved, 57);
    auto down = columnsIt.at(7, 2);
    ++down;
    EXPECT_EQ(*down, 37);
    // Out of the image, at() stays on the nearest pixel.
    EXPECT_EQ(*rowsIt.at(100, -3), 7);
}

// Pages no scan can read are over at construction: nothing is read at line
// -1 or through a null buffer, and a layout of no known format is reported
// once, not once per pixel.
TEST(PixelIterator, UnreadablePagesAreExhaustedAtOnce)
{
    struct Case {
        const char* why;
        Image image;
        int n, s;
        const char* diagnostic;
    };
    Case cases[] = {
        {"width 0", fixtures::gray(0, 5, 255), 3, 8, ""},
        {"height 0", fixtures::gray(5, 0, 255), 3, 8, ""},
        {"no pixels", Image(), 3, 8, ""},
        {"no lines per band", fixtures::gray(5, 5, 255), 0, 8, "nothing scanned"},
        {"too many lines per band", fixtures::gray(5, 5, 255), Zebrin::kMaxConcurrentLines + 1, 8,
         "nothing scanned"},
        {"no line skip", fixtures::gray(5, 5, 255), 3, 0, "nothing scanned"},
        {"five samples", fixtures::blank(5, 5, 5, 8), 3, 8, "unhandled spp/bps"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        testing::internal::CaptureStderr();
        Tokenizer<false> rowsTokenizer(c.image, c.n, c.s);
        Tokenizer<true> columnsTokenizer(c.image, c.n, c.s);
        token_line_t line{S(1)};
        EXPECT_TRUE(rowsTokenizer.pixels().exhausted());
        EXPECT_TRUE(columnsTokenizer.pixels().exhausted());
        EXPECT_EQ(rowsTokenizer.next_line(line), 0u);
        EXPECT_TRUE(line.empty());
        const std::string err = testing::internal::GetCapturedStderr();
        if (*c.diagnostic) {
            EXPECT_THAT(err, testing::HasSubstr(c.diagnostic));
            EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 2);
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

}  // namespace
