// ImageMagick judges the geometry on an 8-bit gray and an RGB page: pixel for
// pixel for the lossless operations, within a stated tolerance where both
// resample.

#include "GeometryTestSupport.hpp"

#include "TestSupport.hpp"
#include "processing/Crop.hpp"
#include "processing/CropRotate.hpp"
#include "processing/Rotate.hpp"
#include "processing/Scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace geometry;
using testsupport::run;

namespace {

// Both resample bilinearly, ImageMagick in floating point with rounding and
// we in 1/256 steps with truncation: a level or two apart, never more.
constexpr int kResampleTolerance = 2;
// Box averages: ImageMagick rounds where we truncate.
constexpr int kAverageTolerance = 1;

struct Page {
    const char* name;
    const char* ext;
    const char* drawing;  // ImageMagick arguments that draw the page
};

// Smooth gradients with hard-edged shapes, odd sizes on both axes.
const Page kPages[] = {
    {"gray", "pgm",
     "-size 61x47 gradient:gray10-gray90 -fill gray30 -draw 'rectangle 10,8 25,30' "
     "-fill white -draw 'circle 42,24 50,34' -colorspace Gray"},
    {"rgb", "ppm",
     "-size 61x47 gradient:red-blue -fill green -draw 'rectangle 10,8 25,30' "
     "-fill yellow -draw 'circle 42,24 50,34' -type TrueColor"},
};

class Judge
{
public:
    explicit Judge(const Page& page) : page(page), input(dir.file(std::string("page.") + page.ext))
    {
        const auto made = run("convert " + std::string(page.drawing) + " -depth 8 " + testsupport::quoted(input), true);
        if (made.status != 0)
            ADD_FAILURE() << "convert could not draw the page: " << made.output;
    }

    Image ours() const { return readPnm(input); }

    // The page after ImageMagick's `operation`.
    Image theirs(const std::string& operation) const
    {
        const std::string output = dir.file(std::string("out.") + page.ext);
        const auto done = run("convert " + testsupport::quoted(input) + " " + operation + " -depth 8 " + testsupport::quoted(output), true);
        EXPECT_EQ(done.status, 0) << operation << ": " << done.output;
        return readPnm(output);
    }

private:
    testsupport::TempDir dir;
    const Page& page;
    std::string input;
};

// Largest level difference over the pixels `counted` selects.
int largestDifference(const Image& a, const Image& b, const std::function<bool(int, int)>& counted)
{
    int largest = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            if (counted(x, y))
                for (int c = 0; c < a.spp; ++c)
                    largest = std::max(largest, std::abs(level(a, x, y, c) - level(b, x, y, c)));
    return largest;
}

// True when the source point of a turned pixel has a neighbour on every side
// inside the page, where edge handling cannot differ.
bool wellInside(double sx, double sy, const Image& page)
{
    return sx >= 1 && sy >= 1 && sx <= page.w - 2 && sy <= page.h - 2;
}

}  // namespace

TEST(GeometryJudge, LosslessOperationsMatchImageMagickExactly)
{
    const struct {
        const char* theirs;
        std::function<void(Image&)> ours;
    } ops[] = {
        {"-rotate 90", [](Image& i) { rotate(i, 90, Image::iterator(&i, false)); }},
        {"-rotate 180", [](Image& i) { rotate(i, 180, Image::iterator(&i, false)); }},
        {"-rotate 270", [](Image& i) { rotate(i, -90, Image::iterator(&i, false)); }},
        {"-flip", flipY},
        {"-flop", flipX},
        {"-crop 20x15+7+9 +repage", [](Image& i) { crop(i, 7, 9, 20, 15); }},
        {"-crop 30x40+40+20 +repage", [](Image& i) { crop(i, 40, 20, 30, 40); }},  // trimmed at the edges
    };
    for (const auto& page : kPages) {
        Judge judge(page);
        for (const auto& op : ops) {
            SCOPED_TRACE(testing::Message() << page.name << " " << op.theirs);
            Image image = judge.ours();
            ASSERT_GT(image.w, 0);
            op.ours(image);
            std::string why;
            EXPECT_TRUE(samePixels(image, judge.theirs(op.theirs), &why)) << why;
        }
    }
}

