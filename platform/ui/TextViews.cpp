// Tab views, text views and token fields.

#include "platform/ui/TextViews.hpp"

#include <algorithm>

namespace platform {

// Holds the content of tab views, text views and token fields. A tab view keeps its selection as a
// pointer to the item rather than an index, so inserting or removing other tabs leaves the same
// page selected, and the index is searched for when asked. Text views replace their runs and tab
// stops together under the lock, and a token field's edit sets the new content before its action
// is sent.
void TabView::addItem(std::shared_ptr<TabViewItem> item)
{
    insertItem(std::move(item), numberOfItems());
}

void TabView::insertItem(std::shared_ptr<TabViewItem> item, int index)
{
    const ChangeNotice notice{this};
    requireMainThread("adding a tab");
    if (!item)
        return;
    std::lock_guard guard(lock);
    // A negative index inserts at the front; with 3 items, 9 becomes 3, the end.
    const auto at = std::clamp<std::ptrdiff_t>(index, 0, std::ptrdiff_t(items.size()));
    items.insert(items.begin() + at, item);
    if (!selected)
        selected = item;
}

void TabView::removeItem(const std::shared_ptr<TabViewItem>& item)
{
    const ChangeNotice notice{this};
    requireMainThread("removing a tab");
    std::lock_guard guard(lock);
    // Erases every entry for this item, should it have been added twice.
    std::erase(items, item);
    if (selected == item)
        selected = items.empty() ? nullptr : items.front();
}

int TabView::numberOfItems() const
{
    std::lock_guard guard(lock);
    return int(items.size());
}

std::shared_ptr<TabViewItem> TabView::itemAt(int index) const
{
    std::lock_guard guard(lock);
    return index >= 0 && std::size_t(index) < items.size() ? items[index] : nullptr;
}

bool TabView::selectItemAt(int index)
{
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    if (index < 0 || std::size_t(index) >= items.size())
        return false;
    selected = items[index];
    return true;
}

int TabView::indexOfSelectedItem() const
{
    std::lock_guard guard(lock);
    const auto found = std::find(items.begin(), items.end(), selected);
    // In an empty view the selection is null and nothing is found, which gives -1.
    return found == items.end() ? -1 : int(found - items.begin());
}

void TextView::setContent(std::vector<TextRun> runs, std::vector<TabStop> tabStops)
{
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    textRuns = std::move(runs);
    stops = std::move(tabStops);
}

void TextView::setString(const std::string& text)
{
    const ChangeNotice notice{this};
    // The empty list also clears tab stops left by earlier content.
    setContent({TextRun{text, FontSpec::system(13)}}, {});
}

std::string TextView::string() const
{
    std::lock_guard guard(lock);
    std::string text;
    for (const TextRun& run : textRuns)
        text += run.text;
    return text;
}

void TokenField::edit(std::vector<TokenFieldItem> items)
{
    requireMainThread("editing a token field");
    if (!isEnabled())
        return;
    setObjectValue(std::move(items));
    sendAction();
}

}  // namespace platform
