// Interface texts by English key, and pop-ups filled from entry tables.

#include "app/interface/InterfaceTexts.hpp"

#include "platform/foundation/StringFormat.hpp"

#include <cstring>

// Looks up interface texts by English key, puts the application's name in place of "%@", and
// passes the results to controls and pop-ups. The setText overloads give setters of different
// names one call, which the setTexts template in the header relies on.
void setText(platform::Button& button, std::string text)
{
    button.setTitle(std::move(text));
}

void setText(platform::TextField& field, std::string text)
{
    field.setStringValue(std::move(text));
}

void setText(platform::MenuItem& item, std::string text)
{
    item.setTitle(std::move(text));
}

void setText(platform::Menu& menu, std::string text)
{
    menu.setTitle(std::move(text));
}

void setText(platform::TabViewItem& tab, std::string text)
{
    tab.label = std::move(text);
}

InterfaceTexts InterfaceTexts::main()
{
    return InterfaceTexts(platform::StringTable::main(), platform::Bundle::main().name());
}

InterfaceTexts InterfaceTexts::english()
{
    // Static because InterfaceTexts keeps a reference to its table; a plain local would be gone on
    // return.
    static const platform::StringTable keysOnly;
    return InterfaceTexts(keysOnly, {});
}

std::string InterfaceTexts::operator()(std::string_view key) const
{
    // A literal replacement: a translation may hold any other "%".
    std::string text = strings.lookup(key);
    // The search resumes behind the inserted name, so a name containing "%@" cannot make the loop
    // endless.
    for (std::size_t at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + appName.size()))
        text.replace(at, 2, appName);
    return text;
}

void InterfaceTexts::fill(platform::PopUpButton& popUp, std::span<const PopUpEntry> entries) const
{
    const int selected = popUp.indexOfSelectedItem();
    popUp.removeAllItems();
    std::string previous;
    for (const PopUpEntry& entry : entries) {
        if (entry.isSeparator()) {
            popUp.addSeparator();
            continue;
        }
        // `previous` is the last title added; a separator in between does not clear it.
        std::string title = std::strcmp(entry.key, kIndividualFormat) == 0
                                ? platform::stringWithFormat(lookup(entry.key), {previous})
                                : lookup(entry.key);
        previous = title;
        popUp.addItem(title, entry.tag);
    }
    if (selected > 0)
        popUp.selectItemAt(selected);
}
