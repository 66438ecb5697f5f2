// The feeder detector on synthetic feeder scans, its fixed records and
// messages, and deskew in place.

#include "deskew/Deskew.hpp"

#include "PnmFiles.hpp"
#include "SyntheticScan.hpp"
#include "TestSupport.hpp"
#include "image/ImageIterator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace synthetic;

namespace {

constexpr int kW = 640, kH = 880, kStrip = 40;
constexpr Shades kDarkBacking{25, 245, 30};
// On a light backing the sheet's edge casts a shadow line darker than the
// backing; paper and backing of a white one differ by a few levels only, so
// the shadow alone shows the edge.
constexpr Shades kLightBacking{170, 255, 40, 90};
constexpr Shades kLightBackingWithoutShadow{170, 250, 40};
constexpr Shades kWhiteBacking{245, 250, 40, 150};
constexpr int kSheetWidth = 500, kSheetHeight = 700;
constexpr double kCornerTolerance = 2;

// A sheet centred in a feeder scan with kStrip lines of backing above and
// below it.
Sheet feederSheet(double angle) { return centredSheet(kW / 2.0, kH / 2.0, kSheetWidth, kSheetHeight, angle); }

// The record against the paper itself: its angle within 0.1 degrees and
// every corner of its cut-out within 2 pixels of the sheet's corner.
void expectOnThePaper(const deskew_rect& r, const Sheet& sheet)
{
    EXPECT_NEAR(r.angle, sheet.angle, 0.1);
    const auto distances = cornerDistances(r, sheet);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_LE(distances[k], kCornerTolerance) << "corner " << k;
}

std::string describe(const deskew_rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ", " + std::to_string(r.x_back) + ", " + std::to_string(r.y_back) + ", " +
           std::to_string(r.angle) + ")";
}

std::string backingName(const Shades& s)
{
    return "backing " + std::to_string(s.backing) + " paper " + std::to_string(s.paper) + " shadow " +
           std::to_string(s.shadow);
}

}  // namespace

TEST(FeederDeskew, CornersLieOnThePaperOnEveryBacking)
{
    // From 301 dpi on an edge needs a run of five differing pixel pairs
    // instead of three; a 3-pixel shadow next to paper as white as the
    // backing is too narrow for it, so the white backing is left out there.
    for (const int dpi : {100, 400}) {
        for (const Shades& shades : {kDarkBacking, kLightBacking, kLightBackingWithoutShadow, kWhiteBacking}) {
            if (dpi > 300 && shades.backing == kWhiteBacking.backing)
                continue;
            for (const double angle : {-10.0, -6.5, -3.0, -2.2, -1.0, -0.3, 0.6, 1.7, 3.0, 7.5, 10.0}) {
                SCOPED_TRACE(backingName(shades) + " dpi " + std::to_string(dpi) + " angle " +
                             std::to_string(angle));
                Image scan = makeScan(format("gray8"), kW, kH, feederSheet(angle), shades, dpi);
                const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
                SCOPED_TRACE(describe(r));
                expectOnThePaper(r, feederSheet(angle));
            }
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
                SCOPED_TRACE(std::string(f.name) + " " + backingName(shades) + " angle " + std::to_string(angle));
                Image scan = makeScan(f, kW, kH, feederSheet(angle), shades);
                const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
                SCOPED_TRACE(describe(r));
                expectOnThePaper(r, feederSheet(angle));
            }
        }
    }
}

