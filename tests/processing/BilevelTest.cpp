// Bilevel conversion and blank-page detection.

#include "FilterImages.hpp"

#include "processing/Bilevel.hpp"
#include "processing/BlankPage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace filtertest;

namespace {

// A gray page of `paper` with a few pixels of other levels at (x, y).
struct Mark {
    int x, y, value;
};

Image grayPage(int w, int h, int paper, const std::vector<Mark>& marks, int bps = 8)
{
    Image page = uniform(w, h, 1, bps, paper);
    for (const auto& m : marks)
        storeSample(page, m.y, m.x, m.value);
    return page;
}

// Tiles of 32 x 32 pixels: a checkerboard of 60 and 110 (a strong edge at
// every pixel, mid-level 85) where `textured` says so, else a flat 90, too
// close to both levels to make an edge where it meets the texture.
template <typename Textured>
Image tiledPage(int tilesX, int tilesY, Textured textured)
{
    const int w = tilesX * 32, h = tilesY * 32;
    std::vector<int> values(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            values[size_t(y) * w + x] = textured(x / 32, y / 32) ? ((x + y) % 2 ? 110 : 60) : 90;
    return makeImage(w, h, 1, 8, values);
}

}  // namespace

TEST(Bilevelize, BilevelPagesStayAsTheyAre)
{
    const auto bits = noise(10 * 3, 1);
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "bilevelize2" : "bilevelize");
        Image image = makeImage(10, 3, 1, 1, bits);
        image.modified = false;
        if (second)
            bilevelize2(image);
        else
            bilevelize(image, 0, 0, 0, 0, 3, 2.1);
        EXPECT_EQ(image.bps, 1);
        EXPECT_FALSE(image.modified);
        EXPECT_EQ(samplesOf(image), bits);
    }
}

TEST(Bilevelize, StretchesBetweenTextAndPaper)
{
    // Paper 230, text 20 (two pixels), a single 5 that does not count as the
    // darkest level: low 20, high 230, factor 310. Paper becomes 254 per
    // channel and 248 as gray, text 0.
    const std::vector<Mark> marks = {{0, 0, 20}, {1, 0, 20}, {39, 39, 5}};
    Image page = grayPage(40, 40, 230, marks);
    bilevelize(page, 0, 0, 0, 0, 0, 2.1);
    EXPECT_EQ(loadSample(page, 20, 20), 248);
    EXPECT_EQ(loadSample(page, 0, 0), 0);
    EXPECT_EQ(loadSample(page, 39, 39), 0);

    // The unsharp mask of radius 3 takes flat paper from 248 to 247.
    Image sharpened = grayPage(40, 40, 230, marks);
    bilevelize(sharpened, 0, 0, 0, 0, 3, 2.1);
    EXPECT_EQ(loadSample(sharpened, 20, 20), 247);

    // Paper of 240 has the luminance 239 (the weighted sum falls just short
    // of 240): low = 239 - 128 = 111, so a level of 113 stretches to 3 and
    // gives gray 2 (with 240 it would give 0).
    Image bright = grayPage(40, 40, 240, {{5, 5, 113}, {6, 5, 113}});
    bilevelize(bright, 0, 0, 0, 0, 0, 2.1);
    EXPECT_EQ(loadSample(bright, 5, 5), 2);

    // A white page stretches to 249 and the mask keeps a flat 249.
    Image white = uniform(20, 20, 1, 8, 255);
    bilevelize(white, 0, 0, 0, 0, 3, 2.1);
    EXPECT_EQ(loadSample(white, 10, 10), 249);
}

TEST(Bilevelize, EveryFormatEndsAsPackedGray)
{
    // A 16-bit page of v * 257 reads as the 8-bit page of v, in histogram and
    // conversion alike; RGBA8 drops its alpha.
    const int w = 9, h = 7;
    for (int spp : {1, 3, 4}) {
        SCOPED_TRACE("spp " + std::to_string(spp));
        const auto values = noise(size_t(w) * h * spp, 255, uint32_t(21 + spp));
        std::vector<int> wide, opaque;
        for (size_t i = 0; i < values.size(); ++i) {
            wide.push_back(values[i] * 257);
            if (spp != 4 || i % 4 != 3)
                opaque.push_back(values[i]);
        }
        Image narrow = makeImage(w, h, spp, 8, values, 40);
        Image reference = spp == 4 ? makeImage(w, h, 3, 8, opaque) : makeImage(w, h, spp, 16, wide);
        bilevelize(narrow, 0, 0, 0, 0, 3, 2.1);
        bilevelize(reference, 0, 0, 0, 0, 3, 2.1);
        for (const Image* image : {&narrow, &reference}) {
            EXPECT_EQ(image->spp, 1);
            EXPECT_EQ(image->bps, 8);
            EXPECT_EQ(image->rowstride, 0u);
            EXPECT_TRUE(image->modified);
        }
        EXPECT_EQ(samplesOf(reference), samplesOf(narrow));
    }
}

