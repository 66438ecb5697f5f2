// Area averaging, bilinear resampling and the choice between them.

#include "GeometryTestSupport.hpp"

#include "processing/Scale.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace geometry;

namespace {

Image grayRows(const std::vector<std::vector<int>>& rows)
{
    return makeImage(kGray8, int(rows[0].size()), int(rows.size()),
                     [&](int x, int y, int) { return rows[size_t(y)][size_t(x)]; });
}

std::vector<int> row(const Image& image, int y, int c = 0)
{
    std::vector<int> out;
    for (int x = 0; x < image.w; ++x)
        out.push_back(level(image, x, y, c));
    return out;
}

using Scaler = std::function<void(Image&, double, double, bool)>;

}  // namespace

TEST(Scale, GoldenValues)
{
    {
        SCOPED_TRACE("box: 0, 10, 20, 31 halved gives 5 and 25 (51 / 2 truncated)");
        Image image = grayRows({{0, 10, 20, 31}});
        box_scale(image, 0.5, 1, false);
        EXPECT_EQ(row(image, 0), (std::vector<int>{5, 25}));
    }
    {
        SCOPED_TRACE("box: one set and one clear 1-bit pixel average 127: clear");
        Image image = makeImage({"gray1", 1, 1}, 2, 1, [](int x, int, int) { return x; });
        box_scale(image, 0.5, 1, false);
        ASSERT_EQ(image.w, 1);
        EXPECT_EQ(level(image, 0, 0), 0);
    }
    {
        SCOPED_TRACE("bilinear: 2 x 2 of 0, 255 by 1.5 gives rows of 0, 127, 255");
        Image image = grayRows({{0, 255}, {0, 255}});
        bilinear_scale(image, 1.5, 1.5, false);
        ASSERT_EQ(image.h, 3);
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(row(image, y), (std::vector<int>{0, 127, 255})) << "row " << y;
    }
}

TEST(Scale, ReductionsUpToHalfAverageAndMilderOnesInterpolate)
{
    // Box averaging of 0, 10, 20, 31 halved gives 5, 25; bilinear sampling
    // takes the first and last pixels, 0 and 31.
    const struct {
        double sx;
        std::vector<int> expected;
    } cases[] = {{0.5, {5, 25}}, {0.51, {0, 31}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sx);
        Image image = grayRows({{0, 10, 20, 31}});
        scale(image, c.sx, 1, false);
        EXPECT_EQ(row(image, 0), c.expected);
    }
}

// A strong horizontal reduction with a vertical enlargement once sent area
// averaging destination rows that no source row fed (a division by zero).
TEST(Scale, AFactorAboveOneNeverReachesAreaAveraging)
{
    Image image = grayRows({{0, 10, 20, 31}, {100, 100, 100, 100}});
    scale(image, 0.5, 2, false);
    ASSERT_EQ(image.w, 2);
    ASSERT_EQ(image.h, 4);
    EXPECT_EQ(row(image, 0), (std::vector<int>{0, 31}));
    EXPECT_EQ(row(image, 3), (std::vector<int>{100, 100}));

    // Called directly, area averaging repeats the nearest source row.
    Image direct = grayRows({{0, 10, 20, 31}, {100, 100, 100, 100}});
    box_scale(direct, 0.5, 2, false);
    ASSERT_EQ(direct.h, 4);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(row(direct, y), y < 2 ? (std::vector<int>{5, 25}) : (std::vector<int>{100, 100})) << y;
}

TEST(Scale, ANewSizeOfOneSamplesTheCentre)
{
    Image image = grayRows({{0, 0, 0}, {0, 90, 0}, {0, 0, 0}});
    bilinear_scale(image, 1, 1, true);
    ASSERT_EQ(image.w, 1);
    ASSERT_EQ(image.h, 1);
    EXPECT_EQ(level(image, 0, 0), 90);

    Image pair = grayRows({{0, 200}});
    bilinear_scale(pair, 1, 1, true);
    EXPECT_EQ(level(pair, 0, 0), 100);  // halfway between the two
}

// A uniform picture stays uniform at every size, in every format and both
// algorithms: channels, sub-byte packing and 64-bit sums all take part.
TEST(Scale, UniformPicturesKeepTheirColourInEveryFormat)
{
    const struct {
        const char* name;
        Scaler apply;
        double sx, sy;
        bool fixed;
    } ops[] = {
        {"box 0.3 x 0.5", box_scale, 0.3, 0.5, false},
        {"bilinear 2.5 x 0.7", bilinear_scale, 2.5, 0.7, false},
        {"bilinear to 5 x 40", bilinear_scale, 5, 40, true},
        {"box to 4 x 3", box_scale, 4, 3, true},
    };
    for (const auto& format : kFormats)
        for (const auto& op : ops) {
            SCOPED_TRACE(testing::Message() << op.name << " of " << format.name);
            const auto colour = [](int, int, int c) { return 0xFFFF - 0x5A5A * c; };
            Image image = makeImage(format, 23, 17, colour, 3);
            image.setRawData();
            scale(image, 1, 1, false);  // no work at all
            op.apply(image, op.sx, op.sy, op.fixed);
            const int w = op.fixed ? int(op.sx) : int(23 * op.sx);
            const int h = op.fixed ? int(op.sy) : int(17 * op.sy);
            ASSERT_EQ(image.w, w);
            ASSERT_EQ(image.h, h);
            EXPECT_EQ(image.rowstride, 0u);
            const Image expected = makeImage(format, w, h, colour);
            std::string why;
            EXPECT_TRUE(samePixels(image, expected, &why)) << why;
        }
}

