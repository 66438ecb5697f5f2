// Menus, menu items and pop-up buttons.
//
// A menu is a list of items; an item has a title, a tag, a checked state, an
// action and possibly a submenu, or is a separator. A pop-up button shows one
// menu and selects at most one of its items. Selecting by index, tag or
// title changes nothing when no item answers (an index of -1 alone clears
// the selection); reading the selection answers -1 or an empty title when
// nothing is selected. As on the platform, a pop-up without a selection
// selects its first item when items are added, and one whose selected item is
// removed selects its first item again. Adding an item whose title the pop-up
// already holds drops the older item, so titles stay unique.
//
// Threads: titles, tags, states and the selection are values (any thread);
// adding and removing items is structure (main thread).

#ifndef ONDREL_PLATFORM_UI_MENU_HPP
#define ONDREL_PLATFORM_UI_MENU_HPP

#include "platform/ui/View.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class Menu;

class MenuItem
{
public:
    using Action = std::function<void(MenuItem& item)>;

    explicit MenuItem(std::string title = {}, int tag = 0) : titleText(std::move(title)), tagValue(tag) {}
    static std::shared_ptr<MenuItem> separator();

    bool isSeparator() const { return separatorItem; }
    std::string title() const { return copyUnder(lock, titleText); }
    void setTitle(std::string title) { assignNoting(this, lock, titleText, std::move(title)); }
    int tag() const { return copyUnder(lock, tagValue); }
    void setTag(int tag) { assignNoting(this, lock, tagValue, tag); }
    int state() const { return copyUnder(lock, stateValue); }  // kStateOff, kStateOn (checked) or kStateMixed
    void setState(int state) { assignNoting(this, lock, stateValue, state); }
    bool isEnabled() const { return copyUnder(lock, enabled); }
    void setEnabled(bool value) { assignNoting(this, lock, enabled, value && !separatorItem); }
    // The key that chooses the item with the command modifier ("q"; an
    // upper-case letter adds Shift); empty for none.
    std::string keyEquivalent() const { return copyUnder(lock, key); }
    void setKeyEquivalent(std::string value) { assignNoting(this, lock, key, std::move(value)); }
    std::shared_ptr<Menu> submenu() const { return copyUnder(lock, sub); }
    void setSubmenu(std::shared_ptr<Menu> menu);
    void setAction(Action value) { assignNoting(this, lock, action, std::move(value)); }
    bool hasAction() const;

    // The user chooses the item (main thread): its action, when it has one
    // and is enabled.
    void choose();

private:
    mutable std::mutex lock;
    std::string titleText;
    int tagValue;
    std::string key;
    int stateValue = 0;
    bool enabled = true;
    bool separatorItem = false;
    std::shared_ptr<Menu> sub;
    Action action;
};

class Menu
{
public:
    explicit Menu(std::string title = {}) : titleText(std::move(title)) {}

    std::string title() const { return copyUnder(lock, titleText); }
    void setTitle(std::string title) { assignNoting(this, lock, titleText, std::move(title)); }

    // Structure: main thread. An index past the end inserts at the end.
    void addItem(std::shared_ptr<MenuItem> item);
    void insertItem(std::shared_ptr<MenuItem> item, int index);
    void removeItem(const std::shared_ptr<MenuItem>& item);
    void removeAllItems();

    std::vector<std::shared_ptr<MenuItem>> items() const { return copyUnder(lock, list); }
    int numberOfItems() const;
    std::shared_ptr<MenuItem> itemAt(int index) const;  // null out of range
    int indexOfItem(const std::shared_ptr<MenuItem>& item) const;
    // -1 when no item answers.
    int indexOfItemWithTitle(const std::string& title) const;
    int indexOfItemWithTag(int tag) const;
    // Searches this menu, then its submenus depth first.
    std::shared_ptr<MenuItem> findItemWithTitle(const std::string& title) const;

private:
    mutable std::mutex lock;
    std::string titleText;
    std::vector<std::shared_ptr<MenuItem>> list;
};

class PopUpButton : public Control
{
public:
    PopUpButton();

    std::shared_ptr<Menu> menu() const { return itemMenu; }

    // Structure (main thread). Adds an item at the end with the title and
    // tag, first dropping an item with the same title.
    void addItem(const std::string& title, int tag = 0);
    void addItems(const std::vector<std::string>& titles);
    void addSeparator();
    void removeItemAt(int index);
    void removeAllItems();

    int numberOfItems() const { return itemMenu->numberOfItems(); }
    std::shared_ptr<MenuItem> itemAt(int index) const { return itemMenu->itemAt(index); }
    std::shared_ptr<MenuItem> lastItem() const;
    std::vector<std::string> itemTitles() const;

    // Selection (any thread). -1 clears it; an index outside the items, a
    // separator, or a tag or title no item has, changes nothing (false).
    bool selectItemAt(int index);
    bool selectItemWithTag(int tag);
    bool selectItemWithTitle(const std::string& title);
    int indexOfSelectedItem() const;
    int selectedTag() const;
    std::string titleOfSelectedItem() const;
    std::shared_ptr<MenuItem> selectedItem() const { return copyUnder(lock, selected); }

    // The user picks the item at `index` (main thread): selected, then the
    // item's own action when it has one, else the pop-up's action.
    void pick(int index);

    // The widest item title plus the pop-up's frame around it.
    void sizeToFit() override;

private:
    std::shared_ptr<MenuItem> firstSelectable() const;

    const std::shared_ptr<Menu> itemMenu;
    std::shared_ptr<MenuItem> selected;  // guarded by lock; null: none
};

}  // namespace platform

#endif
