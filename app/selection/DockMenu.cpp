// The dock menu: a new scan, and the nine button profiles.

#include "app/selection/ScannerSelection.hpp"

#include "app/interface/MainInterface.hpp"
#include "app/settings/Preferences.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"

// Builds a fresh menu on each call, so profile names and the check mark are those of that moment;
// attach() must have set userdefaults first. Choosing a profile item leads through its tag to
// dockAction.
std::shared_ptr<platform::Menu> ScannerSelection::applicationDockMenu()
{
    auto menu = std::make_shared<platform::Menu>();
    auto newScan = std::make_shared<platform::MenuItem>(platform::localizedString("New Scan"));
    newScan->setAction([this](platform::MenuItem&) { hooks.aquireImage(); });
    menu->addItem(newScan);
    menu->addItem(platform::MenuItem::separator());
    for (int i = 0; i < Preferences::kButtonProfileCount; ++i) {
        // Titles count from 1, tags from 0: profile 0 reads "1: " and its name, and carries tag 0.
        auto item = std::make_shared<platform::MenuItem>(
            platform::stringWithFormat("%d: %@", {i + 1, userdefaults->getNameForProfile(i)}), i);
        item->setAction([this](platform::MenuItem& chosen) { dockAction(chosen.tag()); });
        if (i == userdefaults->getProfile())
            item->setState(platform::kStateOn);
        menu->addItem(item);
    }
    return menu;
}

void ScannerSelection::dockAction(int tag)
{
    // The switch comes first, so that the settings window or the scan starts with the chosen
    // profile current.
    hooks.switchToProfile(tag);
    if (ui.settings.prefShowConfigBeforeScan->isOn())
        hooks.aquireImage();
    else
        hooks.startScan();
}