// 16-bit sums of many white pixels: 65535 x the area overflows 32 bits long
// before the page is large.
TEST(Scale, SixteenBitAveragesOfLargeAreasStayExact)
{
    Image image = makeImage({"gray16", 1, 16}, 300, 300, [](int x, int, int) { return x < 150 ? 65535 : 65534; });
    box_scale(image, 2, 1, true);
    EXPECT_EQ(row(image, 0), (std::vector<int>{65535, 65534}));
}

// 8-bit sums overflow 32 bits (unsigned) once 16.8 million white pixels meet
// in one average: a 4200 x 4100 page reduced to one pixel.
TEST(Scale, EightBitAveragesOfWholePagesStayExact)
{
    Image image;
    image.spp = 1, image.bps = 8;
    image.resize(4200, 4100);
    std::memset(image.getRawData(), 255, size_t(image.stride()) * size_t(image.h));
    image.getRawData()[0] = 0;  // one dark pixel: the true average is 254.99996, truncated 254
    box_scale(image, 1, 1, true);
    ASSERT_EQ(image.w, 1);
    EXPECT_EQ(row(image, 0), std::vector<int>{254});
}

TEST(Scale, ResolutionFollowsTheSize)
{
    Image image = makeImage(kGray8, 1000, 10, pattern);
    image.setResolution(300, 300);
    image.meta_modified = false;
    scale(image, 500, 10, true);
    EXPECT_EQ(image.xres, 150);
    EXPECT_EQ(image.yres, 300);
    EXPECT_TRUE(image.meta_modified);

    Image none = makeImage(kGray8, 1000, 10, pattern);
    scale(none, 0.5, 0.5, false);
    EXPECT_EQ(none.xres, 0);
    EXPECT_FALSE(none.meta_modified);
}

TEST(Scale, IdentityLeavesTheImageButAFixedSizeResamples)
{
    Image image = makeImage(kGray8, 6, 4, pattern);
    auto* codec = new RecordingCodec(&image, false);
    image.setCodec(codec);
    scale(image, 1, 1, false);
    EXPECT_FALSE(image.modified);
    EXPECT_TRUE(codec->offers.empty());

    scale(image, 6, 4, true);
    EXPECT_TRUE(image.modified);
    EXPECT_EQ(codec->offers, std::vector<std::string>{"scale"});
    EXPECT_TRUE(samePixels(image, makeImage(kGray8, 6, 4, pattern)));
}

TEST(Scale, TheAttachedCodecIsOfferedTheWorkFirst)
{
    Image image = makeImage(kGray8, 6, 4, pattern);
    auto* codec = new RecordingCodec(&image, true);
    image.setCodec(codec);
    scale(image, 0.25, 0.25, false);
    EXPECT_EQ(codec->offers, std::vector<std::string>{"scale"});
    EXPECT_EQ(image.w, 6);  // the codec did the work

    image.setRawData();  // changed pixels: the codec's data is stale
    scale(image, 0.5, 0.5, false);
    EXPECT_EQ(codec->offers.size(), 1u);
    EXPECT_EQ(image.w, 3);
}

TEST(Scale, DegenerateSizes)
{
    {
        SCOPED_TRACE("a factor that makes the width 0 leaves no pixels across");
        Image image = makeImage(kGray8, 1000, 4, pattern);
        scale(image, 0.0004, 1, false);
        EXPECT_EQ(image.w, 0);
        EXPECT_EQ(image.h, 4);
    }
    {
        SCOPED_TRACE("an image without pixels scaled to a fixed size is black");
        Image image;
        image.spp = 3, image.bps = 8;
        bilinear_scale(image, 3, 2, true);
        ASSERT_EQ(image.w, 3);
        EXPECT_EQ(level(image, 2, 1, 2), 0);
    }
    const struct {
        const char* why;
        double sx, sy;
        bool fixed;
    } bad[] = {
        {"negative factor", -2, 1, false},
        {"not a number", std::nan(""), 1, false},
        {"not a number, vertical", 0.25, std::nan(""), false},
        {"beyond the int range", 1e12, 1, true},
        {"infinite", INFINITY, 1, false},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(kGray8, 8, 4, pattern);
        testing::internal::CaptureStderr();
        scale(image, c.sx, c.sy, c.fixed);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("scale: bad size"));
        EXPECT_EQ(image.w, 8);
        EXPECT_FALSE(image.modified);
    }
}

// A factor that asks for more pixels than a page may hold is refused before
// anything is allocated, by both resamplers.
TEST(Scale, SizesBeyondThePixelLimitAreRefused)
{
    const struct {
        const char* why;
        double sx, sy;
        bool fixed;
    } large[] = {
        {"a factor of a million", 1e6, 1e6, false},
        {"a fixed size of 2^20 by 2^20", 1048576, 1048576, true},
    };
    for (const auto& c : large) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(kGray8, 20, 10, pattern);
        testing::internal::CaptureStderr();
        scale(image, c.sx, c.sy, c.fixed);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("exceeds the limit of"));
        EXPECT_EQ(image.w, 20);
        EXPECT_EQ(image.h, 10);
    }
}
