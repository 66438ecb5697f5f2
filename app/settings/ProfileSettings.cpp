// The controller's settings of the current profile, into and out of the
// settings window's controls.

#include "app/AppController.hpp"

void AppController::loadPreferences()
{
    // Every control takes the current profile's value, or its default.
}

void AppController::savePreferences()
{
    // Every control's value goes into the current profile.
}
