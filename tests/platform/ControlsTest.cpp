// Buttons, matrices, fields, sliders, steppers, colour wells, progress bars
// and their sizes under fixed and real text metrics.

#include "platform/ui/Button.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/ValueControls.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

using namespace platform;

namespace {

// Installs metrics for one test and puts the previous ones back.
class MetricsScope
{
public:
    // install() returns the metrics it replaces, and these are kept for the destructor. The
    // metrics are shared by the whole process, so scopes must end in the reverse order of their
    // creation. A null pointer is allowed and selects the font service.
    explicit MetricsScope(std::shared_ptr<const TextMetrics> metrics) : previous(TextMetrics::install(std::move(metrics))) {}
    // Restoring in the destructor also covers a test that leaves early, so later tests do not
    // measure with this one's metrics.
    ~MetricsScope() { TextMetrics::install(previous); }

private:
    std::shared_ptr<const TextMetrics> previous;
};

}  // namespace

TEST(Controls, FieldsReadTheLeadingNumber)
{
    struct Case {
        const char* text;
        int integer;
        double real;
    } const cases[] = {
        {"12", 12, 12},
        {"12.7", 12, 12.7},  // an integer field keeps the integer part
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"  -3 pages", -3, -3},
        {"+8", 8, 8},
        {"0.25", 0, 0.25},
        {"1e3", 1, 1000},
        {"1,234", 1, 1},  // no grouping: the comma ends the number
        {"99999999999", INT_MAX, 99999999999.0},
        {"-99999999999", INT_MIN, -99999999999.0},
        {"nan", 0, 0},
        {"1e999", 1, 0},
    };
    // One field serves all rows, so a number left over from the previous text would show up as a
    // failure.
    auto field = std::make_shared<TextField>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        field->setStringValue(c.text);
        // The integer is read from the text by itself and is not the double cut short: "1e3" gives
        // 1 here but 1000 below. Numbers beyond the range of int stop at INT_MAX or INT_MIN.
        EXPECT_EQ(field->intValue(), c.integer);
        // Text that yields no finite double reads as 0: both "nan" and "1e999", which overflows,
        // give 0 here.
        EXPECT_EQ(field->doubleValue(), c.real);
    }
}

TEST(Controls, NumbersSetIntoAFieldReadBackTheSame)
{
    // The two numbers of a format are the fewest and the most fraction digits: 2.0 becomes "2"
    // under {0, 2} but "2.0" under {1, 2}. A negative value that rounds to zero loses its sign, so
    // -0.001 reads "0".
    struct Case {
        std::optional<NumberFormat> format;
        double value;
        const char* text;
    } const cases[] = {
        {NumberFormat{0, 0}, 12, "12"},
        {NumberFormat{0, 0}, 1234567, "1234567"},  // never grouped
        {NumberFormat{0, 0}, 2.5, "2"},            // half to even, as printf rounds
        {NumberFormat{0, 2}, 0.8, "0.8"},
        {NumberFormat{0, 2}, 1.5, "1.5"},
        {NumberFormat{0, 2}, 2.0, "2"},
        {NumberFormat{1, 2}, 2.0, "2.0"},
        {NumberFormat{0, 2}, -0.001, "0"},
        {std::nullopt, 0.8, "0.8"},
        {std::nullopt, 72, "72"},
        {std::nullopt, -20, "-20"},
    };
    auto field = std::make_shared<TextField>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The format is set for every row, including the empty one, because the field is reused
        // and would otherwise keep the previous row's format.
        field->setNumberFormat(c.format);
        field->setDoubleValue(c.value);
        EXPECT_EQ(field->stringValue(), c.text);
    }
}

