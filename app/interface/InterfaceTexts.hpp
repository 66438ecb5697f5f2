// The texts of the interface in the user's language: every text is looked up
// by its English key in a string table, and "%@" in it becomes the
// application's name.
//
// The localisation passes take their texts from one InterfaceTexts, so a
// test can hand them another table (a pseudo-locale) without touching the
// process-wide one. Lookups are const and safe from any thread; filling a
// pop-up changes structure and belongs to the main thread, like setting the
// texts of a table of controls.

#ifndef ONDREL_APP_INTERFACE_INTERFACE_TEXTS_HPP
#define ONDREL_APP_INTERFACE_INTERFACE_TEXTS_HPP

#include "app/interface/PopUpEntries.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TextViews.hpp"

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// A control and the key of its text: the rows of the passes' tables.
template <class Control>
using TextsOf = std::initializer_list<std::pair<const std::shared_ptr<Control>&, const char*>>;

// Gives a control its text: a button's or a menu's title, a text field's
// value, a tab's label.
void setText(platform::Button& button, std::string text);
void setText(platform::TextField& field, std::string text);
void setText(platform::MenuItem& item, std::string text);
void setText(platform::Menu& menu, std::string text);
void setText(platform::TabViewItem& tab, std::string text);

class InterfaceTexts
{
public:
    // Texts from `strings` (which must outlive this), "%@" filled with `appName`.
    InterfaceTexts(const platform::StringTable& strings, std::string appName)
        : strings(strings), appName(std::move(appName))
    {
    }
    // The main bundle's default table and name.
    static InterfaceTexts main();
    // The English keys themselves, as the interface description shows them
    // before the localisation pass ("%@" left empty).
    static InterfaceTexts english();

    // The translation of `key`, its "%@" replaced by the application's name.
    std::string operator()(std::string_view key) const;
    // The translation of `key` unchanged.
    std::string lookup(std::string_view key) const { return strings.lookup(key); }

    // Empties the pop-up and adds the entries, translated, with their tags.
    // An "%@ (individual)" entry is filled with the translation of the entry
    // before it. The selected index stays where it was when the new entries
    // have it, so a default chosen by the interface description survives.
    void fill(platform::PopUpButton& popUp, std::span<const PopUpEntry> entries) const;

    // Gives each control of the table the translation of its key.
    template <class Control>
    void setTexts(TextsOf<Control> table) const
    {
        for (const auto& [control, key] : table)
            setText(*control, (*this)(key));
    }

private:
    const platform::StringTable& strings;
    std::string appName;
};

#endif
