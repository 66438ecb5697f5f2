// Rotated and sheared cut-outs.

#include "GeometryTestSupport.hpp"

#include "processing/CropRotate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>

using namespace geometry;

namespace {

const double kPi = 3.141592653589793;

using Copy = std::unique_ptr<Image>;

Copy rotated(Image& image, int x, int y, unsigned w, unsigned h, double angle, const Image::iterator& bg)
{
    return Copy(copy_crop_rotate(image, x, y, w, h, angle, bg));
}

Copy sheared(Image& image, int x, int y, unsigned w, unsigned h, double xangle, double yangle,
             const Image::iterator& bg)
{
    return Copy(copy_crop_shear(image, x, y, w, h, xangle, yangle, bg));
}

// The cut rectangle with `bgLevel` where it leaves the source.
Image cutOut(const Image& source, const Format& format, int x, int y, int w, int h, int bgLevel)
{
    return makeImage(format, w, h, [&](int i, int j, int c) {
        const int sx = x + i, sy = y + j;
        return sx >= 0 && sy >= 0 && sx < source.w && sy < source.h ? level(source, sx, sy, c) : bgLevel;
    });
}

}  // namespace

// At angle 0 both copies are plain cuts, background where the rectangle
// leaves the source, in every format and at the requested size.
TEST(CropRotate, UnturnedCopiesArePlainCutsInEveryFormat)
{
    const struct {
        const char* what;
        std::function<Copy(Image&, int, int, unsigned, unsigned, const Image::iterator&)> copy;
    } ops[] = {
        {"rotate 0", [](Image& i, int x, int y, unsigned w, unsigned h,
                        const Image::iterator& b) { return rotated(i, x, y, w, h, 0, b); }},
        {"rotate 360", [](Image& i, int x, int y, unsigned w, unsigned h,
                          const Image::iterator& b) { return rotated(i, x, y, w, h, 360, b); }},
        {"shear 0", [](Image& i, int x, int y, unsigned w, unsigned h,
                       const Image::iterator& b) { return sheared(i, x, y, w, h, 0, 0, b); }},
        {"shear with a y angle only", [](Image& i, int x, int y, unsigned w, unsigned h,
                                         const Image::iterator& b) { return sheared(i, x, y, w, h, 0, 30, b); }},
    };
    const struct {
        int x, y, w, h;
    } rects[] = {{3, 2, 7, 5}, {-2, 0, 6, 4}, {8, 6, 9, 9}};
    for (const auto& format : kFormats)
        for (const auto& op : ops)
            for (const auto& r : rects) {
                SCOPED_TRACE(testing::Message() << op.what << " of " << format.name << " at " << r.x << ", " << r.y);
                Image source = makeImage(format, 13, 11, pattern, 1);
                const int bgLevel = format.bps == 16 ? 40000 : 1;
                Background bg(format, {format.bps < 8 ? bgLevel * 255 / ((1 << format.bps) - 1) : bgLevel});
                Copy copy = op.copy(source, r.x, r.y, unsigned(r.w), unsigned(r.h), bg.it);
                ASSERT_TRUE(copy);
                std::string why;
                EXPECT_TRUE(samePixels(*copy, cutOut(source, format, r.x, r.y, r.w, r.h, bgLevel), &why)) << why;
                EXPECT_EQ(copy->rowstride, 0u);
                EXPECT_EQ(copy->getCodec(), nullptr);
            }
}

TEST(CropRotate, QuarterTurnReadsDownTheSourceColumns)
{
    Image source = makeImage({"rgb8", 3, 8}, 12, 9, pattern);
    Background bg({"rgb8", 3, 8}, {7});
    const int x = 2, y = 4;
    Copy copy = rotated(source, x, y, 7, 5, 90, bg.it);
    ASSERT_TRUE(copy);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 7; ++i)
            for (int c = 0; c < 3; ++c) {
                // Result (i, j) is source (x + j, y - i); above row 0 it is background.
                const int expected = i > y ? 7 : level(source, x + j, y - i, c);
                ASSERT_EQ(level(*copy, i, j, c), expected) << i << ", " << j << " channel " << c;
            }
}

