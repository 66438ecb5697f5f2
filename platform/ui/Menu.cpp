// Menus, menu items and pop-up buttons.

#include "platform/ui/Menu.hpp"

#include <algorithm>

namespace platform {

namespace {

// A pop-up's frame around its widest title: margins and the arrows.
constexpr double kPopUpChrome = 36;
// The height does not depend on the titles; sizeToFit() computes only the width.
constexpr double kPopUpHeight = 26;

}  // namespace

// --- items ---------------------------------------------------------------

std::shared_ptr<MenuItem> MenuItem::separator()
{
    // The fields are set without the lock because no other thread can have the new item yet. It
    // stays disabled, since setEnabled() combines the value with !separatorItem.
    auto item = std::make_shared<MenuItem>();
    item->separatorItem = true;
    item->enabled = false;
    return item;
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> menu)
{
    // Declared before the guard, here and in the other changing methods, so it is destroyed after
    // it: the lock is already released when the notice ends.
    const ChangeNotice notice{this};
    requireMainThread("changing a submenu");
    std::lock_guard guard(lock);
    sub = std::move(menu);
}

bool MenuItem::hasAction() const
{
    std::lock_guard guard(lock);
    return bool(action);
}

// Copies the action under the lock and calls it after the lock is released. The mutex is not
// recursive, so an action that calls title() or setState() on its own item would otherwise
// deadlock.
void MenuItem::choose()
{
    requireMainThread("choosing a menu item");
    Action call;
    {
        std::lock_guard guard(lock);
        if (enabled)
            call = action;
    }
    // Empty when the item is disabled or has no action; calling an empty std::function would
    // throw.
    if (call)
        call(*this);
}

// --- menus ---------------------------------------------------------------

void Menu::addItem(std::shared_ptr<MenuItem> item)
{
    // numberOfItems() takes and releases the lock before insertItem() takes it again, so the two
    // locks never nest.
    insertItem(std::move(item), numberOfItems());
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, int index)
{
    const ChangeNotice notice{this};
    requireMainThread("adding a menu item");
    if (!item)
        return;
    std::lock_guard guard(lock);
    // Out-of-range positions are pulled to the nearest end: with three items, -2 inserts at 0 and
    // 9 inserts at 3.
    const auto at = std::clamp<std::ptrdiff_t>(index, 0, std::ptrdiff_t(list.size()));
    list.insert(list.begin() + at, std::move(item));
}

void Menu::removeItem(const std::shared_ptr<MenuItem>& item)
{
    const ChangeNotice notice{this};
    requireMainThread("removing a menu item");
    std::lock_guard guard(lock);
    // Compares pointers, so an item added twice loses both entries, and an item not in the menu
    // changes nothing.
    std::erase(list, item);
}

void Menu::removeAllItems()
{
    const ChangeNotice notice{this};
    requireMainThread("removing menu items");
    std::lock_guard guard(lock);
    list.clear();
}

int Menu::numberOfItems() const
{
    std::lock_guard guard(lock);
    return int(list.size());
}

std::shared_ptr<MenuItem> Menu::itemAt(int index) const
{
    std::lock_guard guard(lock);
    // Answers null for -1 as well, which PopUpButton::lastItem() relies on when the menu is empty.
    return index >= 0 && std::size_t(index) < list.size() ? list[index] : nullptr;
}

// Looks for the same object, not for an equal title or tag.
int Menu::indexOfItem(const std::shared_ptr<MenuItem>& item) const
{
    std::lock_guard guard(lock);
    const auto found = std::find(list.begin(), list.end(), item);
    return found == list.end() ? -1 : int(found - list.begin());
}

int Menu::indexOfItemWithTitle(const std::string& title) const
{
    // Works on a copy of the list, so the menu's lock is not held while title() takes each item's
    // own lock.
    const auto all = items();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Separators are skipped, so searching for an empty title does not find one.
        if (!all[i]->isSeparator() && all[i]->title() == title)
            return int(i);
    }
    return -1;
}

int Menu::indexOfItemWithTag(int tag) const
{
    const auto all = items();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i]->isSeparator() && all[i]->tag() == tag)
            return int(i);
    }
    return -1;
}

// Tests the whole level before it enters a submenu: a match in this menu wins over one nested
// under an earlier item. Among submenus, the first in item order that holds the title answers, at
// whatever depth.
std::shared_ptr<MenuItem> Menu::findItemWithTitle(const std::string& title) const
{
    const auto all = items();
    const int index = indexOfItemWithTitle(title);
    if (index >= 0)
        return all[index];
    for (const auto& item : all) {
        if (const auto sub = item->submenu()) {
            if (auto found = sub->findItemWithTitle(title))
                return found;
        }
    }
    return nullptr;
}

// --- pop-up buttons ------------------------------------------------------

PopUpButton::PopUpButton() : itemMenu(std::make_shared<Menu>()) {}

