// The apply step: the three paths and their thresholds, back sides, invalid
// sizes, and the background where the cut-out leaves the scan.

#include "deskew/Deskew.hpp"

#include "SyntheticScan.hpp"
#include "image/ImageIterator.hpp"
#include "processing/CropRotate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using namespace synthetic;

namespace {

// Converts degrees to radians when the tests work out the shear's start column for themselves.
constexpr double kPi = 3.141592653589793;

// The channels use different factors, so swapped channels, a shifted column or a shifted row
// change the values. The remainder keeps each value within 0 to 255.
Image pattern(const Format& f, int w, int h)
{
    return makeImage(f, w, h, [](int x, int y) {
        return std::array<int, 3>{(x * 7 + y * 3) % 256, (x * 5 + y * 11) % 256, (x + y * 13) % 256};
    });
}

// Size and layout are compared first, so the loops never read beyond the smaller image. Samples
// are fetched by coordinate, which means that differing row strides do not count as a difference;
// resolution is not compared either.
bool samePixels(const Image& a, const Image& b)
{
    if (a.w != b.w || a.h != b.h || a.spp != b.spp || a.bps != b.bps)
        return false;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            for (int c = 0; c < a.spp; ++c)
                if (sample(a, x, y, c) != sample(b, x, y, c))
                    return false;
    return true;
}

// The background the apply step is meant to use: full-scale white.
Image::iterator white(Image& image)
{
    Image::iterator it(&image, false);
    // Formats of fewer than 8 bits also get 255 here, not their own largest sample value.
    const int v = image.bps == 16 ? 65535 : 255;
    it.value[0] = it.value[1] = it.value[2] = v;
    it.value[3] = 255;
    return it;
}

}  // namespace

TEST(DeskewApply, ThresholdsChooseCutShearOrRotation)
{
    Image source = pattern(format("gray8"), 120, 90);
    // The fields are x, y, width, height, the back side's x and y, and the angle. The rectangle
    // lies inside the 120 x 90 scan, ending at column 80 and row 58, so the plain copy below stays
    // within the source.
    const deskew_rect base{10, 8, 70, 50, 0, 0, 0};
    enum Path { Cut, Shear, Rotate };
    // Both limits belong to the gentler path: 0.05 still cuts and 0.1 still shears. As a double,
    // 0.05f is 0.05000000075, so comparing it with the double 0.05 would choose the shear; the
    // rows require a comparison in float precision. NaN ends in the rotation because every ordered
    // comparison with it is false.
    const struct {
        float angle;
        Path path;
    } rows[] = {
        {0.0f, Cut},        {0.05f, Cut},       {-0.05f, Cut},         {0.0500001f, Shear},
        {-0.0500001f, Shear}, {0.1f, Shear},    {-0.1f, Shear},        {0.1000001f, Rotate},
        {-0.1000001f, Rotate}, {2.5f, Rotate},  {std::numeric_limits<float>::quiet_NaN(), Rotate},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.angle);
        deskew_rect rect = base;
        rect.angle = row.angle;
        std::unique_ptr<Image> result(deskewApply(source, rect, false));
        ASSERT_TRUE(result);
        std::unique_ptr<Image> expected;
        // Widened once and used for both the tangent and the call, so that the expected image is
        // computed from exactly the float's value.
        const double angle = row.angle;
        switch (row.path) {
        case Cut:
            expected = std::make_unique<Image>();
            // The layout has to be set before resize, which needs it to work out the size of the
            // buffer.
            expected->copyMeta(source);
            expected->resize(rect.width, rect.height, 0);
            // One byte per pixel in gray8, so x and width serve directly as byte counts. The
            // result has packed rows, whereas the source is stepped by its own stride.
            for (int y = 0; y < rect.height; ++y)
                std::memcpy(expected->getRawData() + y * rect.width,
                            source.getRawData() + (y + rect.y) * source.stride() + rect.x, size_t(rect.width));
            break;
        case Shear: {
            const double t = std::tan(angle / 180 * kPi);
            // Only a positive tangent moves the start column, by the source height times the
            // tangent, truncated. For 90 rows at 0.1 degrees that is int(0.157), which is 0.
            const int shift = t > 0 ? int(source.h * std::fabs(t)) : 0;
            expected.reset(copy_crop_shear(source, rect.x + shift, rect.y, 70, 50, angle, 0.0, white(source)));
            break;
        }
        case Rotate: expected.reset(copy_crop_rotate(source, rect.x, rect.y, 70, 50, angle, white(source))); break;
        }
        EXPECT_TRUE(samePixels(*result, *expected));
    }
}