TEST(CropRotate, NegativeAnglesEqualTheirPositiveTwins)
{
    Image source = makeImage(kGray8, 40, 30, pattern);
    Background bg(kGray8, {255});
    Copy a = rotated(source, 5, 8, 25, 17, -5, bg.it);
    Copy b = rotated(source, 5, 8, 25, 17, 355, bg.it);
    std::string why;
    EXPECT_TRUE(samePixels(*a, *b, &why)) << why;
}

// Two-stage weights: each row pair is interpolated and truncated to whole
// levels before the rows are mixed. Deskewed pages depend on these exact
// values; the single-stage weights of the in-place turn differ by a level
// here and there, and the cases below include such pixels.
TEST(CropRotate, InterpolatesInTwoTruncatingStages)
{
    Image source = makeImage(kGray8, 4, 4, [](int x, int y, int) { return (x * 97 + y * 61 + x * y * 53) % 256; });
    Background bg(kGray8, {0});
    int differsFromSingleStage = 0;
    for (double angle : {7.0, 20.0, 33.0, 351.0, 200.0}) {
        Copy copy = rotated(source, 1, 1, 2, 2, angle, bg.it);
        const double r = std::fmod(angle, 360) / 180 * kPi;
        const float s = float(std::sin(r)), c = float(std::cos(r));
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(testing::Message() << "angle " << angle << " pixel " << i << ", " << j);
                // The source point: the anchor plus (i, j) turned by the angle.
                const float sx = (c * float(i) + s * float(j)) + 1.0f;
                const float sy = (c * float(j) - float(i) * s) + 1.0f;
                if (!(sx >= 0 && sy >= 0 && sx < 4 && sy < 4)) {
                    EXPECT_EQ(level(*copy, i, j), 0);
                    continue;
                }
                const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                const int x1 = std::min(x0 + 1, 3), y1 = std::min(y0 + 1, 3);
                const int fx = int((sx - float(x0)) * 256.0f), fy = int((sy - float(y0)) * 256.0f);
                const int tl = level(source, x0, y0), tr = level(source, x1, y0);
                const int bl = level(source, x0, y1), br = level(source, x1, y1);
                const int top = tl * (256 - fx) + tr * fx;
                const int bottom = bl * (256 - fx) + br * fx;
                const int twoStage = ((bottom / 256) * fy + (top / 256) * (256 - fy)) / 256;
                const int singleStage =
                    (tl * (256 - fx) * (256 - fy) + tr * fx * (256 - fy) + bl * (256 - fx) * fy + br * fx * fy) / 65536;
                EXPECT_EQ(level(*copy, i, j), twoStage);
                differsFromSingleStage += twoStage != singleStage;
            }
    }
    EXPECT_GT(differsFromSingleStage, 0) << "the cases must tell the two weightings apart";
}

TEST(CropRotate, AlphaIsInterpolatedAndBilevelStaysBilevel)
{
    Image rgba = makeImage({"rgba8", 4, 8}, 10, 10, [](int x, int, int c) { return c == 3 ? x * 25 : 100; });
    Background clear({"rgba8", 4, 8}, {9, 9, 9, 0});
    Copy copy = rotated(rgba, -1, 0, 6, 4, 0, clear.it);
    ASSERT_EQ(copy->w, 6);
    ASSERT_EQ(copy->h, 4);
    EXPECT_EQ(level(*copy, 0, 0, 3), 0);  // background alpha of an RGBA background
    EXPECT_EQ(level(*copy, 3, 0, 3), 50);
    Copy turned = rotated(rgba, 2, 2, 6, 4, 12, clear.it);
    EXPECT_EQ(turned->spp, 4);

    // A gray background on an RGBA page is opaque.
    Background gray(kGray8, {77});
    Copy opaque = rotated(rgba, -1, 0, 2, 1, 0, gray.it);
    EXPECT_EQ(level(*opaque, 0, 0, 0), 77);
    EXPECT_EQ(level(*opaque, 0, 0, 3), 255);

    Image bilevel = makeImage({"gray1", 1, 1}, 20, 20, [](int, int, int) { return 0; });
    Background white({"gray1", 1, 1}, {255});
    Copy page = rotated(bilevel, 5, 5, 30, 30, 3, white.it);
    EXPECT_EQ(page->bps, 1);
    EXPECT_EQ(level(*page, 1, 1), 0);    // inside the black source
    EXPECT_EQ(level(*page, 29, 29), 1);  // outside: white
}