TEST(FeederDeskew, ImageMagickScansAreFoundOnThePaper)
{
    // ImageMagick draws the sheet: a rectangle from -300,-400 to 299,399
    // covers whole pixels, so the paper is 600 x 800 pixels centred on the
    // pixel corner half a pixel before the drawing's origin, turned clockwise
    // on the screen by the drawing's angle. On the light backing a 2-pixel
    // line around the sheet stands for its shadow.
    testsupport::TempDir dir;
    const struct {
        const char* why;
        int backing, paper;
        bool shadow;
    } backings[] = {
        {"dark backing", 30, 240, false},
        {"light backing", 170, 250, false},
        {"light backing with a shadow line", 170, 250, true},
    };
    for (const auto& b : backings)
        for (const double angle : {-4.0, 0.8, 6.0}) {
            SCOPED_TRACE(std::string(b.why) + " angle " + std::to_string(angle));
            const std::string turn = "translate 360,500 rotate " + std::to_string(-angle);
            const std::string shadow = "-fill none -stroke 'gray(80)' -strokewidth 2 -draw '" + turn +
                                       " rectangle -301,-401 300,400' -stroke none ";
            const std::string path = dir.file("scan.pgm");
            const auto made = testsupport::run(
                "convert -size 720x1000 xc:'gray(" + std::to_string(b.backing) + ")' " + (b.shadow ? shadow : "") +
                "-fill 'gray(" + std::to_string(b.paper) + ")' -draw '" + turn +
                " rectangle -300,-400 299,399' -fill black -draw '" + turn +
                " rectangle -220,-320 180,-300 rectangle -220,-260 200,-240' -seed 7 -attenuate 0.4 +noise Gaussian "
                "-colorspace gray -depth 8 " + testsupport::quoted(path), true);
            ASSERT_EQ(made.status, 0) << made.output;
            Image scan = pnmtest::parsePgm(testsupport::readFile(path));
            scan.setResolution(150, 150);
            const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
            SCOPED_TRACE(describe(r));
            expectOnThePaper(r, centredSheet(359.5, 499.5, 600, 800, angle));
        }
}

TEST(FeederDeskew, InkNearTheEdgeOfADarkerSheetStaysOnTheSheet)
{
    // Gray paper darker than a white backing, without a shadow, and a ruled
    // line 8 pixels inside its left edge: the edge starts darker than the
    // backing, but a shadow would brighten into the paper, not darken into
    // ink; the edge stays where the paper begins.
    Image scan = makeImage(format("gray8"), kW, kH, [](int x, int y) {
        const bool sheet = x >= 70 && x < 570 && y >= 90 && y < 790;
        const int v = !sheet ? 240 : x >= 78 && x < 81 ? 20 : 200;
        return std::array<int, 3>{v, v, v};
    });
    scan.setResolution(100, 100);
    const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
    EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}), (std::array{70, 90, 499, 699})) << describe(r);
}

TEST(FeederDeskew, RecordsStayInTheScanOrGiveWayToTheWholeImage)
{
    // Sheets of every kind on every backing: a record lies within the scan
    // or is the whole image, said in one line; its cut-out is never larger
    // than the scan's diagonal. A sheet about as wide as the scan overhangs
    // it when skewed, and where the sides are not found the scan's borders
    // stand in for them: corners may lie outside by 5 % of the scan's side.
    const double diagonal = std::hypot(double(kW), double(kH));
    const double overhangX = 0.05 * kW, overhangY = 0.05 * kH;
    const struct {
        const char* why;
        int width, height;
        double cy;
        std::vector<double> angles;
    } kinds[] = {
        {"sheet", kSheetWidth, kSheetHeight, kH / 2.0, {-10, -4.5, 0, 4.5, 10}},
        {"sheet wider than the scan", 760, 700, kH / 2.0, {-8, 0, 3}},
        {"sheet far larger than the scan, turned 30 degrees", 900, 840, 520, {-30, 30}},
        {"tiny card", 60, 40, kH / 2.0, {-10, 0, 7}},
        {"no sheet", 0, 0, kH / 2.0, {0}},
    };
    const deskew_rect whole{0, 0, kW, kH, 0, 0, 0};
    for (const Shades& shades : {kDarkBacking, kLightBacking, kWhiteBacking})
        for (const auto& kind : kinds)
            for (const double angle : kind.angles) {
                SCOPED_TRACE(backingName(shades) + ", " + kind.why + ", angle " + std::to_string(angle));
                const Sheet sheet = centredSheet(kW / 2.0, kind.cy, kind.width, kind.height, angle);
                Image scan = makeScan(format("gray8"), kW, kH, sheet, shades);
                testing::internal::CaptureStderr();
                const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
                const std::string said = testing::internal::GetCapturedStderr();
                SCOPED_TRACE(describe(r));
                if (std::memcmp(&r, &whole, sizeof r) == 0) {
                    EXPECT_EQ(said.rfind("deskew: no sheet of the scan found (", 0), 0u) << said;
                    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
                } else {
                    EXPECT_EQ(said, "");
                    EXPECT_LE(std::fabs(r.angle), 45.0f);
                    for (const auto& [x, y] : corners(r.x, r.y, r.width, r.height, r.angle)) {
                        EXPECT_GE(x, -overhangX);
                        EXPECT_LE(x, kW - 1 + overhangX);
                        EXPECT_GE(y, -overhangY);
                        EXPECT_LE(y, kH - 1 + overhangY);
                    }
                }
                testing::internal::CaptureStderr();
                std::unique_ptr<Image> cut(deskewApply(scan, r, false));
                testing::internal::GetCapturedStderr();
                EXPECT_LE(cut->w, diagonal);
                EXPECT_LE(cut->h, diagonal);
            }
}