TEST(Bilevelize, DegenerateArguments)
{
    const auto values = noise(8 * 8, 255, 3);
    {
        SCOPED_TRACE("an empty level range leaves the page alone");
        Image page = makeImage(8, 8, 3, 8, std::vector<int>(8 * 8 * 3, 90));
        page.modified = false;
        bilevelize(page, 100, 100, 0, 0, 3, 2.1);
        EXPECT_EQ(page.spp, 3);
        EXPECT_FALSE(page.modified);
    }
    {
        SCOPED_TRACE("sigma 0 sharpens nothing");
        Image plain = makeImage(8, 8, 1, 8, values);
        Image zero = makeImage(8, 8, 1, 8, values);
        bilevelize(plain, 0, 0, 0, 0, 0, 2.1);
        bilevelize(zero, 0, 0, 0, 0, 1, 0.0);
        EXPECT_EQ(samplesOf(zero), samplesOf(plain));
    }
    {
        SCOPED_TRACE("a huge radius weighs what a radius past the Gaussian's reach weighs, at once");
        Image reach = makeImage(8, 8, 1, 8, values);
        Image huge = makeImage(8, 8, 1, 8, values);
        bilevelize(reach, 0, 0, 0, 0, 100, 2.1);
        bilevelize(huge, 0, 0, 0, 0, 2000000000, 2.1);
        EXPECT_EQ(samplesOf(huge), samplesOf(reach));
    }
}

TEST(Bilevelize2, UniformPagesTakeTheDefaultThreshold)
{
    struct Case {
        int w, h, value, expected;
    } const cases[] = {
        {70, 40, 100, 0}, {70, 40, 200, 255}, {70, 40, 128, 0}, {70, 40, 129, 255},
        {5, 2, 100, 0},  // fewer than 3 rows: no edge samples at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " of " + std::to_string(c.value));
        Image page = uniform(c.w, c.h, 1, 8, c.value);
        bilevelize2(page);
        EXPECT_EQ(samplesOf(page), std::vector<int>(size_t(c.w) * c.h, c.expected));
    }
}

TEST(Bilevelize2, StepMarksTheDarkSide)
{
    // 200 then 50 inside every row: the first 50 is marked by the pair test,
    // and the edge samples (200 + 50) / 2 = 125 make every 50 black.
    std::vector<int> values;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            values.push_back(x < 6 ? 200 : 50);
    Image page = makeImage(12, 6, 1, 8, values);
    bilevelize2(page);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(loadSample(page, y, x), x < 6 ? 255 : 0) << x << "," << y;
}

TEST(Bilevelize2, TilesLearnFromEdgesAndBorrowFromNeighbours)
{
    {
        SCOPED_TRACE("a textured tile learns 92; a lone empty tile below keeps 128");
        // One column of tiles: no neighbour search. The top tile's texture
        // stops two rows short of the tile border so that no edge reaches
        // the bottom tile.
        std::vector<int> values;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 32; ++x)
                values.push_back(y < 30 && x % 8 < 4 ? 60 : 124);
        Image page = makeImage(32, 64, 1, 8, values);
        bilevelize2(page);
        EXPECT_EQ(loadSample(page, 10, 5), 255) << "124 above the learnt 92";
        EXPECT_EQ(loadSample(page, 10, 1), 0);
        EXPECT_EQ(loadSample(page, 50, 5), 0) << "124 below the default 128";
    }
    {
        SCOPED_TRACE("an empty tile borrows its neighbour's threshold");
        std::vector<int> values;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                values.push_back(x < 32 && x % 8 < 4 ? 60 : 124);
        Image page = makeImage(64, 32, 1, 8, values);
        bilevelize2(page);
        for (int x = 32; x < 64; ++x)
            EXPECT_EQ(loadSample(page, 16, x), 255) << x;
    }
}

TEST(Bilevelize2, LargeBlankAreaDoesNotWrapTheSampleCount)
{
    // A blank diamond of radius 8 tiles inside a texture: the centre tile
    // finds nothing until ring 9, where 36 textured tiles hand over some
    // 73000 samples of 85. Counted in 16 bits that wraps, the threshold
    // grows past the blank 90 and the centre turns black.
    Image page = tiledPage(19, 19, [](int tx, int ty) { return std::abs(tx - 9) + std::abs(ty - 9) > 8; });
    bilevelize2(page);
    for (int y = 9 * 32; y < 10 * 32; ++y)
        for (int x = 9 * 32; x < 10 * 32; ++x)
            ASSERT_EQ(loadSample(page, y, x), 255) << x << "," << y;
}

