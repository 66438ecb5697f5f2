// The feeder detector on synthetic feeder scans, its fixed records and
// messages, and deskew in place.

#include "deskew/Deskew.hpp"

#include "SyntheticScan.hpp"
#include "image/ImageIterator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace synthetic;

namespace {

constexpr int kW = 640, kH = 880, kStrip = 40;
constexpr Shades kDarkBacking{25, 245, 30};
// On a light backing the sheet's edge casts a shadow line, which the
// detector takes as the edge.
constexpr Shades kLightBacking{170, 255, 40, 90};
constexpr int kSheetWidth = 500, kSheetHeight = 700;
// The edge of a run of three differing positions (below 301 dpi) is where
// the run completes: each position compares the average of two neighbouring
// pixels, so the run starts on the pixel before the one the sheet's edge
// crosses and completes on the pixel after it, one pixel inside the sheet.
constexpr int kRunInset = 1;
constexpr double kCornerTolerance = 2;

// A sheet centred in a feeder scan with kStrip lines of backing above and
// below it.
Sheet feederSheet(double angle) { return centredSheet(kW / 2.0, kH / 2.0, kSheetWidth, kSheetHeight, angle); }

// The sheet as the detector finds its edges: on a dark backing the sheet
// less the run's inset on every side; on a light backing the shadow walk
// ends on the outer side of the shadow line, so the sheet with its shadow.
Sheet sheetAsFound(double angle, const Shades& shades)
{
    const int grow = shades.shadow ? int(kShadowWidth) : -kRunInset;
    return centredSheet(kW / 2.0, kH / 2.0, kSheetWidth + 2 * grow, kSheetHeight + 2 * grow, angle);
}

// The corner is then rounded up and the size is the distance between the
// edges, rounded down: every corner of the record lies within 2 pixels of
// the sheet as found.
void expectRecovers(const deskew_rect& r, double angle, const Shades& shades)
{
    EXPECT_NEAR(r.angle, angle, 0.1);
    const auto distances = cornerDistances(r, sheetAsFound(angle, shades));
    for (size_t k = 0; k < 4; ++k)
        EXPECT_LE(distances[k], kCornerTolerance) << "corner " << k;
}

std::string describe(const deskew_rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ", " + std::to_string(r.x_back) + ", " + std::to_string(r.y_back) + ", " +
           std::to_string(r.angle) + ")";
}

}  // namespace

TEST(FeederDeskew, RecoversAngleAndCornersOnDarkAndLightBackings)
{
    for (const Shades& shades : {kDarkBacking, kLightBacking}) {
        for (const double angle : {-3.0, -2.2, -1.0, -0.3, 0.6, 1.7, 3.0}) {
            SCOPED_TRACE("backing " + std::to_string(shades.backing) + " angle " + std::to_string(angle));
            Image scan = makeScan(format("gray8"), kW, kH, feederSheet(angle), shades);
            const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
            SCOPED_TRACE(describe(r));
            expectRecovers(r, angle, shades);
        }
    }
}

TEST(FeederDeskew, EveryFormatGivesTheSameMeasure)
{
    for (const Format& f : kFormats) {
        for (const Shades& shades : {kDarkBacking, kLightBacking}) {
            if (f.bps == 1 && shades.backing > 127)
                continue;  // light backing and paper are both white in one bit
            for (const double angle : {-2.5, 1.2}) {
                SCOPED_TRACE(std::string(f.name) + " backing " + std::to_string(shades.backing) + " angle " +
                             std::to_string(angle));
                Image scan = makeScan(f, kW, kH, feederSheet(angle), shades);
                const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
                SCOPED_TRACE(describe(r));
                expectRecovers(r, angle, shades);
            }
        }
    }
}

