// Median and smoothing filters.

#include "FilterImages.hpp"
#include "TestSupport.hpp"

#include "processing/Median.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace filtertest;

namespace {

// Rank n / 2 of the window samples inside the image, by sorting.
std::vector<int> medianBySorting(const std::vector<int>& values, int w, int h, int spp, int r)
{
    std::vector<int> out(values.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                // Each channel is ranked on its own, so the result for a colour pixel can combine
                // samples from different neighbours.
                std::vector<int> window;
                // The window is clipped at the image edges, not padded: at radius 1 a corner
                // collects 2 x 2 = 4 values and an edge pixel 6. The pixel itself is always
                // inside, so the window is never empty.
                for (int wy = std::max(0, y - r); wy <= std::min(h - 1, y + r); ++wy)
                    for (int wx = std::max(0, x - r); wx <= std::min(w - 1, x + r); ++wx)
                        window.push_back(values[(size_t(wy) * w + wx) * spp + c]);
                std::sort(window.begin(), window.end());
                // With an even count this takes the upper of the two middle values: of 4 sorted
                // values index 2, the third smallest.
                out[(size_t(y) * w + x) * spp + c] = window[window.size() / 2];
            }
    return out;
}

}  // namespace

TEST(Median, SelectsTheUpperMiddleInEveryFormat)
{
    // Radius 1 and 2 on images wide and high enough to have inner pixels (the
    // 9- and 25-value networks) and every edge count (4, 6, 9, 12, 15, 16, 20).
    struct Format {
        int spp, bps, max;
    } const formats[] = {{1, 8, 255}, {1, 16, 65535}, {3, 8, 255}, {4, 8, 255}, {3, 16, 65535}, {1, 4, 15}};
    for (const auto& f : formats)
        for (int r : {1, 2}) {
            SCOPED_TRACE("spp " + std::to_string(f.spp) + " bps " + std::to_string(f.bps) + " radius " +
                         std::to_string(r));
            // At radius 2 this size leaves 5 x 3 inner pixels. Nine 4-bit samples fill 36 bits, so
            // the last byte of such a row is only half used.
            const int w = 9, h = 7;
            // The last argument changes with depth and radius (57 and 58 for 8 bits); formats of
            // equal depth share it.
            const auto values = noise(size_t(w) * h * f.spp, f.max, uint32_t(f.bps * 7 + r));
            Image image = makeImage(w, h, f.spp, f.bps, values);
            median(image, unsigned(r));
            // The filter works in place, so the reference is computed from the separate,
            // unfiltered values.
            EXPECT_EQ(samplesOf(image), medianBySorting(values, w, h, f.spp, r));
        }
}

TEST(Median, BilevelWindows)
{
    // Inner pixel: majority of its 3 x 3 window. Corner (0, 0): two white and
    // two black in its 2 x 2 window gives rank 2 of 4, white.
    Image image = makeImage(4, 3, 1, 1,
                            {1, 0, 0, 0,
                             0, 1, 1, 0,
                             1, 1, 0, 0});
    median(image, 1);
    EXPECT_EQ(loadSample(image, 0, 0), 1);
    // Sorted, the window is four 0s and five 1s, so index 4 just reaches a 1; one white less would
    // give black.
    EXPECT_EQ(loadSample(image, 1, 1), 1);  // five white of nine
    // Row 1, column 2 is white itself, but index 4 falls among the six 0s and turns it black.
    EXPECT_EQ(loadSample(image, 1, 2), 0);  // three white of nine
}

TEST(Median, RadiusZeroAndOversizedRadius)
{
    const auto values = noise(5 * 4, 255);
    Image padded = makeImage(5, 4, 1, 8, values, 12);
    // At radius 0 each window is the pixel alone, so the values must stay, yet the image still
    // counts as modified and ends with a rowstride of 0.
    median(padded, 0);
    EXPECT_EQ(padded.rowstride, 0u);
    EXPECT_TRUE(padded.modified);
    EXPECT_EQ(padded.w, 5);
    EXPECT_EQ(samplesOf(padded), values);

    // A window far larger than the image collects the whole image, quickly.
    Image huge = makeImage(5, 4, 1, 8, values);
    // This radius fits 32 unsigned bits but not a signed int, so adding it to a coordinate without
    // clamping first could wrap.
    median(huge, 4000000000u);
    // Radius 4 already spans the 5 columns and 4 rows from any pixel, so the reference gets the
    // same 20 values without overflowing its int coordinates.
    EXPECT_EQ(samplesOf(huge), medianBySorting(values, 5, 4, 1, 4));

    Image single = uniform(1, 1, 3, 8, 42);
    median(single, 1);
    EXPECT_EQ(samplesOf(single), std::vector<int>(3, 42));
}