TEST(GeometryJudge, FreeAngleTurnsAgreeWithImageMagickWithinTolerance)
{
    for (const auto& page : kPages) {
        const Judge judge(page);
        for (double angle : {7.5, 33.0, -20.0, 135.0}) {
            SCOPED_TRACE(testing::Message() << page.name << " turned " << angle);
            Image image = judge.ours();
            const int cx = image.w / 2, cy = image.h / 2;
            Background black({"gray8", 1, 8}, {0});
            rotate(image, angle, black.it);

            // ImageMagick turns about a point in pixel-edge coordinates: our
            // centre pixel (cx, cy) is its point (cx + 0.5, cy + 0.5).
            char srt[96];
            std::snprintf(srt, sizeof srt, "'%d.5,%d.5 %g'", cx, cy, angle);
            const Image theirs = judge.theirs(std::string("-virtual-pixel Black -interpolate Bilinear -filter Point "
                                                          "-distort SRT ") +
                                              srt);
            ASSERT_EQ(theirs.w, image.w);
            const double r = angle / 180 * 3.141592653589793;
            const auto counted = [&](int x, int y) {
                const double dx = x - cx, dy = y - cy;
                return wellInside(dx * std::cos(r) + dy * std::sin(r) + cx, -dx * std::sin(r) + dy * std::cos(r) + cy,
                                  image);
            };
            EXPECT_LE(largestDifference(image, theirs, counted), kResampleTolerance);
        }
    }
}

// The deskew cut-out: anchored at a source pixel, turned, cut to w x h.
TEST(GeometryJudge, RotatedCutOutsAgreeWithImageMagickWithinTolerance)
{
    for (const auto& page : kPages) {
        const Judge judge(page);
        for (double angle : {3.0, -12.0}) {
            SCOPED_TRACE(testing::Message() << page.name << " cut out at " << angle);
            Image source = judge.ours();
            Background black({"gray8", 1, 8}, {0});
            const int x = 12, y = 9, w = 35, h = 28;
            std::unique_ptr<Image> copy(copy_crop_rotate(source, x, y, w, h, angle, black.it));
            ASSERT_TRUE(copy);

            // Source point (x, y) goes to the result's first pixel; both in
            // pixel-edge coordinates.
            char srt[128];
            std::snprintf(srt, sizeof srt, "'%d.5,%d.5 1 %g 0.5,0.5'", x, y, angle);
            const Image theirs = judge.theirs(std::string("-virtual-pixel Black -interpolate Bilinear -filter Point "
                                                          "-define distort:viewport=") +
                                              std::to_string(w) + "x" + std::to_string(h) +
                                              "+0+0 -distort SRT " + srt + " +repage");
            ASSERT_EQ(theirs.w, w);
            ASSERT_EQ(theirs.h, h);
            const double r = angle / 180 * 3.141592653589793;
            const auto counted = [&](int i, int j) {
                return wellInside(std::cos(r) * i + std::sin(r) * j + x, std::cos(r) * j - i * std::sin(r) + y,
                                  source);
            };
            EXPECT_LE(largestDifference(*copy, theirs, counted), kResampleTolerance);
        }
    }
}

TEST(GeometryJudge, HalvingAveragesLikeImageMagicksScale)
{
    for (const auto& page : kPages) {
        SCOPED_TRACE(page.name);
        Judge judge(page);
        Image image = judge.ours();
        crop(image, 0, 0, 60, 46);  // even sizes: every output pixel averages four
        scale(image, 0.5, 0.5, false);
        Image theirs = judge.theirs("-crop 60x46+0+0 +repage -scale 30x23");
        ASSERT_EQ(theirs.w, 30);
        EXPECT_LE(largestDifference(image, theirs, [](int, int) { return true; }), kAverageTolerance);
    }
}