TEST(FeederDeskew, RgbaAndRgbGiveTheSameRecord)
{
    const Sheet sheet = feederSheet(1.4);
    Image rgb = makeScan(format("rgb8"), kW, kH, sheet, kLightBacking);
    Image rgba = makeScan(format("rgba8"), kW, kH, sheet, kLightBacking);
    const deskew_rect a = deskewParameters(rgb, kStrip, kStrip), b = deskewParameters(rgba, kStrip, kStrip);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << describe(a) << " " << describe(b);
}

TEST(FeederDeskew, StraightSheetIsFoundAsItsEdgesAreDefinedAndNotResampled)
{
    // The sheet's edges run through the pixel centres of columns 70 and 570
    // and rows 90 and 790. On the dark backing each edge is found a pixel
    // inside, and the size is the distance between the found edges; on the
    // light backing the edges lie on the outer side of the 3-pixel shadow.
    const struct {
        Shades shades;
        std::array<int, 6> record;  // x, y, width, height, x_back, y_back
    } rows[] = {
        {kDarkBacking, {71, 91, 498, 698, 639 - 569, 91}},
        {kLightBacking, {67, 87, 506, 706, 639 - 573, 87}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("backing " + std::to_string(row.shades.backing));
        Image scan = makeScan(format("gray8"), kW, kH, feederSheet(0), row.shades);
        const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
        EXPECT_EQ(r.angle, 0.0f);
        EXPECT_EQ((std::array{r.x, r.y, r.width, r.height, r.x_back, r.y_back}), row.record) << describe(r);
        expectRecovers(r, 0, row.shades);
        std::unique_ptr<Image> cut(deskewApply(scan, r, false));
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{r.width - 1, r.height - 1}, std::pair{123, 321}})
            EXPECT_EQ(sample(*cut, x, y), sample(scan, r.x + x, r.y + y));
    }
}

TEST(FeederDeskew, BackSideIsTheMirrorOfTheFront)
{
    // The back of a duplex sheet is scanned mirrored left to right: applying
    // the record as a back side to the mirrored scan gives the mirrored
    // front cut-out.
    const Sheet sheet = feederSheet(2.0);
    Image front = makeScan(format("gray8"), kW, kH, sheet, kDarkBacking, 100, false);
    Image back = makeImage(format("gray8"), kW, kH, [&](int x, int y) {
        const int v = sample(front, kW - 1 - x, y);
        return std::array<int, 3>{v, v, v};
    });
    const deskew_rect r = deskewParameters(front, kStrip, kStrip);
    std::unique_ptr<Image> a(deskewApply(front, r, false)), b(deskewApply(back, r, true));
    ASSERT_EQ(a->w, b->w);
    ASSERT_EQ(a->h, b->h);
    // The corners are found to a pixel or two and the two sides are sampled
    // at different sub-pixel phases, so allow the mirror a small shift and
    // some blur on the ink's edges; the front corner used on the back is far
    // off.
    auto mismatch = [&](const Image& front, const Image& back) {
        double best = 1e9;
        for (int shift = -3; shift <= 3; ++shift)
            for (int down = -3; down <= 3; ++down) {
                long difference = 0;
                for (int y = 3; y < front.h - 3; ++y)
                    for (int x = 3; x < front.w - 3; ++x)
                        difference += std::abs(sample(front, x, y) - sample(back, front.w - 1 - x + shift, y + down));
                best = std::min(best, double(difference) / (front.w * front.h));
            }
        return best;
    };
    EXPECT_LT(mismatch(*a, *b), 6.0);
    deskew_rect wrong = r;
    wrong.x_back = r.x;
    std::unique_ptr<Image> c(deskewApply(back, wrong, true));
    EXPECT_GT(mismatch(*a, *c), 20.0);
}

