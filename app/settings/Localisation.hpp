// The localisation pass over the main interface: the settings window, the
// menus and the information window get their texts, the pop-ups of
// PopUpEntries.hpp their entries, and the controls whose width follows their
// text are fitted and moved.
//
// It runs once, on the main thread, before any profile is loaded: loading a
// profile selects the pop-ups' entries by tag and index. The scan-settings
// panel has a pass of its own (scanner/PanelLabels.hpp); the controller's
// `internationalize` runs both and makes the calibration menu item.

#ifndef ONDREL_APP_SETTINGS_LOCALISATION_HPP
#define ONDREL_APP_SETTINGS_LOCALISATION_HPP

#include "app/interface/InterfaceTexts.hpp"
#include "app/interface/MainInterface.hpp"

// The distance the layout keeps between a control and the button it ends
// before.
inline constexpr int kLocalisedGap = 4;

void localiseMainInterface(MainInterface& ui, const InterfaceTexts& texts);

#endif
