// The scan area: typed sizes, dragged and resized selections, units, paper
// sizes on feeders and flatbeds, the paper list's tolerance and the size
// estimate.

#include "ScannerModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using apptest::ModelFixture;
using apptest::ScannerSpec;
using platform::Rect;

namespace {

// A point is 1/72 inch and an inch is 25.4 mm, so one millimetre is about 2.83 points. The double
// 25.4 keeps this from being an integer division.
constexpr double kPointsPerMillimetre = 72 / 25.4;

// The preview's selection is in points while the model's scan window is in millimetres; test
// rectangles are written in millimetres and converted here before they meet the view.
Rect inPoints(const Rect& millimetres)
{
    return {millimetres.x * kPointsPerMillimetre, millimetres.y * kPointsPerMillimetre,
            millimetres.width * kPointsPerMillimetre, millimetres.height * kPointsPerMillimetre};
}

// Compares in millimetres with a tolerance of 1e-4, because areas that went through points or
// typed text pick up rounding errors.
void expectArea(const ScannerModel& model, const Rect& expected)
{
    const Rect area = model.scanWindow();
    EXPECT_NEAR(area.x, expected.x, 1e-4);
    EXPECT_NEAR(area.y, expected.y, 1e-4);
    EXPECT_NEAR(area.width, expected.width, 1e-4);
    EXPECT_NEAR(area.height, expected.height, 1e-4);
}

}  // namespace

TEST(ScanArea, AZeroWidthBecomesOneMillimetreAroundTheLeftEdge)
{
    ModelFixture f;
    f.model.loadPreferences();
    ModelFixture::pick(*f.panel().unitButton, "cm");
    f.panel().xField->typeText("5");
    f.panel().wField->typeText("0");
    // 5 cm puts the left edge at 50 mm. The zero width grows by half a millimetre to each side,
    // from 49.5 to 50.5, and the height stays as it was.
    expectArea(f.model, {49.5, 0, 1, 297});
    EXPECT_EQ(f.panel().wField->stringValue(), "0.10");
    EXPECT_EQ(f.panel().sizeButton->titleOfSelectedItem(), "Custom");

    // At the left limit the widened area is trimmed there.
    f.panel().xField->typeText("0");
    f.panel().wField->typeText("0");
    // Around 0 the millimetre would run from -0.5 to 0.5; the part left of the limit is cut off,
    // not shifted, so 0.5 mm remains.
    expectArea(f.model, {0, 0, 0.5, 297});
}

TEST(ScanArea, AMovedSelectionComesBackAResizedOneIsClipped)
{
    ModelFixture f;
    f.model.loadPreferences();
    PreviewView& view = *f.panel().preview;
    f.model.setSizeX(10, 10, 100, 100, 1, false);
    EXPECT_EQ(view.selection(), inPoints({10, 10, 100, 100}));

    // Dragged 150 mm to the right and past the top: same size, so it moves
    // back inside the 216 × 297 mm area.
    Rect moved = view.selection();
    moved.x += 150 * kPointsPerMillimetre;
    moved.y = -20;
    // Calls the delegate directly, as if the user had let go of the selection. The right edge
    // would be at 160 + 100 = 260 mm, so x goes back to 216 - 100 = 116; the negative y becomes 0.
    view.getSelectionDelegate()->selection(view, moved);
    expectArea(f.model, {116, 0, 100, 100});

    // Resized past the right edge: clipped.
    Rect resized = view.selection();
    resized.width += 200 * kPointsPerMillimetre;
    view.getSelectionDelegate()->selection(view, resized);
    // The width of 300 mm from x = 116 would end at 416; cut at 216 it is 100 again. The result
    // equals the area before, so the next rectangle shows a clip that changes both sizes.
    expectArea(f.model, {116, 0, 100, 100});
    resized = inPoints({50, 50, 400, 400});
    view.getSelectionDelegate()->selection(view, resized);
    // From 50 mm there is room for 216 - 50 = 166 across and 297 - 50 = 247 down.
    expectArea(f.model, {50, 50, 166, 247});
}

