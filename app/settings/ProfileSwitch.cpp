// Switching the current profile, and opening the settings window.

#include "app/AppController.hpp"

bool AppController::switchToProfile(int index)
{
    if (index < 0 || index >= userdefaults->getProfileCount())
        return false;
    if (index == userdefaults->getProfile())
        return true;
    // The profile table follows the switch (profile management).
    storeSettings();
    userdefaults->setProfile(index);
    loadPreferences();
    return true;
}

void AppController::aquireImage()
{
    // The settings window opens with its Scan button (settings window).
    ui.settings.window->makeKeyAndOrderFront();
}
