// Floyd–Steinberg error diffusion.

#include "FilterImages.hpp"

#include "processing/Dither.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace filtertest;

// Small images with chosen samples go through FloydSteinberg(), which dithers in place, and
// samplesOf() reads them back for comparison. The tests pin down which output levels a number of
// shades gives, how the error travels between pixels and rows, and what has to stay untouched:
// samples already on a level, alpha, and the whole image when fewer than two shades are asked for.
// Each image is built afresh before its call because the dithering overwrites it.
TEST(FloydSteinberg, LevelsFollowTheMixedPrecisionStep)
{
    struct Case {
        int bps, shades;
        std::set<int> levels;
    } const cases[] = {
        {8, 2, {0, 255}},
        {8, 3, {0, 127, 255}},  // not 128: the step factor is single precision
        {8, 4, {0, 85, 170, 255}},
        {8, 5, {0, 64, 127, 191, 255}},
        {8, 16, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
        {16, 2, {0, 65535}},
        {16, 3, {0, 32768, 65535}},
        {16, 4, {0, 21845, 43690, 65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bps) + " bits, " + std::to_string(c.shades) + " shades");
        // A ramp over the whole range, four rows high.
        const int w = 512, h = 4, max = c.bps == 8 ? 255 : 65535;
        // Dividing by w - 1 = 511 makes the last column reach max exactly, so both end levels must
        // turn up. The 16-bit ramp climbs by about 128 per pixel, the 8-bit one by about half a
        // level.
        std::vector<int> ramp;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ramp.push_back(int(int64_t(x) * max / (w - 1)));
        Image image = makeImage(w, h, 1, c.bps, ramp);
        FloydSteinberg(image, c.shades);
        const auto out = samplesOf(image);
        // Comparing sets fails on a stray level as well as on one that is never reached.
        EXPECT_EQ(std::set<int>(out.begin(), out.end()), c.levels);
    }
}

TEST(FloydSteinberg, ValuesAlreadyOnALevelStay)
{
    // Either the shades cover every value of the bit depth or the samples sit at one end of the
    // range, so the error is zero and nothing spreads.
    struct Case {
        const char* why;
        int bps, max, shades;
        std::vector<int> values;  // 8 x 4
    } const cases[] = {
        {"black", 8, 255, 2, std::vector<int>(32, 0)},
        {"white", 8, 255, 2, std::vector<int>(32, 255)},
        {"bilevel with 2 shades", 1, 1, 2, noise(32, 1, 3)},
        {"2-bit gray with 4 shades", 2, 3, 4, noise(32, 3, 4)},
        {"4-bit gray with 16 shades", 4, 15, 16, noise(32, 15, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(8, 4, 1, c.bps, c.values);
        FloydSteinberg(image, c.shades);
        EXPECT_EQ(samplesOf(image), c.values);
        EXPECT_TRUE(image.modified);
    }
}

TEST(FloydSteinberg, DiffusesAlongSerpentineRows)
{
    // In the first case the top left 128 becomes 255 and passes 7/16 of its limited error of -63
    // to the right: 128 - 27.56 = 100.44 becomes 0. In the one-column case just the 5/16 share
    // lands inside the image, and 150 - 19.69 = 130.31 still becomes 255.
    struct Case {
        const char* why;
        int w, h;
        std::vector<int> in, out;
    } const cases[] = {
        // Row 0 leaves 15.75 below (1, 1) and -7.875 below (0, 1). Right to
        // left, (1, 1) = 115.75 becomes 0 and hands 7/16 of its limited
        // error (63) on to (0, 1): 134.69 becomes 255. Left to right would
        // give 0, 255.
        {"second row runs right to left", 2, 2, {128, 128, 115, 100}, {255, 0, 255, 0}},
        // The error of 128 -> 255 is -127, limited to -63 before it spreads:
        // 160 - 27.56 stays above the middle (with -127 it would be 104).
        {"error limited before diffusion", 2, 1, {128, 160}, {255, 255}},
        {"one column diffuses only downwards", 1, 2, {128, 150}, {255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(c.w, c.h, 1, 8, c.in);
        FloydSteinberg(image, 2);
        EXPECT_EQ(samplesOf(image), c.out);
    }
}

TEST(FloydSteinberg, PackedRowsRunRightToLeftAtTheirOwnBits)
{
    // A packed image must dither exactly like the 8-bit image of the same
    // values (v * 85 or v * 17): rows 11 pixels wide cross byte boundaries
    // in both directions.
    for (int bps : {2, 4}) {
        SCOPED_TRACE(std::to_string(bps) + " bits");
        const int w = 11, h = 5, max = (1 << bps) - 1, scale = 255 / max;
        const auto values = noise(size_t(w) * h, max, uint32_t(bps));
        std::vector<int> wide;
        for (int v : values)
            wide.push_back(v * scale);
        Image packed = makeImage(w, h, 1, bps, values);
        Image reference = makeImage(w, h, 1, 8, wide);
        FloydSteinberg(packed, 2);
        FloydSteinberg(reference, 2);
        std::vector<int> expected;
        // With two shades the reference holds 0 and 255, and the shift turns 255 into the packed
        // maximum: 255 >> 6 = 3, 255 >> 4 = 15.
        for (int v : samplesOf(reference))
            expected.push_back(v >> (8 - bps));
        EXPECT_EQ(samplesOf(packed), expected);
    }
}

TEST(FloydSteinberg, ColourChannelsAreIndependentAndAlphaStays)
{
    Image red = uniform(6, 3, 3, 8, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            storeSample(red, y, 3 * x, 255);
    const auto before = samplesOf(red);
    FloydSteinberg(red, 2);
    EXPECT_EQ(samplesOf(red), before);

    std::vector<int> rgba;
    // 77 is neither 0 nor 255, so alpha would visibly change if it were dithered along with the
    // colours.
    for (int i = 0; i < 6; ++i)
        rgba.insert(rgba.end(), {200, 30, 128, 77});
    Image image = makeImage(6, 1, 4, 8, rgba);
    FloydSteinberg(image, 2);
    const auto out = samplesOf(image);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(out[4 * x + 3], 77) << "alpha is not a tone";
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(out[4 * x + c] == 0 || out[4 * x + c] == 255);
    }
}

TEST(FloydSteinberg, FewerThanTwoShadesChangeNothing)
{
    const auto values = noise(12, 255);
    for (int shades : {1, 0, -5}) {
        SCOPED_TRACE(shades);
        Image image = makeImage(4, 3, 1, 8, values);
        // Cleared after the image is built, so the check below sees what FloydSteinberg() itself
        // does to the flag.
        image.modified = false;
        FloydSteinberg(image, shades);
        EXPECT_EQ(samplesOf(image), values);
        EXPECT_FALSE(image.modified);
    }
}