TEST(ScanArea, PixelsAtTheResolutionHaveNoFractionDigits)
{
    ModelFixture f;
    f.model.loadPreferences();
    ModelFixture::pick(*f.panel().unitButton, "Pixel");
    // 210 mm at 300 dpi are 2480.3 pixels and 297 mm are 3507.9, both shown rounded to whole
    // pixels.
    EXPECT_EQ(f.panel().wField->stringValue(), "2480");
    EXPECT_EQ(f.panel().hField->stringValue(), "3508");
    // One pixel at 300 dpi is 72 / 300 = 0.24 points, so the ruler's unit depends on the
    // resolution too.
    EXPECT_EQ(f.panel().preview->rulerUnit().pointsPerUnit, 0.24);
    ModelFixture::pick(*f.panel().resolutionButton, "150 dpi");
    EXPECT_EQ(f.panel().wField->stringValue(), "1240");
    ModelFixture::pick(*f.panel().unitButton, "Inch");
    EXPECT_EQ(f.panel().wField->stringValue(), "8.27");
    EXPECT_EQ(f.panel().preview->rulerUnit().name, "Inches");

    // Typed in pixels: 1200 pixels at 150 dpi are 8 inches.
    ModelFixture::pick(*f.panel().unitButton, "Pixel");
    f.panel().wField->typeText("1200");
    EXPECT_NEAR(f.model.scanWindow().width, 203.2, 1e-4);
}

TEST(ScanArea, PapersAreCentredInFeedersThatCentreThem)
{
    struct Case {
        const char* why;
        ScannerSpec spec;
        double left;
    } const cases[] = {
        {"a centring feeder 216 mm wide", {.sources = {{"ADF Front", {216, 500}}}}, 3},
        {"a flatbed", {.sources = {{"Normal", {216, 500}}}}, 0},
        {"a feeder aligning to one side", {.sources = {{"ADF Front", {216, 500}}}, .sideAligned = true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ModelFixture f(c.spec);
        f.model.loadPreferences();
        // Going through A5 makes the A4 pick a real change of size, so the left edge is worked out
        // for the paper just picked. Centred, it is (216 - 210) / 2 = 3 mm.
        ModelFixture::pick(*f.panel().sizeButton, "A5");
        ModelFixture::pick(*f.panel().sizeButton, "A4");
        expectArea(f.model, {c.left, 0, 210, 297});
    }

    // With software crop and de-skew the page starts at the left edge too.
    ModelFixture f({.sources = {{"ADF Front", {216, 500}}}});
    f.model.loadPreferences();
    // The same feeder put A4 at 3 mm in the first case. No paper is picked here, so this choice
    // alone has to leave the area at 0.
    f.panel().autocropDeskewButton->pick(1);
    expectArea(f.model, {0, 0, 210, 297});
}

TEST(ScanArea, PapersUpToATwentiethOfAMillimetreTooLargeAreListed)
{
    // Builds a fresh model for each width. The height of 400 mm is ample for A4, so the width
    // alone decides.
    const auto listed = [](double width) {
        ModelFixture f({.sources = {{"Normal", {width, 400}}}});
        f.model.loadPreferences();
        const auto papers = f.panel().sizeButton->itemTitles();
        return std::find(papers.begin(), papers.end(), "A4") != papers.end();
    };
    EXPECT_TRUE(listed(210 - 0.04));
    EXPECT_FALSE(listed(210 - 0.06));

    ModelFixture f({.sources = {{"Normal", {216, 297}}}});
    f.model.loadPreferences();
    const auto papers = f.panel().sizeButton->itemTitles();
    EXPECT_EQ(papers.front(), "All");
    EXPECT_EQ(papers.back(), "Custom");
    // The height of 297 mm is too short for A3 and for US Legal (355.6 mm), while US Letter at
    // 215.9 × 279.4 mm fits. The count of 1 also rules out a duplicate entry.
    EXPECT_EQ(std::count(papers.begin(), papers.end(), "A3"), 0);
    EXPECT_EQ(std::count(papers.begin(), papers.end(), "US Letter"), 1);
    EXPECT_EQ(std::count(papers.begin(), papers.end(), "US Legal"), 0);
    ModelFixture::pick(*f.panel().sizeButton, "All");
    expectArea(f.model, {0, 0, 216, 297});
}

TEST(ScanArea, TheSizeEstimateFollowsTheColourMode)
{
    ModelFixture f;
    f.model.loadPreferences();
    f.model.setSizeX(0, 0, 210, 297, 1, false);
    const struct {
        const char* colour;
        // At 300 dpi the page has 2480 × 3508 pixels. Three bytes each make 26,099,520 bytes, or
        // 24.89 MB of 1024 × 1024 bytes; gray takes a third of that, line art an eighth of gray.
        // Automatic is estimated as gray.
        const char* shown;
    } cases[] = {{"Color", "Size: 24.89 MB"}, {"Gray", "Size: 8.30 MB"}, {"Lineart", "Size: 1.04 MB"},
                 {"Automatic", "Size: 8.30 MB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        ModelFixture::pick(*f.panel().colorButton, c.colour);
        EXPECT_EQ(f.panel().sizeField->stringValue(), c.shown);
    }
}
