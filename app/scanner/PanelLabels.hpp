// The localisation pass over the scan-settings panel: its fixed labels,
// check boxes, tabs and fixed pop-ups, and the page and printing controls
// that sit beside it in the settings window.
//
// Main thread, once at start-up (the controller's `internationalize`); the
// pop-ups keep their entries' order, which the profiles store by index.

#ifndef ONDREL_APP_SCANNER_PANEL_LABELS_HPP
#define ONDREL_APP_SCANNER_PANEL_LABELS_HPP

#include "app/interface/InterfaceTexts.hpp"
#include "app/interface/MainInterface.hpp"
#include "app/scanner/ScanSettingsPanel.hpp"

void localiseScanSettings(ScanSettingsPanel& panel, SettingsWindow& settings, const InterfaceTexts& texts);

#endif
