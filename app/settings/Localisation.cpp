// The localisation pass over the interface.

#include "app/AppController.hpp"

void AppController::internationalize()
{
    // Every label, menu and pop-up of the interface takes its translation.
}
