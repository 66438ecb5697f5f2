// The application controller's construction and its interface wiring.

#include "app/AppController.hpp"

std::string appVersion;

AppController::AppController(MainInterface& interface, ScannerManagerFactory backEnds)
    : ui(interface), makeBackEnd(std::move(backEnds))
{
    ui.settings.window->setShouldClose([this](platform::Window&) { return windowShouldClose(); });
    ui.menu.selectScannerItem->setAction([this](platform::MenuItem&) { selectScanner(); });
    ui.menu.scannerInfoItem->setAction([this](platform::MenuItem&) { getInfo(); });
    ui.menu.calibrationMenuItem->setAction([this](platform::MenuItem&) { calibrate(); });
    ui.menu.openFileItem->setAction([this](platform::MenuItem&) { openFile(); });
    ui.menu.quitItem->setAction([](platform::MenuItem&) { platform::Application::shared().terminate(); });
}

AppController::~AppController()
{
    // A running import ends first, while the workers still take its pages;
    // then the workers go: they may still ask the controller for settings.
    fileImport.reset();
    workers.reset();
    releaseTrio();
}

void AppController::makeTrio(BackEnd kind)
{
    scannerKind = kind;
    scannerManager = makeBackEnd(kind);
    scanner = std::make_unique<ScanController>(scannerManager.get(), this);
    scanUserInterface = std::make_unique<ScanUserInterface>(progress.get(), scanner.get());
}

void AppController::releaseTrio()
{
    scanUserInterface.reset();
    scanner.reset();
    scannerManager.reset();
}

void AppController::storeSettings()
{
    if (!userdefaults)
        return;  // not launched yet: nothing was loaded to store
    savePreferences();
    // With modelReady, the scan-settings model stores its settings here too.
    userdefaults->synchronize();
}