TEST(FeederDeskew, SheetFarLargerThanTheScanGivesTheWholeImage)
{
    // A quarter of the A4 scan: a sheet turned 30 degrees and wider
    // than the scan, drawn by ImageMagick. Its fitted edges met far outside
    // the scan (a 570 x 2043 record reaching 809 rows above it).
    testsupport::TempDir dir;
    const std::string path = dir.file("scan.pgm");
    const auto made = testsupport::run("convert -size 620x877 xc:gray43 -fill gray55 -draw 'translate 310,525 rotate "
                                       "-30 rectangle -400,-375 400,375' -depth 8 " +
                                       testsupport::quoted(path));
    ASSERT_EQ(made.status, 0) << made.output;
    Image scan = pnmtest::parsePgm(testsupport::readFile(path));
    testing::internal::CaptureStderr();
    const deskew_rect r = deskewParameters(scan, 15, 15);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(describe(r), describe(deskew_rect{0, 0, 620, 877, 0, 0, 0}));
    EXPECT_EQ(said.rfind("deskew: no sheet of the scan found (", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(FeederDeskew, RgbaAndRgbGiveTheSameRecord)
{
    const Sheet sheet = feederSheet(1.4);
    Image rgb = makeScan(format("rgb8"), kW, kH, sheet, kLightBacking);
    Image rgba = makeScan(format("rgba8"), kW, kH, sheet, kLightBacking);
    const deskew_rect a = deskewParameters(rgb, kStrip, kStrip), b = deskewParameters(rgba, kStrip, kStrip);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << describe(a) << " " << describe(b);
}

TEST(FeederDeskew, StraightSheetIsFoundExactlyAndNotResampled)
{
    // The sheet's edges run through the pixel centres of columns 70 and 570
    // and rows 90 and 790: each edge pixel is half paper, and the record
    // starts on it and spans the 500 x 700 pixels of the paper.
    for (const Shades& shades : {kDarkBacking, kLightBacking}) {
        SCOPED_TRACE(backingName(shades));
        Image scan = makeScan(format("gray8"), kW, kH, feederSheet(0), shades);
        const deskew_rect r = deskewParameters(scan, kStrip, kStrip);
        EXPECT_EQ(r.angle, 0.0f);
        EXPECT_EQ((std::array{r.x, r.y, r.width, r.height, r.x_back, r.y_back}),
                  (std::array{70, 90, 500, 700, 639 - 570, 90}))
            << describe(r);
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
    EXPECT_NEAR(scan.w, sheet.width, 2);
    EXPECT_NEAR(scan.h, sheet.height, 2);
    // Paper in every corner region, ink where the first text line starts.
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{scan.w - 6, 5}, std::pair{5, scan.h - 6},
                               std::pair{scan.w - 6, scan.h - 6}})
        EXPECT_GT(sample(scan, x, y), 200) << x << "," << y;
    EXPECT_LT(sample(scan, sheet.width / 8 + 3, sheet.width / 8 + 3), 80);
}
