// The flatbed detector on synthetic flatbed scans, its whole-image results,
// and its agreement with ImageMagick's deskew.

#include "deskew/Deskew.hpp"

#include "SyntheticScan.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using namespace synthetic;

namespace {

constexpr int kW = 700, kH = 900;
constexpr Shades kDarkLid{20, 240, 30};
constexpr Shades kWhiteLid{250, 170, 20};

// A document lying off-centre on the glass.
Sheet flatbedSheet(double angle) { return centredSheet(330, 470, 420, 560, angle); }

std::string describe(const deskew_rect& r)
{
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ", " + std::to_string(r.x_back) + ", " + std::to_string(r.y_back) + ", " +
           std::to_string(r.angle) + ")";
}

// Each side is fitted to its edge points, the first pixels that differ from
// the lid, which lie on the sheet's edge; the corner is rounded to a pixel
// and the size truncated: every corner lies within 2 pixels of the sheet's.
void expectRecovers(const deskew_rect& r, const Sheet& sheet)
{
    EXPECT_NEAR(r.angle, sheet.angle, 0.1);
    const auto distances = cornerDistances(r, sheet);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_LE(distances[k], 2.0) << "corner " << k;
}

}  // namespace

TEST(FlatbedDeskew, RecoversAngleAndCornersOnDarkAndWhiteLids)
{
    for (const Shades& shades : {kDarkLid, kWhiteLid}) {
        for (const double angle : {-3.0, -2.25, -1.0, -0.5, 0.25, 1.5, 2.75, 3.0}) {
            SCOPED_TRACE("lid " + std::to_string(shades.backing) + " angle " + std::to_string(angle));
            const Sheet sheet = flatbedSheet(angle);
            Image scan = makeScan(format("gray8"), kW, kH, sheet, shades);
            const deskew_rect r = deskewFlatbed(scan);
            SCOPED_TRACE(describe(r));
            expectRecovers(r, sheet);
        }
    }
}

TEST(FlatbedDeskew, EveryFormatGivesTheSameMeasure)
{
    // At 0.25 degrees the nearly vertical sides need the last angle row of
    // the accumulator, which is not searched: their peaks lie three rows off.
    for (const Format& f : kFormats) {
        for (const Shades& shades : {kDarkLid, kWhiteLid}) {
            if (f.bps == 1 && shades.backing > 127)
                continue;  // a gray document on a white lid is white in one bit
            for (const double angle : {-1.75, 0.25}) {
                SCOPED_TRACE(std::string(f.name) + " lid " + std::to_string(shades.backing) + " angle " +
                             std::to_string(angle));
                const Sheet sheet = flatbedSheet(angle);
                Image scan = makeScan(f, kW, kH, sheet, shades);
                const deskew_rect r = deskewFlatbed(scan);
                SCOPED_TRACE(describe(r));
                expectRecovers(r, sheet);
            }
        }
    }
    const Sheet sheet = flatbedSheet(2.5);
    Image rgb = makeScan(format("rgb8"), kW, kH, sheet, kWhiteLid);
    Image rgba = makeScan(format("rgba8"), kW, kH, sheet, kWhiteLid);
    const deskew_rect a = deskewFlatbed(rgb), b = deskewFlatbed(rgba);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << describe(a) << " " << describe(b);
}

TEST(FlatbedDeskew, StraightDocumentIsFoundExactlyAndNotResampled)
{
    // Its edges run through the pixel centres of columns 120 and 540 and
    // rows 190 and 750. The far sides spread their votes evenly over their
    // own distance and the one before; they are found on their own too.
    for (const Shades& shades : {kDarkLid, kWhiteLid}) {
        SCOPED_TRACE("lid " + std::to_string(shades.backing));
        Image scan = makeScan(format("gray8"), kW, kH, flatbedSheet(0), shades);
        const deskew_rect r = deskewFlatbed(scan);
        EXPECT_EQ(r.angle, 0.0f) << describe(r);
        EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}), (std::array{120, 190, 420, 560})) << describe(r);
        std::unique_ptr<Image> cut(deskewApply(scan, r, false));
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{r.width - 1, r.height - 1}, std::pair{77, 99}})
            EXPECT_EQ(sample(*cut, x, y), sample(scan, r.x + x, r.y + y));
    }
}