TEST(Median, InteriorAgreesWithImageMagick)
{
    testsupport::TempDir dir;
    const int w = 40, h = 30;
    const auto values = noise(size_t(w) * h, 255, 99);
    std::string pgm = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    for (int v : values)
        pgm += char(v);
    testsupport::writeFile(dir.file("in.pgm"), pgm);
    const auto r = testsupport::run("convert " + testsupport::quoted(dir.file("in.pgm")) +
                                    " -statistic Median 3x3 -depth 8 " + testsupport::quoted(dir.file("out.pgm")));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string judged = testsupport::readFile(dir.file("out.pgm"));
    ASSERT_GE(judged.size(), size_t(w * h));
    // The pixels are taken from the end of the file, so the length of the header written by
    // ImageMagick doesn't matter. The size check above keeps the subtraction from wrapping below
    // zero.
    const std::string pixels = judged.substr(judged.size() - size_t(w * h));

    Image image = makeImage(w, h, 1, 8, values);
    median(image, 1);
    // The outer ring is skipped: there our window shrinks, while ImageMagick fills it with virtual
    // pixels.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            ASSERT_EQ(loadSample(image, y, x), uint8_t(pixels[size_t(y) * w + x])) << x << "," << y;
}

TEST(Smooth, BlendsTowardsTheNeighbourMean)
{
    struct Case {
        const char* why;
        int bps;
        // The corners are 0 to show that only the four direct neighbours count: (10 + 10 + 10 +
        // 14) / 4 = 11.
        std::vector<int> pixels;  // 3 x 3
        int expected;             // centre
    } const cases[] = {
        {"mean 11, k 8: (10 * 8 + 247 * 11) / 255", 8, {0, 10, 0, 10, 10, 10, 0, 14, 0}, 10},
        {"contrast beyond M / 2 keeps the value", 8, {0, 0, 0, 0, 100, 0, 0, 0, 0}, 100},
        {"flat neighbours pull the centre to their mean", 8, {0, 50, 0, 50, 52, 50, 0, 50, 0}, 50},
        {"16 bits: mean 1001, k 8 of 65535", 16, {0, 1000, 0, 1000, 1000, 1000, 0, 1004, 0}, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(3, 3, 1, c.bps, c.pixels);
        smooth(image, 1);
        auto expected = c.pixels;
        // Index 4 is the centre in reading order; border 1 leaves the other eight pixels as they
        // were.
        expected[4] = c.expected;
        EXPECT_EQ(samplesOf(image), expected);
    }
}

TEST(Smooth, RecursiveInReadingOrder)
{
    // 4 x 3 with row 1 = 40, 46, 44, 40 inside a border of 40. (1, 1): mean
    // 41, k 40: (46 * 40 + 215 * 41) / 255 = 41. (2, 1) then sees that 41 as
    // its left neighbour: mean 40, k 30: (44 * 30 + 225 * 40) / 255 = 40
    // (it would be 41 with the unsmoothed 46).
    Image image = makeImage(4, 3, 1, 8, {40, 40, 40, 40, 40, 46, 44, 40, 40, 40, 40, 40});
    smooth(image, 1);
    EXPECT_EQ(loadSample(image, 1, 1), 41);
    // The weights fit k as twice the summed differences to the four neighbours: 44 against 41, 40,
    // 40 and 40 gives 15, so k is 30.
    EXPECT_EQ(loadSample(image, 1, 2), 40);
}

TEST(Smooth, LeavesWhatItMustNotTouch)
{
    const auto bits = noise(8 * 6, 1, 5);
    Image bilevel = makeImage(8, 6, 1, 1, bits);
    smooth(bilevel, 1);
    EXPECT_EQ(samplesOf(bilevel), bits) << "a bilevel pixel is either flat or high-contrast";

    const auto values = noise(6 * 6, 255, 8);
    // Border 3 leaves 6 - 2 * 3 = 0 columns to smooth, and 1 << 30 no longer fits an int once
    // doubled.
    for (int border : {0, -3, 3, 1 << 30}) {
        SCOPED_TRACE("border " + std::to_string(border));
        Image image = makeImage(6, 6, 1, 8, values);
        smooth(image, border);
        EXPECT_EQ(samplesOf(image), values);
    }

    // Border 2 leaves two rings as they were.
    Image image = makeImage(6, 6, 1, 8, values);
    smooth(image, 2);
    const auto out = samplesOf(image);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // Only columns and rows 2 to 3 lie inside, so four pixels may change.
            const bool ring = x < 2 || x > 3 || y < 2 || y > 3;
            EXPECT_TRUE(!ring || out[size_t(y) * 6 + x] == values[size_t(y) * 6 + x]) << x << "," << y;
        }
}

TEST(Smooth, EveryChannelOfRgba)
{
    std::vector<int> pixels;
    for (int i = 0; i < 9; ++i)
        pixels.insert(pixels.end(), {50, 50, 50, 50});
    pixels[4 * 4 + 0] = 52;  // red of the centre
    pixels[4 * 4 + 3] = 52;  // alpha of the centre
    Image image = makeImage(3, 3, 4, 8, pixels);
    smooth(image, 1);
    // The last argument counts samples along the row, not pixels: column 1 of RGBA starts at
    // sample 4.
    EXPECT_EQ(loadSample(image, 1, 4 + 0), 50);
    EXPECT_EQ(loadSample(image, 1, 4 + 3), 50);
}
