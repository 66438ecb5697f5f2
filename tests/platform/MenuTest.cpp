// Menus and pop-up buttons: the same-title rule, selection by index, tag and
// title, separators, submenus and the user's pick.

#include "platform/ui/Menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace platform;
using testing::ElementsAre;

// Adding a title that is already there removes the old item and appends the new one, so titles
// stay unique and the repeated one moves to the end: PDF, JPEG, PDF leaves JPEG, PDF.
TEST(PopUpButton, AddingATitleAgainDropsTheOlderItem)
{
    struct Add {
        const char* title;
        int tag;
    };
    struct Case {
        const char* why;
        std::vector<Add> adds;
        std::vector<std::string> titles;
        std::vector<int> tags;
    } const cases[] = {
        {"distinct titles", {{"PDF", 0}, {"JPEG", 2}, {"TIFF", 4}}, {"PDF", "JPEG", "TIFF"}, {0, 2, 4}},
        // The tag goes to the item now last, which holds the repeated title.
        {"repeated title", {{"PDF", 0}, {"JPEG", 2}, {"PDF", 11}}, {"JPEG", "PDF"}, {2, 11}},
        {"repeated twice", {{"A", 1}, {"A", 2}, {"A", 3}}, {"A"}, {3}},
        {"empty titles too", {{"", 1}, {"x", 2}, {"", 3}}, {"x", ""}, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PopUpButton popUp;
        for (const Add& add : c.adds)
            popUp.addItem(add.title, add.tag);
        EXPECT_EQ(popUp.itemTitles(), c.titles);
        std::vector<int> tags;
        // Titles come from the pop-up and tags from its menu, so comparing both shows that it was
        // the older item that went, not just a title that moved.
        for (const auto& item : popUp.menu()->items())
            tags.push_back(item->tag());
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(popUp.lastItem()->tag(), c.tags.back());
    }
}

TEST(PopUpButton, SelectsByIndexTagAndTitleAndIgnoresWhatIsNotThere)
{
    // The format menu: tags are the output format codes, in menu order.
    PopUpButton formats;
    formats.addItem("PDF", 0);
    formats.addItem("Compressed PDF", 1);
    formats.addItem("Highly Compressed PDF", 11);
    formats.addItem("JPEG", 2);
    // The separator takes up index 4, which puts "RTF" at index 5 although it is the fifth titled
    // item.
    formats.addSeparator();
    formats.addItem("RTF", 8);
    EXPECT_EQ(formats.indexOfSelectedItem(), 0);  // the first item, as on the platform

    enum By { Index, Tag, Title };
    // The rows run in order on one menu, and each starts from the selection the row before left.
    // "Compressed PDF" selects index 1, and the five failing rows after it must all leave it
    // there.
    struct Case {
        const char* why;
        By by;
        // Holds an index or a tag, depending on `by`; it is ignored for Title, as `title` is for
        // the other two.
        int number;
        const char* title;
        bool found;
        int index;  // selected afterwards
    } const cases[] = {
        {"by tag", Tag, 11, "", true, 2},
        {"by index", Index, 3, "", true, 3},
        {"by title", Title, 0, "Compressed PDF", true, 1},
        {"unknown tag", Tag, 7, "", false, 1},
        {"index past the end", Index, 6, "", false, 1},
        {"negative index other than -1", Index, -2, "", false, 1},
        {"the separator", Index, 4, "", false, 1},
        {"unknown title", Title, 0, "PNG", false, 1},
        {"-1 clears the selection", Index, -1, "", true, -1},
        {"after -1, by title", Title, 0, "RTF", true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // All three selectors answer whether they found their target, and a miss leaves the
        // selection alone. Index -1 counts as found: it is the request to select nothing.
        const bool found = c.by == Index ? formats.selectItemAt(c.number)
                           : c.by == Tag ? formats.selectItemWithTag(c.number)
                                         : formats.selectItemWithTitle(c.title);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(formats.indexOfSelectedItem(), c.index);
    }

    formats.selectItemAt(-1);
    // With nothing selected, the tag reads -1 and the title is empty.
    EXPECT_EQ(formats.selectedTag(), -1);
    EXPECT_EQ(formats.titleOfSelectedItem(), "");
    formats.selectItemWithTag(2);
    EXPECT_EQ(formats.selectedTag(), 2);
    EXPECT_EQ(formats.titleOfSelectedItem(), "JPEG");

    // Removing the selected item selects the first one again.
    formats.removeItemAt(3);
    // "JPEG" was at index 3, where the separator has now moved up; the selection goes back to 0
    // instead of passing to whatever took the place.
    EXPECT_EQ(formats.indexOfSelectedItem(), 0);
    formats.removeAllItems();
    // An empty pop-up has no first item to fall back on, so nothing is selected.
    EXPECT_EQ(formats.indexOfSelectedItem(), -1);
    EXPECT_EQ(formats.selectedTag(), -1);
}

TEST(PopUpButton, APickSendsTheItemsActionOrElseThePopUps)
{
    PopUpButton units;
    units.addItems({"Pixel", "Point", "mm"});
    std::vector<std::string> heard;
    // The title is read from the selection, so pick() has to select the item before it sends the
    // action. The cast holds because this action is set on a PopUpButton.
    units.setAction([&](Control& sender) {
        heard.push_back("pop-up: " + static_cast<PopUpButton&>(sender).titleOfSelectedItem());
    });
    // An item's own action replaces the pop-up's: picking "mm" is heard once, from the item.
    units.itemAt(2)->setAction([&](MenuItem& item) { heard.push_back("item: " + item.title()); });
    units.pick(1);
    units.pick(2);
    units.pick(7);  // no such item: nothing
    EXPECT_THAT(heard, ElementsAre("pop-up: Point", "item: mm"));
    // Index 2 stays selected, so the pick of the absent item 7 did not clear or move the
    // selection.
    EXPECT_EQ(units.indexOfSelectedItem(), 2);
}

TEST(Menu, ItemsSeparatorsAndSubmenus)
{
    // The dock menu: an item, a separator, then numbered profiles.
    Menu dock;
    dock.addItem(std::make_shared<MenuItem>("New Scan"));
    dock.addItem(MenuItem::separator());
    // Profile i has tag i, title number i + 1 and index i + 2, after the item and the separator.
    // Tag 2 is therefore "3: Profile" at index 4, and the menu has 2 + 9 = 11 items.
    for (int i = 0; i < 9; ++i)
        dock.addItem(std::make_shared<MenuItem>(std::to_string(i + 1) + ": Profile", i));
    dock.itemAt(4)->setState(kStateOn);
    EXPECT_EQ(dock.numberOfItems(), 11);
    EXPECT_TRUE(dock.itemAt(1)->isSeparator());
    EXPECT_FALSE(dock.itemAt(1)->isEnabled());
    EXPECT_EQ(dock.indexOfItemWithTag(2), 4);
    EXPECT_EQ(dock.itemAt(4)->state(), kStateOn);
    // An index past the end answers null rather than throwing.
    EXPECT_EQ(dock.itemAt(99), nullptr);

    // The token menu groups its items in submenus.
    auto dates = std::make_shared<Menu>("Date");
    dates->addItem(std::make_shared<MenuItem>("Date (YYYY-MM-DD)"));
    auto tokens = std::make_shared<Menu>();
    tokens->addItem(std::make_shared<MenuItem>("Seq# (001)"));
    auto dateItem = std::make_shared<MenuItem>("Date");
    dateItem->setSubmenu(dates);
    tokens->addItem(dateItem);
    // The search goes down into submenus and returns the very item the submenu holds, not a copy.
    EXPECT_EQ(tokens->findItemWithTitle("Date (YYYY-MM-DD)"), dates->itemAt(0));
    EXPECT_EQ(tokens->findItemWithTitle("Hour"), nullptr);

    // The calibration item goes in right after "Preferences" and out again.
    Menu app;
    app.addItem(std::make_shared<MenuItem>("About"));
    app.addItem(std::make_shared<MenuItem>("Preferences"));
    app.addItem(std::make_shared<MenuItem>("Quit"));
    auto calibrate = std::make_shared<MenuItem>("Calibrate");
    // Inserting at 1 + 1 = 2 pushes "Quit" on to index 3.
    app.insertItem(calibrate, app.indexOfItemWithTitle("Preferences") + 1);
    EXPECT_EQ(app.indexOfItem(calibrate), 2);
    // Takes the item out of the menu only. The shared pointer held here keeps it alive, which is
    // why it can still be chosen below without a menu.
    app.removeItem(calibrate);
    EXPECT_EQ(app.indexOfItem(calibrate), -1);

    int chosen = 0;
    calibrate->setAction([&](MenuItem&) { ++chosen; });
    calibrate->choose();
    // A disabled item ignores choose(), so the count stays at 1.
    calibrate->setEnabled(false);
    calibrate->choose();
    EXPECT_EQ(chosen, 1);
}
