// Buttons fitted to their titles and views placed beside each other, with
// text widths fixed by the test's metrics; and the alert that can be
// silenced for good.

#include "app/settings/InformationalAlert.hpp"
#include "app/settings/InterfaceCategories.hpp"

#include "TestSupport.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/ui/TextMetrics.hpp"

#include <gtest/gtest.h>

#include <memory>

using platform::Button;
using platform::ButtonType;
using platform::Rect;
using platform::View;

namespace {

// Each byte of a title one point wide, so fitted widths are whole numbers
// the test chooses by the title's length.
struct BytePerPointMetrics : platform::TextMetrics {
    // "Yes" measures 3 points. The height is the same for every title, and the font is ignored.
    platform::Size measure(const std::string& text, const platform::FontSpec&) const override
    {
        return {double(text.size()), 16};
    }
};

// Swaps the process-wide metrics for the life of the object and puts the previous ones back in the
// destructor, so they return even when an ASSERT leaves the test early. Create it before anything
// is measured.
struct FixedMetrics {
    FixedMetrics() : previous(platform::TextMetrics::install(std::make_shared<BytePerPointMetrics>())) {}
    ~FixedMetrics() { platform::TextMetrics::install(previous); }
    std::shared_ptr<const platform::TextMetrics> previous;
};

std::shared_ptr<Button> button(const std::string& title, const Rect& frame)
{
    auto b = std::make_shared<Button>(ButtonType::Push, title);
    b->setFrame(frame);
    return b;
}

// The platform's own fit of the title: y and height are its, the width the
// title's plus the push button's margins.
Rect fitted(const std::string& title, const Rect& frame)
{
    auto b = button(title, frame);
    b->sizeToFit();
    return b->frame();
}

// A title whose platform fit is `width` points wide.
std::string titleOfWidth(double width)
{
    // An empty title's fit is the margins alone, and each further letter adds one point. With
    // margins of 20, a width of 60 would take 40 letters. `width` must not be smaller than the
    // margins, as the difference becomes an unsigned length.
    const double margins = fitted("", {}).width;
    return std::string(std::size_t(width - margins), 'm');
}

// Given to a Responder, this turns each dialog that no expectation covers into a test failure.
platform::Responder::Unexpected failTest()
{
    return [](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; };
}

}  // namespace

TEST(InterfaceCategories, FitButtonsToTheirTitles)
{
    FixedMetrics metrics;
    // Checks the helper first: the expected widths below count on a title that fits to exactly 60.
    ASSERT_EQ(fitted(titleOfWidth(60), {}).width, 60);
    // Uses the same starting frame as the cases, because the fitted y is derived from the frame
    // the button had before.
    const double y = fitted("", {100, 20, 80, 10}).y;
    const double height = fitted("", {}).height;  // the platform's fit decides y and height

    const View neighbour(Rect{300, 5, 50, 20});
    struct Case {
        const char* why;
        double fittedWidth;
        void (*operation)(Button& b, const View& neighbour);
        // In the first two rows the button ends at 298, 2 points before the neighbour; the extra
        // argument widens the button, 60 + 8 = 68 by default and 60 + 2 = 62. Right aligned rows
        // keep the edge at 100 + 80 = 180: 180 - 58 = 122 and 180 - 68 = 112.
        double x, width;
    } const cases[] = {
        {"left of a view at 300, fitted 60", 60, [](Button& b, const View& v) { sizeToFitLeftOf(b, v); }, 230, 68},
        {"left of a view with a gap of 2", 60, [](Button& b, const View& v) { sizeToFitLeftOf(b, v, 2); }, 236, 62},
        {"right aligned from 100 + 80, fitted 50", 50, [](Button& b, const View&) { sizeToFitRightAligned(b); }, 122, 58},
        {"right aligned, fitted 60", 60, [](Button& b, const View&) { sizeToFitRightAligned(b); }, 112, 68},
        {"left aligned keeps x", 60, [](Button& b, const View&) { sizeToFitLeftAligned(b); }, 100, 68},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The operations change the frame, so each case starts with a new button.
        auto b = button(titleOfWidth(c.fittedWidth), {100, 20, 80, 10});
        c.operation(*b, neighbour);
        EXPECT_EQ(b->frame(), (Rect{c.x, y, c.width, height}));
    }
}