// A page a thousand tiles wide and two high, blank but for a mark at its
// left end: every blank tile borrows from the mark's tiles, hundreds of
// rings away. The rings between hold no tile and are passed over, so the
// page takes time in proportion to its pixels (walked ring by ring, a page
// of 524345 x 46 pixels took minutes).
TEST(Bilevelize2, AVeryWidePageTakesTimeInProportionToItsPixels)
{
    const int w = 60000, h = 46;
    Image page = uniform(w, h, 1, 8, 230);
    for (int y = 10; y < 30; ++y)
        for (int x = 100; x < 400; ++x)
            page.getRawData()[size_t(y) * page.stride() + size_t(x)] = 20;
    page.setRawData();
    const auto started = std::chrono::steady_clock::now();
    bilevelize2(page);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // The mark's edges teach a threshold of 125 to every tile: the mark
    // is black, the paper white.
    EXPECT_EQ(loadSample(page, 20, 200), 0);
    EXPECT_EQ(loadSample(page, 20, 50), 255);
    EXPECT_EQ(loadSample(page, 40, 59999), 255);
}

TEST(DetectEmptyPage, CountsBlackInsideTheMargins)
{
    struct Case {
        const char* why;
        int w, h;
        std::vector<Mark> black;  // cleared bits on a white 1-bit page
        double percent;
        int mx, my;
        int count;
        bool blank;
    } const cases[] = {
        {"white page is blank for any positive share", 64, 20, {}, 0.0001, 0, 0, 0, true},
        {"share 0 never reports blank", 64, 20, {}, 0.0, 0, 0, 0, false},
        {"negative share never reports blank", 64, 20, {}, -1.0, 0, 0, 0, false},
        {"10 pixels of 1000 x 1000 are 0.001 %", 1000, 1000,
         {{500, 1, 0}, {501, 1, 0}, {502, 1, 0}, {503, 1, 0}, {504, 1, 0},
          {500, 2, 0}, {501, 2, 0}, {502, 2, 0}, {503, 2, 0}, {504, 2, 0}},
         0.002, 40, 0, 10, true},
        {"the same page at 0.0005 % is not blank", 1000, 1000,
         {{500, 1, 0}, {501, 1, 0}, {502, 1, 0}, {503, 1, 0}, {504, 1, 0},
          {500, 2, 0}, {501, 2, 0}, {502, 2, 0}, {503, 2, 0}, {504, 2, 0}},
         0.0005, 40, 0, 10, false},
        {"mx 13 drops one byte on each side", 64, 20, {{0, 5, 0}, {7, 5, 0}, {63, 5, 0}, {8, 5, 0}}, 1.0, 13, 0, 1,
         true},
        {"mx 7 drops nothing", 64, 20, {{0, 5, 0}, {7, 5, 0}, {63, 5, 0}, {8, 5, 0}}, 1.0, 7, 0, 4, true},
        {"margin rows are not counted", 64, 20, {{10, 0, 0}, {10, 1, 0}, {10, 18, 0}, {10, 19, 0}}, 0.1, 0, 2, 0,
         true},
        {"2 my >= h leaves no rows", 64, 20, {{10, 10, 0}}, 0.0001, 0, 10, 0, true},
        {"negative margins count as 0", 64, 20, {{0, 0, 0}}, 1.0, -9, -3, 1, true},
        {"padding bits of a partial last byte are not black", 10, 4, {}, 0.0001, 0, 0, 0, true},
        {"a share equal to p in double is above it in single precision", 40, 25, {{3, 3, 0}}, 0.1, 0, 0, 1, false},
        {"and below a slightly larger p", 40, 25, {{3, 3, 0}}, 0.1001, 0, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image page = grayPage(c.w, c.h, 1, c.black, 1);
        int count = -1;
        EXPECT_EQ(detect_empty_page(page, c.percent, c.mx, c.my, &count), c.blank);
        EXPECT_EQ(count, c.count);
    }
}

TEST(DetectEmptyPage, DeeperPagesAreReducedOnACopy)
{
    {
        SCOPED_TRACE("8-bit page: a 10 x 10 black square on white");
        std::vector<Mark> square;
        for (int y = 40; y < 50; ++y)
            for (int x = 40; x < 50; ++x)
                square.push_back({x, y, 0});
        Image page = grayPage(100, 100, 255, square);
        const auto before = samplesOf(page);
        int count = 0;
        EXPECT_FALSE(detect_empty_page(page, 0.5, 0, 0, &count));
        EXPECT_GE(count, 100);
        EXPECT_LE(count, 144);
        EXPECT_TRUE(detect_empty_page(page, 2.0, 0, 0, nullptr));
        EXPECT_EQ(page.bps, 8);
        EXPECT_EQ(samplesOf(page), before) << "the caller's page is not changed";
    }
    {
        SCOPED_TRACE("2-bit page: threshold 127 between levels 1 (85) and 2 (170)");
        Image page = grayPage(16, 4, 3, {{0, 0, 1}, {1, 0, 1}, {2, 0, 2}}, 2);
        int count = 0;
        detect_empty_page(page, 1.0, 0, 0, &count);
        EXPECT_EQ(count, 2);
    }
    {
        SCOPED_TRACE("no pixels: never blank");
        Image empty;
        empty.spp = 1, empty.bps = 8;
        int count = -1;
        EXPECT_FALSE(detect_empty_page(empty, 100.0, 0, 0, &count));
        EXPECT_EQ(count, 0);
    }
}
