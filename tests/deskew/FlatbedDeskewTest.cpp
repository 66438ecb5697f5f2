// The flatbed detector on synthetic flatbed scans, its whole-image results,
// and its agreement with ImageMagick's deskew.

#include "deskew/Deskew.hpp"

#include "PnmFiles.hpp"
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

constexpr int kScanWidth = 700, kScanHeight = 900;
constexpr Shades kDarkLid{20, 240, 30};
constexpr Shades kWhiteLid{250, 170, 20};

// A document lying off-centre on the glass.
Sheet flatbedSheet(double angle) { return centredSheet(330, 470, 420, 560, angle); }

std::string describeRecord(const deskew_rect& r)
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
            Image scan = makeScan(format("gray8"), kScanWidth, kScanHeight, sheet, shades);
            const deskew_rect r = deskewFlatbed(scan);
            SCOPED_TRACE(describeRecord(r));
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
                Image scan = makeScan(f, kScanWidth, kScanHeight, sheet, shades);
                const deskew_rect r = deskewFlatbed(scan);
                SCOPED_TRACE(describeRecord(r));
                expectRecovers(r, sheet);
            }
        }
    }
    const Sheet sheet = flatbedSheet(2.5);
    Image rgb = makeScan(format("rgb8"), kScanWidth, kScanHeight, sheet, kWhiteLid);
    Image rgba = makeScan(format("rgba8"), kScanWidth, kScanHeight, sheet, kWhiteLid);
    const deskew_rect a = deskewFlatbed(rgb), b = deskewFlatbed(rgba);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << describeRecord(a) << " " << describeRecord(b);
}

TEST(FlatbedDeskew, StraightDocumentIsFoundExactlyAndNotResampled)
{
    // Its edges run through the pixel centres of columns 120 and 540 and
    // rows 190 and 750. The far sides spread their votes evenly over their
    // own distance and the one before; they are found on their own too.
    for (const Shades& shades : {kDarkLid, kWhiteLid}) {
        SCOPED_TRACE("lid " + std::to_string(shades.backing));
        Image scan = makeScan(format("gray8"), kScanWidth, kScanHeight, flatbedSheet(0), shades);
        const deskew_rect r = deskewFlatbed(scan);
        EXPECT_EQ(r.angle, 0.0f) << describeRecord(r);
        EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}), (std::array{120, 190, 420, 560})) << describeRecord(r);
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
        Image scan = makeScan(format("gray8"), kScanWidth, kScanHeight, sheet, kDarkLid);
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
        EXPECT_EQ(describeRecord(r), describeRecord(deskew_rect{0, 0, row.w, row.h, 0, 0, 0}));
    }

    Image odd;
    odd.spp = 2;
    odd.bps = 8;
    odd.resize(20, 20, 0);
    std::memset(odd.getRawData(), 0, 800);
    EXPECT_EQ(describeRecord(deskewFlatbed(odd)), describeRecord(deskew_rect{0, 0, 0, 0, 0, 0, 0}));
}

TEST(FlatbedDeskew, SheetAsLightAsTheLidGivesTheWholeImage)
{
    // A white lid at 237..241 and paper at 248..252: the paper does not
    // differ from the lid, only its print does. Lines fitted to the print
    // cut the page through its text (or to a strip of its margin); most
    // scans across such a side cross gaps between words and lines instead.
    const Shades paleSheet{239, 250, 20};
    for (const double angle : {-2.5, 0.0, 1.25}) {
        SCOPED_TRACE(angle);
        Image scan = makeScan(format("gray8"), kScanWidth, kScanHeight, flatbedSheet(angle), paleSheet);
        EXPECT_EQ(describeRecord(deskewFlatbed(scan)),
                  describeRecord(deskew_rect{0, 0, kScanWidth, kScanHeight, 0, 0, 0}));
    }

    // The same with ImageMagick's text: an A6 note at 100 dpi, turned 3
    // degrees, on a lid of 236..242.
    testsupport::TempDir dir;
    std::string text;
    for (int paragraph = 0; paragraph < 4; ++paragraph)
        text += "Dear customer, thank you for your order of the twelfth. The parcel left our warehouse this morning "
                "and should reach you within three working days. Please keep this note with your receipt.\n\n";
    testsupport::writeFile(dir.file("note.txt"), text);
    const std::string note = dir.file("note.png"), path = dir.file("scan.pgm");
    const auto made = testsupport::run(
        "convert -size 413x583 xc:'gray(249)' -font NimbusRoman-Regular -density 100 -pointsize 10 "
        "\\( -size 289x466 -background none -fill black caption:\"$(cat " + testsupport::quoted(dir.file("note.txt")) +
        ")\" \\) -gravity northwest -geometry +70+58 -composite -background 'gray(239)' -rotate 3 +repage " +
        testsupport::quoted(note) + " && convert -size 500x650 xc:'gray(239)' " + testsupport::quoted(note) +
        " -geometry +27+23 -composite -seed 1 -fx 'u+(random()-0.5)*7/255' -colorspace gray -depth 8 " +
        testsupport::quoted(path), true);
    ASSERT_EQ(made.status, 0) << made.output;
    Image scan = pnmtest::parsePgm(testsupport::readFile(path));
    scan.setResolution(100, 100);
    EXPECT_EQ(describeRecord(deskewFlatbed(scan)), describeRecord(deskew_rect{0, 0, 500, 650, 0, 0, 0}));
}

TEST(FlatbedDeskew, DocumentSmallerThanAnInchOrATenthOfTheScanIsNone)
{
    // A card on a dark lid. At 300 dpi an inch is 300 pixels: a card 250
    // pixels high is no document, one of 400 is found. Without a resolution
    // a tenth of the scan's side decides: 220 of a 2500-row scan is none.
    // (Sides closer than 200 pixels are one line to the accumulator.)
    const struct {
        int scanHeight, dpi, width, height;
        bool found;
    } rows[] = {
        {kScanHeight, 300, 400, 250, false},
        {kScanHeight, 300, 400, 400, true},
        {2500, 0, 400, 220, false},
        {2500, 0, 400, 300, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height) + " at " +
                     std::to_string(row.dpi) + " dpi");
        const Sheet card = centredSheet(kScanWidth / 2.0, row.scanHeight / 2.0, row.width, row.height, 1.5);
        Image scan = makeScan(format("gray8"), kScanWidth, row.scanHeight, card, kDarkLid);
        scan.setResolution(row.dpi, row.dpi);
        const deskew_rect r = deskewFlatbed(scan);
        if (row.found)
            expectRecovers(r, card);
        else
            EXPECT_EQ(describeRecord(r), describeRecord(deskew_rect{0, 0, kScanWidth, row.scanHeight, 0, 0, 0}));
    }
}

TEST(FlatbedDeskew, AgreesWithImageMagickDeskew)
{
    // ImageMagick measures the skew of the same scans on its own, with our
    // sign: positive when the page's lines rise to the right.
    testsupport::TempDir dir;
    for (const double angle : {-2.5, -1.0, 0.75, 2.0}) {
        SCOPED_TRACE(angle);
        const Sheet sheet = flatbedSheet(angle);
        Image scan = makeScan(format("gray8"), kScanWidth, kScanHeight, sheet, kDarkLid);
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
