// The browser window of the Image Capture back-end ("ScannerBrowser"): the
// scanners found, one row each (an icon column, then the name over
// "ImageCapture"), and the buttons Cancel and Select, their titles
// localised and fitted with Select at the right edge.
//
// The back-end fills the table and gives the buttons their actions. Return
// (or a double click on a row) selects, Escape cancels. The window runs
// modally and is answered through the Responder under its title. Main thread.

#ifndef ONDREL_SCANNERS_IMAGECAPTURE_SCANNER_BROWSER_HPP
#define ONDREL_SCANNERS_IMAGECAPTURE_SCANNER_BROWSER_HPP

#include "platform/ui/Button.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/Window.hpp"

#include <memory>

// The window's title, which names it to the Responder.
inline constexpr const char* kScannerBrowserTitle = "Select Scanner";

struct ScannerBrowserWindow {
    std::shared_ptr<platform::Window> mWindow;
    std::shared_ptr<platform::TableView> mScannersTableView;
    std::shared_ptr<platform::Button> mCancelButton;
    std::shared_ptr<platform::Button> mSelectButton;
};

// The window as the interface description "ScannerBrowser" lays it out.
ScannerBrowserWindow loadScannerBrowser();

#endif