TEST(FlatbedDeskew, DocumentReachingIntoTheMarginIsMeasuredFromTheBorder)
{
    // The scans skip 1 % of each side (9 rows, 7 columns here); a document
    // whose top and left sides lie within that margin is measured again from
    // the image's border.
    for (const double angle : {0.0, 0.5}) {
        SCOPED_TRACE(angle);
        const Sheet sheet = centredSheet(308, 409, 600, 800, angle);
        Image scan = makeScan(format("gray8"), kW, kH, sheet, kDarkLid);
        expectRecovers(deskewFlatbed(scan), sheet);
    }
}

TEST(FlatbedDeskew, NoDocumentGivesTheWholeImage)
{
    const Format& gray = format("gray8");
    const struct {
        const char* why;
        int w, h;
        std::function<std::array<int, 3>(int, int)> f;
    } rows[] = {
        {"even page", 300, 400, [](int, int) { return std::array<int, 3>{128, 128, 128}; }},
        {"one horizontal band: two lines", 300, 400,
         [](int, int y) { return std::array<int, 3>{y > 150 && y < 250 ? 255 : 0, 0, 0}; }},
        {"two crossing bands not forming parallel pairs", 400, 400,
         [](int x, int y) {
             const bool band = std::abs(y - 200) < 60 || std::abs(x - y / 3 - 150) < 40;
             return std::array<int, 3>{band ? 255 : 0, 0, 0};
         }},
        {"smaller than 100 pixels", 60, 40, [](int x, int y) {
             return std::array<int, 3>{x > 10 && x < 50 && y > 8 && y < 30 ? 255 : 0, 0, 0};
         }},
        {"empty image", 0, 0, [](int, int) { return std::array<int, 3>{}; }},
        {"a strip too long for the vote cells", 1, 400000,
         [](int, int y) { return std::array<int, 3>{y > 1000 && y < 2000 ? 255 : 0, 0, 0}; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Image image = makeImage(gray, row.w, row.h, [&](int x, int y) {
            std::array<int, 3> l = row.f(x, y);
            l[1] = l[2] = l[0];
            return l;
        });
        testing::internal::CaptureStderr();
        const deskew_rect r = deskewFlatbed(image);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(describe(r), describe(deskew_rect{0, 0, row.w, row.h, 0, 0, 0}));
    }

    Image odd;
    odd.spp = 2;
    odd.bps = 8;
    odd.resize(20, 20, 0);
    std::memset(odd.getRawData(), 0, 800);
    EXPECT_EQ(describe(deskewFlatbed(odd)), describe(deskew_rect{0, 0, 0, 0, 0, 0, 0}));
}

TEST(FlatbedDeskew, AgreesWithImageMagickDeskew)
{
    // ImageMagick measures the skew of the same scans on its own, with our
    // sign: positive when the page's lines rise to the right.
    testsupport::TempDir dir;
    for (const double angle : {-2.5, -1.0, 0.75, 2.0}) {
        SCOPED_TRACE(angle);
        const Sheet sheet = flatbedSheet(angle);
        Image scan = makeScan(format("gray8"), kW, kH, sheet, kDarkLid);
        const std::string path = dir.file("scan.pgm");
        testsupport::writeFile(path, toPnm(scan));
        const auto judged = testsupport::run("convert " + testsupport::quoted(path) +
                                             " -deskew 40% -format '%[deskew:angle]' info:");
        ASSERT_EQ(judged.status, 0) << judged.output;
        const double theirs = std::stod(judged.output);
        const deskew_rect ours = deskewFlatbed(scan);
        const deskew_rect feeder = deskewParameters(scan, 0, 0);
        EXPECT_NEAR(ours.angle, theirs, 0.2) << judged.output;
        EXPECT_NEAR(feeder.angle, theirs, 0.2) << judged.output;
    }
}