TEST(InterfaceCategories, PlaceViewsBesideOthers)
{
    // Only x may change; y stays 7 although the other view is at 3. Left of it with a gap of 4:
    // 200 - 4 - 40 = 156. Right edges aligned: 200 + 100 - 40 = 260. Moved by -30: 230.
    View view(Rect{10, 7, 40, 20});
    const View other(Rect{200, 3, 100, 30});
    setFrameLeftOf(view, other, 4);
    EXPECT_EQ(view.frame(), (Rect{156, 7, 40, 20}));
    setFrameRightAlignedOf(view, other);
    EXPECT_EQ(view.frame(), (Rect{260, 7, 40, 20}));
    setFrameMovedBy(view, -30);
    EXPECT_EQ(view.frame(), (Rect{230, 7, 40, 20}));
}

TEST(InformationalAlert, ButtonsAnswerOneZeroAndMinusOne)
{
    testsupport::TempDir dir;
    platform::UserDefaults defaults(dir.file("defaults.plist"));
    platform::Responder responder(failTest());
    // One expectation per alert, pressing buttons 0, 1 and 2 in turn; the callbacks must then
    // report 1, 0 and -1.
    for (int pressed = 0; pressed < 3; ++pressed)
        responder.expect({.title = "Question", .button = pressed});

    std::vector<int> results;
    for (int i = 0; i < 3; ++i) {
        // The empty string after the callback is the key. Without one there is no checkbox, and
        // nothing may be stored under kDontAskAgainKey.
        VHBeginInformationalAlertSheet(
            "Question", "Yes", "No", "Later", [&](platform::Alert&, int result) { results.push_back(result); }, "",
            "Shall we?", defaults);
    }
    EXPECT_EQ(results, (std::vector<int>{1, 0, -1}));
    const auto records = responder.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].buttons, (std::vector<std::string>{"Yes", "No", "Later"}));
    EXPECT_EQ(records[0].informativeText, "Shall we?");
    EXPECT_FALSE(records[0].showsSuppressionButton) << "an alert without a key cannot be silenced";
    EXPECT_FALSE(defaults.objectForKey(kDontAskAgainKey));
}

TEST(InformationalAlert, ASilencedAlertStaysSilentAfterTheDefaultsAreReloaded)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("defaults.plist");
    int calls = 0;
    // Both launches share this callback and its counter, so the final count shows whether the
    // silenced alert called back.
    const AlertDismissed count = [&](platform::Alert&, int) { ++calls; };
    {
        // The block stands for the first launch: its defaults and responder are gone before the
        // file is loaded again below.
        platform::UserDefaults defaults(file);
        platform::Responder responder(failTest());
        // Button 1 is "No": ticking the checkbox silences the alert whichever answer is given with
        // it.
        responder.expect({.title = "TWAIN Bridge Installation", .button = 1, .suppress = true});
        responder.expect({.title = "Other question", .button = 0});
        // The empty third title adds no button, and the text has to arrive with its "%@"
        // untouched.
        VHBeginInformationalAlertSheet("TWAIN Bridge Installation", "Yes", "No", "", count, "bridge-install",
                                       "%@ is not a format here", defaults);
        VHBeginInformationalAlertSheet("Other question", "OK", "", "", count, "other-key", "", defaults);
        const auto records = responder.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_TRUE(records[0].showsSuppressionButton);
        EXPECT_EQ(records[0].informativeText, "%@ is not a format here");
        EXPECT_EQ(records[0].buttons, (std::vector<std::string>{"Yes", "No"}));
        EXPECT_EQ(calls, 2);
    }

    // A new launch: the silenced key shows nothing and calls nobody; the
    // other key was not ticked and still asks.
    platform::UserDefaults reloaded(file);
    const auto silenced = reloaded.dictionaryForKey(kDontAskAgainKey);
    ASSERT_TRUE(silenced);
    EXPECT_EQ(silenced->at("bridge-install"), platform::PlistValue::boolean(true));
    EXPECT_FALSE(silenced->contains("other-key"));

    platform::Responder responder(failTest());
    responder.expect({.title = "Other question"});
    VHBeginInformationalAlertSheet("TWAIN Bridge Installation", "Yes", "No", "", count, "bridge-install", "", reloaded);
    VHBeginInformationalAlertSheet("Other question", "OK", "", "", count, "other-key", "", reloaded);
    // Only the other question was shown, so the count goes from 2 to 3. Had the silenced alert
    // appeared, failTest() would have reported it as well.
    EXPECT_EQ(responder.records().size(), 1u);
    EXPECT_EQ(calls, 3);
}