// As deskew calls it: x offset by trunc(h x tan(angle)) cancels the bottom
// anchoring, so result row j starts j x tan(angle) columns into the source.
TEST(CropRotate, ShearShiftsEachRowByTheTangent)
{
    const double angle = 0.08;
    const int h = 2000;  // tall enough for the anchoring to shift rows by whole columns
    // A ramp of 2 levels per column turns a shift into a level difference.
    Image source = makeImage(kGray8, 100, h, [](int x, int, int) { return 2 * x; });
    Background bg(kGray8, {0});
    const double t = std::tan(angle / 180 * kPi);
    const int offset = int(h * t);
    Copy copy = sheared(source, offset, 0, 60, unsigned(h), angle, 0, bg.it);
    ASSERT_EQ(copy->h, h);
    for (int j : {0, 1, 357, 1000, 1500, h - 1}) {
        const double start = j * t;  // columns into the source, 0 .. 2.79
        EXPECT_NEAR(level(*copy, 10, j), 2 * (10 + start), 1.01) << "row " << j;
    }
    EXPECT_EQ(level(*copy, 0, 0), 0);
}

TEST(CropRotate, ShearAnglesBeyondNinetyGiveAPlainCut)
{
    Image source = makeImage(kGray8, 12, 10, pattern);
    Background bg(kGray8, {0});
    for (double angle : {100.0, -91.0, std::nan("")}) {
        SCOPED_TRACE(angle);
        testing::internal::CaptureStderr();
        Copy copy = sheared(source, 1, 2, 5, 4, angle, 0, bg.it);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "shaer: angle too high\n");
        EXPECT_TRUE(samePixels(*copy, cutOut(source, kGray8, 1, 2, 5, 4, 0)));
    }
    testing::internal::CaptureStderr();
    Copy copy = sheared(source, 1, 2, 5, 4, 0, 95, bg.it);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shaer: angle too high\n");

    // Near 90 the row shifts leave every integer range; no read may leave
    // the source.
    for (double angle : {90.0, -90.0, 89.9999}) {
        Copy steep = sheared(source, 0, 0, 8, 8, angle, 0, bg.it);
        EXPECT_EQ(steep->w, 8);
    }
}

TEST(CropRotate, CopiesLeaveTheSourceAlone)
{
    Image source = makeImage(kGray8, 12, 10, pattern);
    auto* codec = new RecordingCodec(&source, true);
    source.setCodec(codec);
    Background bg(kGray8, {0});
    Copy a = rotated(source, 1, 1, 4, 4, 20, bg.it);
    Copy b = sheared(source, 1, 1, 4, 4, 0.5, 0, bg.it);
    EXPECT_FALSE(source.modified);
    EXPECT_EQ(source.getCodec(), codec);
    EXPECT_TRUE(codec->offers.empty());
    EXPECT_TRUE(samePixels(source, makeImage(kGray8, 12, 10, pattern)));
}

TEST(CropRotate, EmptyAndImpossibleSizes)
{
    Image source = makeImage(kGray8, 12, 10, pattern);
    Background bg(kGray8, {0});
    Copy flat = rotated(source, 0, 0, 7, 0, 30, bg.it);
    EXPECT_EQ(flat->w, 7);
    EXPECT_EQ(flat->h, 0);
    Copy thin = sheared(source, 0, 0, 7, 0, 0.1, 0, bg.it);
    EXPECT_EQ(thin->h, 0);

    EXPECT_THROW(rotated(source, 0, 0, 0xFFFFFFFFu, 2, 0, bg.it), std::bad_alloc);
    EXPECT_THROW(sheared(source, 0, 0, 4, 0x90000000u, 0, 0, bg.it), std::bad_alloc);

    Image odd;
    odd.spp = 2, odd.bps = 4;
    odd.resize(3, 3);
    EXPECT_EQ(copy_crop_rotate(odd, 0, 0, 2, 2, 10, bg.it), nullptr);
}