TEST(Controls, SteppersStopOrWrapAtTheirLimits)
{
    // Wrapping lands on the opposite limit itself and carries nothing over: one click up from 10
    // in the range 0 to 10 gives 0. Without wrapping the value stops at the limit, so 8 plus a
    // step of 4 gives 10, not 12.
    struct Case {
        const char* why;
        double min, max, increment;
        bool wraps;
        double start;
        int clicks;  // positive up, negative down
        double expected;
    } const cases[] = {
        {"steps up", 0, 10, 1, false, 5, 3, 8},
        {"stops at the maximum", 0, 10, 1, false, 9, 3, 10},
        {"stops at the minimum", 1, 999, 1, false, 2, -5, 1},
        {"wraps past the maximum", 0, 10, 1, true, 10, 1, 0},
        {"wraps past the minimum", 0, 10, 1, true, 0, -1, 10},
        {"a step that would overshoot stops at the limit", 0, 10, 4, false, 8, 1, 10},
        {"rotation in degrees", -360, 360, 90, false, 0, -5, -360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto stepper = std::make_shared<Stepper>(c.min, c.max, c.increment);
        stepper->setValueWraps(c.wraps);
        stepper->setDoubleValue(c.start);
        int actions = 0;
        stepper->setAction([&](Control&) { ++actions; });
        // The rotation row shows the path: five clicks down from 0 pass -90, -180, -270 and -360,
        // and the fifth stays at -360.
        for (int i = 0; i < std::abs(c.clicks); ++i)
            c.clicks > 0 ? stepper->clickUp() : stepper->clickDown();
        EXPECT_EQ(stepper->doubleValue(), c.expected);
        // The action fires on every click, even one that cannot move the value: from 9, three
        // clicks up give 10, 10, 10 and still three actions.
        EXPECT_EQ(actions, std::abs(c.clicks));
    }

    // Values set directly are clamped; a disabled stepper ignores clicks.
    auto stepper = std::make_shared<Stepper>(1, 999);
    stepper->setDoubleValue(5000);
    EXPECT_EQ(stepper->intValue(), 999);
    // NaN compares false with both limits, so a plain comparison clamp could let it through. The
    // stepper must fall back to its minimum, 1.
    stepper->setDoubleValue(std::nan(""));
    EXPECT_EQ(stepper->intValue(), 1);
    stepper->setEnabled(false);
    // The value stands at the minimum, so a click that was not ignored would show as 2.
    stepper->clickUp();
    EXPECT_EQ(stepper->intValue(), 1);
}

TEST(Controls, SlidersAndBarsKeepTheirValuesInRange)
{
    auto quality = std::make_shared<Slider>(0, 1);
    quality->setDoubleValue(0.8);
    // The comparison needs the float literal, because 0.8 as a float and as a double are different
    // numbers.
    EXPECT_EQ(quality->floatValue(), 0.8f);
    quality->setDoubleValue(1.5);
    EXPECT_EQ(quality->doubleValue(), 1);
    quality->setLimits(0.2, 0.5);  // the value follows the new range
    EXPECT_EQ(quality->doubleValue(), 0.5);
    quality->slideTo(0.3);
    EXPECT_EQ(quality->doubleValue(), 0.3);

    auto bar = std::make_shared<ProgressIndicator>();
    EXPECT_TRUE(bar->isIndeterminate());
    bar->setIndeterminate(false);
    bar->setDoubleValue(250);
    // No limits were given, so this also fixes the default maximum at 100.
    EXPECT_EQ(bar->doubleValue(), 100);
    bar->setUsesThreadedAnimation(true);
    bar->startAnimation();
    EXPECT_TRUE(bar->isAnimating());
    bar->stopAnimation();
    EXPECT_FALSE(bar->isAnimating());

    auto well = std::make_shared<ColorWell>();
    EXPECT_EQ(well->color(), (Color{0, 0, 0, 1}));
    well->pick({0.5, 0.5, 0.5, 1});
    EXPECT_EQ(well->color(), (Color{0.5, 0.5, 0.5, 1}));
}

TEST(Controls, ButtonsAndMatrices)
{
    int actions = 0;
    auto checkbox = std::make_shared<Button>(ButtonType::Checkbox, "Imprint text mark");
    checkbox->setAction([&](Control&) { ++actions; });
    checkbox->performClick();
    EXPECT_TRUE(checkbox->isOn());
    checkbox->performClick();
    EXPECT_EQ(checkbox->state(), kStateOff);
    checkbox->setState(kStateMixed);
    checkbox->performClick();
    // A click on a mixed checkbox turns it on, not off.
    EXPECT_EQ(checkbox->state(), kStateOn);
    checkbox->setEnabled(false);
    checkbox->performClick();
    EXPECT_EQ(checkbox->state(), kStateOn);
    // Three clicks on the enabled checkbox give three actions; setState() and the click while
    // disabled add none.
    EXPECT_EQ(actions, 3);

    auto push = std::make_shared<Button>(ButtonType::Push, "Scan");
    push->performClick();
    // A push button keeps no state, so clicking it leaves it off.
    EXPECT_EQ(push->state(), kStateOff);

    // The imprinter's position matrix: tag 10 × column + row.
    auto gravity = std::make_shared<Matrix>(3, 3);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            gravity->setCell(row, column, {"", 10 * column + row});
    // With nothing selected the tag is -1, which stays distinct from the cell at row 0, column 0,
    // whose tag is 0.
    EXPECT_EQ(gravity->selectedTag(), -1);
    EXPECT_TRUE(gravity->selectCellWithTag(11));
    EXPECT_EQ(gravity->selectedTag(), 11);
    // The tags run to 22, for row 2 and column 2, so 33 matches no cell. A failed search must
    // leave the earlier selection alone.
    EXPECT_FALSE(gravity->selectCellWithTag(33));
    EXPECT_EQ(gravity->selectedTag(), 11);
    gravity->selectCell(5, 0);  // outside: nothing changes
    EXPECT_EQ(gravity->selectedTag(), 11);
    gravity->clickCell(2, 2);
    EXPECT_EQ(gravity->selectedTag(), 22);
    EXPECT_EQ(gravity->selectedRow(), 2);
    EXPECT_EQ(gravity->selectedColumn(), 2);
}

TEST(Controls, SizeToFitUnderFixedMetrics)
{
    // Each character is half the font size wide, lines 1.25 × the size high.
    MetricsScope scope(std::make_shared<FixedTextMetrics>(0.5, 1.25));
    struct Case {
        const char* why;
        std::shared_ptr<View> view;
        Size expected;
    } const cases[] = {
        // 2 characters × 6.5 = 13, plus a 14-point margin each side, 32 high.
        {"push button", std::make_shared<Button>(ButtonType::Push, "OK"), {41, 32}},
        // 6 × 6.5 = 39, plus box and gap 22; 18 high.
        {"checkbox", std::make_shared<Button>(ButtonType::Checkbox, "Timer:"), {61, 18}},
        // 11 × 5.5 = 60.5 in 11 points, plus 2 each side; 13.75 + 4 high.
        {"label", std::make_shared<TextField>("Folder name"), {64.5, 17.75}},
        // Multi-byte characters count once: "für" is 3 × 6.5.
        {"accented label", std::make_shared<TextField>("f\xC3\xBCr"), {23.5, 20.25}},
    };
    // The font has to be set before the sizing loop, since the expected size is worked out for 11
    // points; the other rows rely on the default of 13, half of which is 6.5. The cast is needed
    // because the table holds plain views.
    std::static_pointer_cast<Control>(cases[2].view)->setFont(FontSpec::system(11));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The origin must survive sizeToFit() while the 1 by 1 size is replaced.
        c.view->setFrame({300, 40, 1, 1});
        c.view->sizeToFit();
        // Exact comparison works because the widths and heights here, such as 64.5 and 17.75, are
        // exact in binary.
        EXPECT_EQ(c.view->frame(), (Rect{300, 40, c.expected.width, c.expected.height}));
    }
}

TEST(Controls, SizeToFitWithRealFontsGrowsWithTheText)
{
    MetricsScope scope(nullptr);  // the font service
    // Real widths depend on the installed fonts, so only their order is checked. Starting from 0
    // makes the first title prove that it has a width at all.
    double last = 0;
    for (const char* title : {"OK", "Cancel", "Continue scanning", "Continue scanning more pages"}) {
        SCOPED_TRACE(title);
        auto button = std::make_shared<Button>(ButtonType::Push, title);
        button->sizeToFit();
        EXPECT_GT(button->frame().width, last);
        last = button->frame().width;
    }
    // Bold text is wider than regular text of the same size.
    auto regular = std::make_shared<TextField>("Scanner lamp warming up");
    auto bold = std::make_shared<TextField>("Scanner lamp warming up");
    // The 13 has to match the default size of the regular field, or the comparison would measure
    // size instead of weight.
    bold->setFont(FontSpec::boldSystem(13));
    regular->sizeToFit();
    bold->sizeToFit();
    EXPECT_GT(bold->frame().width, regular->frame().width);
    EXPECT_GT(regular->frame().height, 13);
}
