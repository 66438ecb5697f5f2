// The list chooser: the names in its table with the proposed one selected,
// and the index its buttons answer.

#include "platform/ui/ListChooser.hpp"

#include "platform/ui/Button.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/Window.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Three names are enough to tell a first, a middle and a last row apart; the tests propose index
// 1, 0 and 2 in turn.
const std::vector<std::string> kSources = {"Flatbed", "Feeder", "Film"};

// Looks at the direct subviews of the content view only, so a T nested deeper is not found. The
// first match in subview order wins, null means there is none, and the window's views keep
// ownership of the result.
template <typename T>
T* findIn(Window& window)
{
    for (const auto& view : window.contentView()->subviews())
        if (auto* found = dynamic_cast<T*>(view.get()))
            return found;
    return nullptr;
}

// Same one-level search, but the title has to match exactly as well; null when no button carries
// it.
Button* buttonTitled(Window& window, const std::string& title)
{
    for (const auto& view : window.contentView()->subviews())
        if (auto* button = dynamic_cast<Button*>(view.get()); button && button->title() == title)
            return button;
    return nullptr;
}

}  // namespace

TEST(ListChooser, ShowsTheNamesWithTheProposedOneSelected)
{
    Responder responder([](const std::string& what) { ADD_FAILURE() << what; });
    std::vector<std::string> shown;
    // Starts at a value other than the expected 1, so the last check also fails when the act below
    // never ran.
    int selected = -2;
    // Has to be registered before the chooser is called: the act sees the panel's window while
    // that call is under way, and the locals keep what it read for the checks afterwards.
    responder.expect({.title = "Select Source", .act = [&](Window& window) {
                          TableView* table = findIn<TableView>(window);
                          // Inside a lambda this returns from the lambda only; `shown` then stays
                          // empty and the comparison after the call fails too.
                          ASSERT_NE(table, nullptr);
                          for (int row = 0; row < table->numberOfRows(); ++row)
                              shown.push_back(table->cellText(0, row));
                          selected = table->selectedRow();
                          EXPECT_NE(buttonTitled(window, "Select"), nullptr);
                          EXPECT_NE(buttonTitled(window, "Cancel"), nullptr);
                      }});
    EXPECT_EQ(runListChooser("Select Source", kSources, 1), std::optional<std::size_t>(1));
    EXPECT_EQ(shown, kSources);
    EXPECT_EQ(selected, 1);
}

// What the user does in the panel decides the answer: the row clicked and
// then the Select button, Cancel, or Select with no row selected; the
// panel's own OK and Cancel answer alike.
TEST(ListChooser, AnswersTheRowTheUserChose)
{
    // `click` and `press` build acts: each returns a closure holding its own copy of the argument,
    // so it can run later, when the panel is up.
    const auto click = [](int row) {
        return [row](Window& window) { findIn<TableView>(window)->clickRow(row); };
    };
    const auto press = [](const char* title) {
        return [title](Window& window) { buttonTitled(window, title)->performClick(); };
    };
    // Each row pairs a scripted answer with the index the chooser must return; nullopt means no
    // choice was made.
    const struct {
        const char* why;
        DialogAnswer answer;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"another row, then OK", {.title = "Pick", .act = click(2)}, 2},
        {"another row, then Select",
         {.title = "Pick", .button = 1, .act = [&](Window& w) {
              // `.button = 1` alone yields no choice, as the panel cancelled below shows, so
              // getting 2 here proves that the press on Select settled the answer.
              click(2)(w);
              press("Select")(w);
          }},
         2},
        {"another row, then Cancel",
         {.title = "Pick", .act = [&](Window& w) {
              // The reverse: without `.button` the first case returns the clicked row, so nullopt
              // here comes from the press on Cancel.
              click(2)(w);
              press("Cancel")(w);
          }},
         std::nullopt},
        {"the panel cancelled", {.title = "Pick", .button = 1}, std::nullopt},
        {"no row selected", {.title = "Pick", .act = [](Window& w) { findIn<TableView>(w)->deselectAll(); }},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Responder responder([](const std::string& what) { ADD_FAILURE() << what; });
        responder.expect(c.answer);
        // Row 0 is proposed while the clicks go to row 2, so a 2 can't come from the proposal.
        EXPECT_EQ(runListChooser("Pick", kSources, 0), c.chosen);
        // Shows that the panel really came up and used the one answer registered for it.
        EXPECT_EQ(responder.unused(), 0u);
    }
}

// Without anyone to answer, the proposed row is the choice.
TEST(ListChooser, UnansweredTakesTheProposedRow)
{
    EXPECT_EQ(runListChooser("Select Source", kSources, 2), std::optional<std::size_t>(2));
}