TEST(DeskewApply, BackSideUsesItsOwnCornerAndTheNegatedAngle)
{
    Image source = pattern(format("rgb8"), 400, 300);
    // 0.07 degrees: the front shears with a positive tangent and moves its
    // start column by (int)(source height * tan); the back shears by -0.07
    // and moves nothing.
    const deskew_rect rect{30, 20, 100, 80, 50, 40, 0.07f};
    std::unique_ptr<Image> front(deskewApply(source, rect, false));
    std::unique_ptr<Image> back(deskewApply(source, rect, true));
    // Uses double(0.07f), not 0.07, because the record stores a float and the two differ slightly.
    const double t = std::tan(double(0.07f) / 180 * kPi);
    std::unique_ptr<Image> frontExpected(
        copy_crop_shear(source, 30 + int(300 * t), 20, 100, 80, double(0.07f), 0.0, white(source)));
    std::unique_ptr<Image> backExpected(copy_crop_shear(source, 50, 40, 100, 80, -double(0.07f), 0.0, white(source)));
    EXPECT_TRUE(samePixels(*front, *frontExpected));
    EXPECT_TRUE(samePixels(*back, *backExpected));

    // Straight: the back is the plain cut at (x_back, y_back).
    std::unique_ptr<Image> straight(deskewApply(source, deskew_rect{0, 0, 10, 10, 7, 9, 0}, true));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(sample(*straight, 0, 0, c), sample(source, 7, 9, c));
}

TEST(DeskewApply, InvalidSizeReportsAndCopiesTheScan)
{
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        Image source = pattern(f, 33, 17);
        // The two resolutions differ, so exchanging them in the copy would be noticed.
        source.setResolution(150, 300);
        testing::internal::CaptureStderr();
        // The angle of 1 degree would normally rotate; the size is checked first, and the whole
        // scan comes back, not a part starting at (1, 2).
        std::unique_ptr<Image> result(deskewApply(source, deskew_rect{1, 2, 0, 20, 0, 0, 1.0f}, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "deskew: invalid size: 0 20\n");
        ASSERT_TRUE(result);
        EXPECT_TRUE(samePixels(*result, source));
        EXPECT_EQ(result->xres, 150);
        EXPECT_EQ(result->yres, 300);
    }
    // Only one capture of stderr may be active at a time, so the loop must have collected its last
    // one before this begins. A negative height is rejected like a zero width, and both values are
    // printed.
    testing::internal::CaptureStderr();
    Image source = pattern(format("gray8"), 5, 5);
    std::unique_ptr<Image> result(deskewApply(source, deskew_rect{0, 0, 4, -3, 0, 0, 0}, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "deskew: invalid size: 4 -3\n");
}

TEST(DeskewApply, UncoveredPixelsAreFullScaleWhite)
{
    // Every path, every format: the parts of the cut-out beyond the scan are
    // white at the format's full scale (65535 for 16 bits), opaque for RGBA.
    for (const Format& f : kFormats) {
        // One angle for each path: cut, shear and rotation.
        for (const float angle : {0.0f, 0.08f, 3.0f}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(angle));
            Image source = makeImage(f, 40, 30, [](int, int) { return std::array<int, 3>{0, 0, 0}; });
            // The cut-out starts 20 pixels left of and above the 40 x 30 scan and is 40 larger in
            // both directions, which leaves a margin of 20 pixels on every side.
            std::unique_ptr<Image> result(deskewApply(source, deskew_rect{-20, -20, 80, 70, 0, 0, angle}, false));
            ASSERT_TRUE(result);
            ASSERT_EQ(result->w, 80);
            ASSERT_EQ(result->h, 70);
            // For example 255 for 8 bits and 65535 for 16. The loop below includes the fourth
            // channel of RGBA, so it checks opacity too.
            const int full = (1 << f.bps) - 1;
            for (int c = 0; c < f.spp; ++c) {
                EXPECT_EQ(sample(*result, 0, 0, c), full);
                EXPECT_EQ(sample(*result, 79, 69, c), full);
            }
            // (40, 35) is pixel (20, 15) of the scan, its centre, which stays covered at these
            // small angles.
            EXPECT_EQ(sample(*result, 40, 35), 0);  // the scan itself, black
        }
    }
}

TEST(DeskewApply, LayoutWithoutCursorYieldsNoResampledImage)
{
    Image odd;
    odd.spp = 2;
    odd.bps = 8;
    odd.resize(10, 10, 0);
    // 10 * 10 pixels of 2 bytes each are 200 bytes.
    std::memset(odd.getRawData(), 0, 200);
    testing::internal::CaptureStderr();
    // 2 degrees takes the rotation and 0.08 the shear. Both return null for this layout, so
    // callers must test the result before using it.
    std::unique_ptr<Image> rotated(deskewApply(odd, deskew_rect{0, 0, 5, 5, 0, 0, 2.0f}, false));
    std::unique_ptr<Image> sheared(deskewApply(odd, deskew_rect{0, 0, 5, 5, 0, 0, 0.08f}, false));
    // Ends the capture and drops its text; what the two calls print is not part of this check.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rotated);
    EXPECT_FALSE(sheared);
    // The detector gives the all-zero record, which the apply step rejects
    // as a size: the image stays as it is.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(deskew(odd, 0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "deskew: invalid size: 0 0\n");
    EXPECT_EQ(odd.w, 10);
    EXPECT_EQ(odd.h, 10);
}
