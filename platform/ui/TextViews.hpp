// Views that hold text or pages of controls: tab views, rich text views with
// bold runs and tab stops, and token fields.

#ifndef ONDREL_PLATFORM_UI_TEXT_VIEWS_HPP
#define ONDREL_PLATFORM_UI_TEXT_VIEWS_HPP

#include "platform/ui/View.hpp"

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct TabViewItem {
    std::string identifier;
    std::string label;  // the tab's title; localised at run time
    std::shared_ptr<View> view;
};

// Pages of views behind tabs; one is selected. Items are structure (main
// thread), the label and the selection values.
class TabView : public View
{
public:
    void addItem(std::shared_ptr<TabViewItem> item);
    // An index past the end inserts at the end.
    void insertItem(std::shared_ptr<TabViewItem> item, int index);
    // The selection follows the item it named, or moves to the first item.
    void removeItem(const std::shared_ptr<TabViewItem>& item);
    int numberOfItems() const;
    std::shared_ptr<TabViewItem> itemAt(int index) const;  // null out of range

    // False (unchanged) for an index outside the items.
    bool selectItemAt(int index);
    int indexOfSelectedItem() const;  // -1 when there are no items

private:
    std::vector<std::shared_ptr<TabViewItem>> items;  // guarded by lock
    std::shared_ptr<TabViewItem> selected;           // guarded by lock
};

// A run of text in one font.
struct TextRun {
    std::string text;
    FontSpec font;
    bool operator==(const TextRun&) const = default;
};

struct TabStop {
    enum class Alignment { Left, Right };
    Alignment alignment = Alignment::Left;
    double location = 0;  // points from the text's left edge
    bool operator==(const TabStop&) const = default;
};

// Rich text: runs in their fonts, under one paragraph's tab stops.
class TextView : public View
{
public:
    using View::View;

    // Replaces the whole content.
    void setContent(std::vector<TextRun> runs, std::vector<TabStop> tabStops);
    // Replaces the content with plain text in the system font.
    void setString(const std::string& text);
    std::vector<TextRun> runs() const { return copyUnder(lock, textRuns); }
    std::vector<TabStop> tabStops() const { return copyUnder(lock, stops); }
    std::string string() const;

private:
    std::vector<TextRun> textRuns;
    std::vector<TabStop> stops;
};

struct TokenFieldItem {
    enum class Kind { Text, Token };
    Kind kind = Kind::Text;
    std::string text;
    bool operator==(const TokenFieldItem&) const = default;
};

// A field of plain text pieces and tokens, in order.
class TokenField : public Control
{
public:
    std::vector<TokenFieldItem> objectValue() const { return copyUnder(lock, content); }
    void setObjectValue(std::vector<TokenFieldItem> items) { assignNoting(this, lock, content, std::move(items)); }
    // The characters at which typing ends a token (the platform's default: a comma).
    std::string tokenizingCharacters() const { return copyUnder(lock, tokenizing); }
    void setTokenizingCharacters(std::string characters) { assignNoting(this, lock, tokenizing, std::move(characters)); }

    // The user's edit (main thread): the new content, then the action (the
    // text-did-change message).
    void edit(std::vector<TokenFieldItem> items);

private:
    std::vector<TokenFieldItem> content;
    std::string tokenizing = ",";
};

}  // namespace platform

#endif
