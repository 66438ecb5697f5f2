// The browser window, laid out in code.

#include "scanners/imagecapture/ScannerBrowser.hpp"

#include "backend/ButtonFitting.hpp"
#include "platform/foundation/Strings.hpp"

// Builds the scanner chooser as a table above a Cancel and a Select button inside a 400 by 280
// window, and returns the handles together. The table gets two untitled columns whose identifiers,
// "icon" and "name", are what the data source tells cells apart by. No actions or data source are
// set here, so the caller has to connect them before the window can answer anything.
ScannerBrowserWindow loadScannerBrowser()
{
    ScannerBrowserWindow browser;
    browser.mScannersTableView = std::make_shared<platform::TableView>();
    browser.mScannersTableView->setFrame({20, 60, 360, 200});
    browser.mScannersTableView->addColumn(std::make_shared<platform::TableColumn>(platform::TableColumn{"icon", "", false}));
    browser.mScannersTableView->addColumn(std::make_shared<platform::TableColumn>(platform::TableColumn{"name", "", false}));
    browser.mSelectButton = std::make_shared<platform::Button>(platform::ButtonType::Push,
                                                               platform::localizedString("Select"));
    browser.mSelectButton->setFrame({290, 16, 90, 32});
    browser.mSelectButton->setKeyEquivalent("\r");
    browser.mCancelButton = std::make_shared<platform::Button>(platform::ButtonType::Push,
                                                               platform::localizedString("Cancel"));
    browser.mCancelButton->setFrame({190, 16, 90, 32});
    browser.mCancelButton->setKeyEquivalent("\x1b");
    // Select has to be fitted first, since Cancel is then placed against its final frame. Select's
    // right edge starts at 290 + 90 = 380, the same as the table's at 20 + 360.
    sizeToFitRightAligned(*browser.mSelectButton);
    sizeToFitLeftOf(*browser.mCancelButton, *browser.mSelectButton);

    auto content = std::make_shared<platform::View>();
    content->addSubview(browser.mScannersTableView);
    content->addSubview(browser.mCancelButton);
    content->addSubview(browser.mSelectButton);
    browser.mWindow = std::make_shared<platform::Window>(platform::Rect{0, 0, 400, 280},
                                                         platform::localizedString(kScannerBrowserTitle));
    browser.mWindow->setContentView(content);
    browser.mWindow->center();
    return browser;
}
