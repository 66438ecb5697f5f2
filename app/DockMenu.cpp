// The dock menu: a new scan, and the nine button profiles.

#include "app/AppController.hpp"

#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"

std::shared_ptr<platform::Menu> AppController::applicationDockMenu()
{
    // The menu is built afresh on each call, so renamed profiles and a changed current profile
    // show the next time it is asked for.
    auto menu = std::make_shared<platform::Menu>();
    auto newScan = std::make_shared<platform::MenuItem>(platform::localizedString("New Scan"));
    newScan->setAction([this](platform::MenuItem&) { settingsHandlers.aquireImage(); });
    menu->addItem(newScan);
    menu->addItem(platform::MenuItem::separator());
    // The label counts from 1 but the tag from 0: the item "1: ..." carries tag 0, the index
    // dockAction passes to switchToProfile.
    for (int i = 0; i < Preferences::kButtonProfileCount; ++i) {
        auto item = std::make_shared<platform::MenuItem>(
            platform::stringWithFormat("%d: %@", {i + 1, profileStore.preferences()->getNameForProfile(i)}), i);
        item->setAction([this](platform::MenuItem& chosen) { dockAction(chosen.tag()); });
        if (i == profileStore.preferences()->getProfile())
            item->setState(platform::kStateOn);
        menu->addItem(item);
    }
    return menu;
}

void AppController::dockAction(int tag)
{
    // The switch comes first, so that the scan or the window that follows starts from the chosen
    // profile.
    profileStore.switchToProfile(tag);
    if (ui.settings.prefShowConfigBeforeScan->isOn())
        settingsHandlers.aquireImage();
    else
        startScan();
}