// Re-adding a title moves it to the end: with A, B, C, adding A gives B, C, A. If A was selected,
// removeItemAt() has by then moved the selection to B, and it stays there.
void PopUpButton::addItem(const std::string& title, int tag)
{
    const ChangeNotice notice{this};
    const int older = itemMenu->indexOfItemWithTitle(title);
    if (older >= 0)
        removeItemAt(older);
    itemMenu->addItem(std::make_shared<MenuItem>(title, tag));
    std::lock_guard guard(lock);
    // Also fills a selection that was cleared with -1. After a lone item is replaced by one of the
    // same title, the new item is selected here.
    if (!selected)
        selected = firstSelectable();
}

// Called with the pop-up's lock held, so it must not take that lock itself; it uses only the
// menu's. Null when the menu is empty or holds nothing but separators.
std::shared_ptr<MenuItem> PopUpButton::firstSelectable() const
{
    for (const auto& item : itemMenu->items()) {
        if (!item->isSeparator())
            return item;
    }
    return nullptr;
}

void PopUpButton::addItems(const std::vector<std::string>& titles)
{
    for (const std::string& title : titles)
        addItem(title);
}

void PopUpButton::addSeparator()
{
    const ChangeNotice notice{this};
    itemMenu->addItem(MenuItem::separator());
}

void PopUpButton::removeItemAt(int index)
{
    const ChangeNotice notice{this};
    const auto item = itemMenu->itemAt(index);
    if (!item) {
        // Menu::removeItem(), which checks the thread otherwise, is not reached for a bad index,
        // so the check is made here.
        requireMainThread("removing a menu item");
        return;
    }
    itemMenu->removeItem(item);
    std::lock_guard guard(lock);
    // Only the loss of the selected item moves the selection; removing another one leaves it on
    // the same object, even if its index shifts.
    if (selected == item)
        selected = firstSelectable();
}

void PopUpButton::removeAllItems()
{
    const ChangeNotice notice{this};
    itemMenu->removeAllItems();
    std::lock_guard guard(lock);
    selected = nullptr;
}

std::shared_ptr<MenuItem> PopUpButton::lastItem() const
{
    // An empty menu asks for index -1 and gets null.
    return itemMenu->itemAt(itemMenu->numberOfItems() - 1);
}

std::vector<std::string> PopUpButton::itemTitles() const
{
    std::vector<std::string> titles;
    // Separators contribute their title too, normally empty, so positions here match the menu's
    // indexes.
    for (const auto& item : itemMenu->items())
        titles.push_back(item->title());
    return titles;
}

bool PopUpButton::selectItemAt(int index)
{
    const ChangeNotice notice{this};
    std::shared_ptr<MenuItem> item;
    // Only -1 skips the lookup and leaves `item` null, which clears the selection. Another
    // negative index, such as -2, finds no item and returns false.
    if (index != -1) {
        item = itemMenu->itemAt(index);
        if (!item || item->isSeparator())
            return false;
    }
    std::lock_guard guard(lock);
    selected = std::move(item);
    return true;
}

bool PopUpButton::selectItemWithTag(int tag)
{
    const int index = itemMenu->indexOfItemWithTag(tag);
    // The test for a negative index matters: -1 passed on to selectItemAt() would clear the
    // selection instead of leaving it alone.
    return index >= 0 && selectItemAt(index);
}

bool PopUpButton::selectItemWithTitle(const std::string& title)
{
    const int index = itemMenu->indexOfItemWithTitle(title);
    return index >= 0 && selectItemAt(index);
}

int PopUpButton::indexOfSelectedItem() const
{
    const auto item = selectedItem();
    // The selection is stored as the item, so its index is looked up each time and follows
    // insertions and removals before it.
    return item ? itemMenu->indexOfItem(item) : -1;
}

int PopUpButton::selectedTag() const
{
    const auto item = selectedItem();
    return item ? item->tag() : -1;
}

std::string PopUpButton::titleOfSelectedItem() const
{
    const auto item = selectedItem();
    return item ? item->title() : std::string();
}

void PopUpButton::pick(int index)
{
    requireMainThread("picking a pop-up item");
    // A negative index is refused first because selectItemAt(-1) succeeds by clearing. The
    // selection is set before an action runs, so a handler reads the new choice.
    if (!isEnabled() || index < 0 || !selectItemAt(index))
        return;
    const auto item = itemMenu->itemAt(index);
    if (item->hasAction())
        item->choose();
    else
        sendAction();
}

void PopUpButton::sizeToFit()
{
    // Starting from 0 gives a pop-up without items the bare frame, 36 wide; a widest title of 84
    // gives 120.
    double widest = 0;
    for (const std::string& title : itemTitles())
        widest = std::max(widest, measure(title).width);
    setFrameSize({widest + kPopUpChrome, kPopUpHeight});
}

}  // namespace platform