TEST(FeederDeskew, SidesAloneVoteWhenTheyDisagreeWithTopAndBottom)
{
    // A parallelogram: level top and bottom edges, sides leaning 2 degrees
    // down to the right. Top and bottom disagree with the sides by more than
    // a degree, so only the sides vote (left edge direction 88 degrees, less
    // 90, negated): +2, where all four would give +1.
    const double lean = std::tan(2.0 / 180 * 3.141592653589793);
    Image scan = makeImage(format("gray8"), kW, kH, [&](int x, int y) {
        const bool sheet = y >= 90 && y < 790 && x >= 60 + (y - 90) * lean && x < 560 + (y - 90) * lean;
        const int v = sheet ? 245 : 25;
        return std::array<int, 3>{v, v, v};
    });
    scan.setResolution(100, 100);
    const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
    EXPECT_NEAR(r.angle, 2.0, 0.1) << describe(r);
}

TEST(FeederDeskew, FixedRecordsAndMessages)
{
    const Format& gray = format("gray8");
    const struct {
        const char* why;
        int w, h, top, bottom;
        deskew_rect expected;
        const char* message;
    } rows[] = {
        {"strips fill the image", 50, 60, 30, 30, {0, 0, 50, 60, 0, 0, 0}, "Not enough lines to deskew\n"},
        {"uniform page with strips", 1000, 2000, 10, 10, {0, 10, 999, 1979, 0, 10, -0.0f}, ""},
        {"counts beyond the image are held to it", 40, 30, -5, 1000, {0, 0, 40, 30, 0, 0, 0},
         "Not enough lines to deskew\n"},
        {"negative counts read as none", 40, 30, -7, -9, {0, 0, 39, 29, 0, 0, -0.0f}, ""},
        {"one column without strips", 1, 50, 0, 0, {0, 0, 0, 49, 0, 0, -0.0f}, ""},
        {"no columns", 0, 50, 10, 10, {0, 0, 0, 50, 0, 0, 0}, "lines parallel!?\n"},
        {"empty image", 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0}, "Not enough lines to deskew\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Image image = makeImage(gray, row.w, row.h, [](int, int) { return std::array<int, 3>{200, 200, 200}; });
        testing::internal::CaptureStderr();
        const deskew_rect r = deskewParameters(image, row.top, row.bottom);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
        EXPECT_EQ(describe(r), describe(row.expected));
        EXPECT_EQ(std::signbit(r.angle), std::signbit(row.expected.angle));
    }
}

TEST(FeederDeskew, LayoutWithoutCursorGivesTheZeroRecord)
{
    Image odd;
    odd.spp = 2;
    odd.bps = 8;
    odd.resize(20, 20, 0);
    std::memset(odd.getRawData(), 0, 800);
    const deskew_rect r = deskewParameters(odd, 2, 2);
    EXPECT_EQ(describe(r), describe(deskew_rect{0, 0, 0, 0, 0, 0, 0}));
}

TEST(FeederDeskew, DeskewInPlace)
{
    // A straight measure of the whole image leaves it as it is.
    Image plain = makeImage(format("gray8"), 300, 200, [](int x, int y) {
        return std::array<int, 3>{(x + y) % 256, 0, 0};
    });
    Image before;
    before = plain;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(deskew(plain, 100, 100));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not enough lines to deskew\n");
    ASSERT_EQ(plain.w, 300);
    ASSERT_EQ(plain.h, 200);
    EXPECT_EQ(std::memcmp(plain.getRawData(), before.getRawData(), 300 * 200), 0);

    // A skewed sheet comes out upright at the sheet's size.
    const Sheet sheet = feederSheet(-1.8);
    Image scan = makeScan(format("gray8"), kW, kH, sheet, kDarkBacking);
    ASSERT_TRUE(deskew(scan, kStrip, kStrip));
    EXPECT_NEAR(scan.w, sheet.width, 4);
    EXPECT_NEAR(scan.h, sheet.height, 4);
    // Paper in every corner region, ink where the first text line starts.
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{scan.w - 6, 5}, std::pair{5, scan.h - 6},
                               std::pair{scan.w - 6, scan.h - 6}})
        EXPECT_GT(sample(scan, x, y), 200) << x << "," << y;
    EXPECT_LT(sample(scan, sheet.width / 8 + 3, sheet.width / 8 + 3), 80);
}
