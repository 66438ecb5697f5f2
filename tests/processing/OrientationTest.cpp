// Orientation and skew detection on text pages made by netpbm and
// ImageMagick.

#include "FilterImages.hpp"
#include "PnmFiles.hpp"
#include "TestSupport.hpp"

#include "image/Colorspace.hpp"
#include "processing/Orientation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using testsupport::quoted;
using testsupport::run;

namespace {

const char* const kText =
    "The quick brown fox jumps over the lazy dog while\n"
    "the scanner feeds another page of the quarterly\n"
    "report into the tray; every line holds words of\n"
    "different lengths, with capitals, digits 0123 and\n"
    "punctuation marks, so that the detector sees a\n"
    "realistic mixture of ascenders and descenders in\n"
    "ordinary running text. Justified columns are not\n"
    "needed: a ragged right margin is what most letters\n"
    "and memos have, and the orientation should still\n"
    "be found from the shapes of the characters alone.\n"
    "Quiet jigsaw puzzles keep many happy folk busy on\n"
    "long winter evenings by the fire in the old inn.\n";

// Characters of pbmtext's built-in font enlarged three times: about the size
// of 10-point text scanned at 300 dpi.
constexpr int kEnlarge = 3;

class TextPage : public testing::Test
{
protected:
    // The text page through a netpbm or ImageMagick pipeline ending in PGM.
    Image make(const std::string& text, const std::string& pipeline)
    {
        testsupport::writeFile(dir.file("text.txt"), text);
        const auto result = run("pbmtext < " + quoted(dir.file("text.txt")) + " | pamenlarge " +
                                std::to_string(kEnlarge) + " | " + pipeline + " | pamdepth 255 2>/dev/null | pamtopnm");
        if (result.status != 0)
            throw std::runtime_error("page pipeline failed");
        return pnmtest::parsePgm(result.output);
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(TextPage, TurnedPagesComeBackUpright)
{
    struct Case {
        const char* flip;
        int expected;  // the clockwise turn that brings the text upright
    } const cases[] = {{"-null", 0}, {"-r90", 90}, {"-r180", 180}, {"-r270", 270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flip);
        Image page = make(kText, std::string("pamflip ") + c.flip);
        Image before(page);
        float angle = NAN;
        EXPECT_EQ(autoRotate2(page, &angle, false, nullptr), c.expected);
        EXPECT_EQ(filtertest::samplesOf(page), filtertest::samplesOf(before)) << "the page is only read";
        if (c.expected != 180) {
            EXPECT_NEAR(angle, 0, 0.5);
        }
    }
}

TEST_F(TextPage, EveryPagePreparationFindsTheSameOrientation)
{
    // Gray paper and ink through the level stretch and the bilevel
    // conversion, colour with alpha, a 1-bit page, and a work image handed in
    // (taken over and deleted: the leak checker would report it otherwise).
    Image gray = make(kText, "pamflip -r180 | pamdepth 255 2>/dev/null | pamfunc -multiplier 0.8 | pamfunc -adder 30");
    float angle = NAN;
    EXPECT_EQ(autoRotate2(gray, &angle, false, nullptr), 180);

    Image rgba(gray);
    colorspace_by_name(rgba, "rgba8");
    EXPECT_EQ(autoRotate2(rgba, &angle, false, nullptr), 180);

    Image bilevel = make(kText, "pamflip -r180");
    colorspace_by_name(bilevel, "bw");
    EXPECT_EQ(autoRotate2(bilevel, &angle, false, nullptr), 180);

    Image page = make(kText, "pamflip -r90");
    Image* work = new Image(page);
    EXPECT_EQ(autoRotate2(page, &angle, false, work), 90);

}

namespace {

// Text set in the URW fonts by ImageMagick, two paragraphs wrapped for a
// column about 4.7 inches wide at 11 points.
const char* const kParagraphs[] = {
    "The committee met on Tuesday morning to review the quarterly figures\n"
    "submitted by the regional offices. Sales in the northern district\n"
    "rose by eleven percent compared with the same period last year, while\n"
    "the southern branches reported a modest decline that the managers\n"
    "attributed to the unusually wet spring. Several members questioned\n"
    "whether the new pricing policy had been applied consistently.",
    "In the second part of the session the committee turned to the plan\n"
    "for a shared document archive. At present every office keeps its own\n"
    "paper files, which makes it difficult to find contracts, invoices and\n"
    "letters when a customer calls with a question. The proposal would scan\n"
    "all incoming mail on the day it arrives and keep searchable files.",
};

class UrwTextPage : public testing::Test
{
protected:
    // The paragraphs set in `font` at `dpi`, with a margin of a third of an
    // inch, as an 8-bit gray PGM file.
    std::string render(const std::string& font, int dpi)
    {
        const std::string path = dir.file(font + "-" + std::to_string(dpi) + ".pgm");
        std::string labels;
        for (const char* paragraph : kParagraphs)
            labels += " +size label:" + quoted(paragraph) + " -size 1x" + std::to_string(dpi / 6) + " xc:white";
        const auto made = run("convert -background white -fill black -font " + font + " -density " +
                                  std::to_string(dpi) + " -pointsize 11" + labels +
                                  " -append -bordercolor white -border " + std::to_string(dpi / 3) +
                                  " -colorspace gray -depth 8 " + quoted(path),
                              true);
        if (made.status != 0)
            throw std::runtime_error("rendering failed: " + made.output);
        return path;
    }

    // The rendered page turned clockwise by `turn` degrees and then by
    // `skew`, by ImageMagick, on white.
    Image turned(const std::string& page, int turn, double skew)
    {
        const auto result = run("convert " + quoted(page) + " -background white -rotate " + std::to_string(turn) +
                                " -rotate " + std::to_string(skew) + " -depth 8 pgm:-");
        if (result.status != 0)
            throw std::runtime_error("turning failed");
        Image image = pnmtest::parsePgm(result.output);
        image.setResolution(dpi, dpi);
        return image;
    }

    testsupport::TempDir dir;
    int dpi = 0;
};

}  // namespace

TEST_F(UrwTextPage, UprightPagesAreNeverTurnedAndTurnedOnesComeBack)
{
    // ImageMagick turns clockwise, as `rotate` does: a page turned by t
    // comes back upright by 360 - t. An upright page is never turned, at any
    // skew up to 10 degrees; when only the skew is wanted no page is turned.
    // (Eleven lines turned and skewed by 7.5 degrees or more can stay as they
    // are: their lines chain into pairs and too few of them vote.)
    const struct {
        const char* font;
        int dpi;
    } faces[] = {{"NimbusRoman-Regular", 300}, {"NimbusSans-Regular", 200}};
    for (const auto& face : faces) {
        dpi = face.dpi;
        const std::string page = render(face.font, face.dpi);
        for (const double skew : {-10.0, -4.4, -2.2, 0.0, 4.4, 7.5, 10.0}) {
            SCOPED_TRACE(std::string(face.font) + " " + std::to_string(face.dpi) + " dpi, skew " +
                         std::to_string(skew));
            Image upright = turned(page, 0, skew);
            float angle = NAN, only = NAN;
            EXPECT_EQ(autoRotate2(upright, &angle, false, nullptr), 0);
            EXPECT_EQ(autoRotate2(upright, &only, true, nullptr), 0);
            // The text's lines climb to the right when ImageMagick turns the
            // page counter-clockwise: a positive skew. Near 10 degrees some
            // neighbouring characters lie beyond the 10 degrees a line's
            // measure takes, and the skew reads up to 1.5 degrees small.
            EXPECT_NEAR(angle, -skew, 1.5);
            EXPECT_EQ(angle, only);
        }
        for (const int turn : {90, 180, 270})
            for (const double skew : {-4.4, 0.0, 6.0}) {
                SCOPED_TRACE(std::string(face.font) + " " + std::to_string(face.dpi) + " dpi, turned " +
                             std::to_string(turn) + ", skew " + std::to_string(skew));
                Image turnedPage = turned(page, turn, skew);
                float angle = NAN;
                EXPECT_EQ(autoRotate2(turnedPage, &angle, false, nullptr), (360 - turn) % 360);
                EXPECT_EQ(autoRotate2(turnedPage, &angle, true, nullptr), 0) << "only the skew was wanted";
            }
    }
}

TEST_F(UrwTextPage, ShortNotesInEveryTurnComeBackUpright)
{
    // Notes of two or three lines, some under an 18-point title, in 12-point
    // text with 14.4-point leading, set at a slight tilt: few lines, and so
    // few votes, yet each line votes clearly. Every turned note comes back
    // upright; no upright note is turned.
    const struct {
        const char* title;  // none when empty
        const char* lines;
    } notes[] = {
        {"Meeting Notes", "Please bring the signed forms to the office.\nThe meeting starts at nine on Monday."},
        {"", "Please find the signed contract enclosed.\nWith kind regards from the team."},
        {"", "The printer on the second floor is broken.\nUse the one next to the kitchen instead.\n"
             "A technician will come by on Thursday."},
        {"Delivery Note", "Two boxes of printer paper, left at the front desk."},
        {"Reminder", "The library closes early on Friday afternoon."},
        {"Invoice 2041", "Payment is due within thirty days of receipt."},
    };
    const struct {
        const char* font;
        int dpi;
    } faces[] = {{"NimbusRoman-Regular", 200}, {"NimbusSans-Regular", 300}};  // in turn
    for (size_t n = 0; n < std::size(notes); ++n) {
        const auto& note = notes[n];
        const auto& face = faces[n % std::size(faces)];
        dpi = face.dpi;
        const std::string path = dir.file("note.pgm");
        const std::string title = *note.title ? " -pointsize 18 label:" + quoted(note.title) : "";
        const auto made = run("convert -background white -fill black -font " + std::string(face.font) + " -density " +
                                  std::to_string(dpi) + title + " -pointsize 12 -interline-spacing " +
                                  std::to_string(dpi / 30) + " label:" + quoted(note.lines) +
                                  " -append -bordercolor white -border " + std::to_string(dpi / 3) +
                                  " -colorspace gray -depth 8 " + quoted(path),
                              true);
        ASSERT_EQ(made.status, 0) << made.output;
        for (const int turn : {0, 90, 180, 270}) {
            SCOPED_TRACE(std::string(face.font) + ": " + note.title + " " + note.lines + ", turned " +
                         std::to_string(turn));
            Image page = turned(path, turn, 1.5);
            float angle = NAN;
            EXPECT_EQ(autoRotate2(page, &angle, false, nullptr), (360 - turn) % 360);
        }
    }
}

TEST_F(TextPage, SkewHasTheRightSizeAndSign)
{
    // Turned clockwise, the lines descend to the right: the skew is negative.
    for (int degrees : {2, -2}) {
        SCOPED_TRACE(degrees);
        testsupport::writeFile(dir.file("text.txt"), kText);
        const auto result = run("pbmtext < " + quoted(dir.file("text.txt")) + " | pamenlarge " +
                                std::to_string(kEnlarge) + " | convert - -background white -rotate " +
                                std::to_string(degrees) + " -threshold 50% -depth 8 pgm:- | pamtopnm");
        ASSERT_EQ(result.status, 0);
        Image page = pnmtest::parsePgm(result.output);
        float angle = NAN;
        EXPECT_EQ(autoRotate2(page, &angle, false, nullptr), 0);
        EXPECT_NEAR(angle, -degrees, 0.3);
    }
}

TEST_F(TextPage, BlankPagesAndShortTextsLeaveTheAngleAsPreset)
{
    Image blank = filtertest::uniform(400, 300, 1, 8, 255);
    float angle = NAN;
    EXPECT_EQ(autoRotate2(blank, &angle, false, nullptr), 0);
    EXPECT_TRUE(std::isnan(angle));

    // Rows of blocks the size of characters: three lines measure three
    // angles, not enough to report one; a fourth line reports it.
    for (int rows : {3, 4}) {
        SCOPED_TRACE(rows);
        Image blocks = filtertest::uniform(400, 300, 1, 8, 255);
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < 12; ++k)
                for (int y = 0; y < 12; ++y)
                    for (int x = 0; x < 8; ++x)
                        filtertest::storeSample(blocks, 30 + 50 * r + y, 20 + 16 * k + x, 0);
        angle = NAN;
        EXPECT_EQ(autoRotate2(blocks, &angle, false, nullptr), 0);
        EXPECT_EQ(std::isnan(angle), rows == 3) << angle;
        EXPECT_EQ(autoRotate2(blocks, nullptr, false, nullptr), 0);
    }
}

TEST(ClusterGeometry, OverlapsAndDistances)
{
    uint8_t pixel = 0, visited = 0;
    auto box = [&](int x1, int y1, int x2, int y2) {
        cluster c(&pixel, &visited, 1, 1, 1, 1, x1, y1);
        c.x2 = x2;
        c.y2 = y2;
        return c;
    };
    const cluster a = box(0, 0, 9, 4), b = box(5, 2, 14, 10), far = box(20, 20, 21, 21);
    EXPECT_EQ(clusterOverlapX(&a, &b), 5);
    EXPECT_EQ(clusterOverlapY(&a, &b), 3);
    EXPECT_EQ(clusterOverlapX(&a, &far), 0);
    EXPECT_EQ(clusterOverlapY(&far, &a), 0);
    // Centres (5, 2) and (10, 6): integer halves of the sizes.
    EXPECT_FLOAT_EQ(clusterDist(&a, &b), std::sqrt(41.0f));
    EXPECT_TRUE(clustComp(&a, &b));
    EXPECT_FALSE(clustComp(&b, &a));
    EXPECT_FALSE(clustComp(&a, &a));
}
