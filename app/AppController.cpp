// The application controller's construction and its interface wiring.

#include "app/AppController.hpp"

#include "app/output/DocumentFile.hpp"
#include "app/services/ServerController.hpp"
#include "app/services/SoftwareUpdater.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/ui/AboutPanel.hpp"
#include "platform/ui/Application.hpp"

AppController::AppController(MainInterface& interface, ScannerManagerFactory backEnds)
    : ui(interface), makeBackEnd(std::move(backEnds))
{
    scannerModel.setScanSource(&source);
    ui.settings.window->setShouldClose([this](platform::Window&) { return windowShouldClose(); });
    ui.menu.i18nMenuCheckForUpdates->setAction([this](platform::MenuItem&) { checkForUpdates(); });
    ui.menu.selectScannerItem->setAction([this](platform::MenuItem&) { chooseScanner(); });
    ui.menu.scannerInfoItem->setAction([this](platform::MenuItem&) { getInfo(); });
    ui.menu.i18nMenuOpenFile->setAction([this](platform::MenuItem&) { requests.openFile(); });
    ui.settings.scanButton->setAction([this](platform::Control&) { startScan(); });
    ui.menu.scanItem->setAction([this](platform::MenuItem&) { startScan(); });
    ui.menu.quitItem->setAction([](platform::MenuItem&) { platform::Application::shared().terminate(); });
    ui.menu.i18nMenuAbout->setAction([](platform::MenuItem&) { platform::orderFrontStandardAboutPanel(); });
    // Close closes the window in front, asking it as its close box does.
    ui.menu.i18nMenuClose->setAction([](platform::MenuItem&) {
        if (const auto front = platform::Application::shared().keyWindow())
            front->performClose();
    });
    const SettingsWindow& s = ui.settings;
    imprint.wireControls();
    settingsHandlers.wireControls();
    // The scanner's tab shows the scan-settings panel with its preview.
    scannerModel.panel().placeIn(*s.i18nTabScanner->view);
    s.i18nButtonPreview->setAction([this](platform::Control&) { scannerModel.aquirePreview(); });
}

AppController::~AppController()
{
    // The settings window outlives the controller: its drops go nowhere now.
    if (ui.settings.window->draggingDestination() == &requests)
        ui.settings.window->setDraggingDestination(nullptr);
    scannerModel.panel().takeOut();
    // The main thread serves nothing more for the workers: one waiting for it
    // goes on at once (the page it names is not written, a batch it ends is
    // not asked about), so the joins below cannot wait on this thread. A
    // running import ends first, while the workers still take its pages;
    // then the workers go: they may still ask the controller for settings.
    workerMainCalls.close();
    fileImport.reset();
    workers.reset();
    stopTimer();
    releaseTrio();
    // After the trio: a bridge scan still delivering talks to the server.
    server.reset();
}

void AppController::makeTrio(BackEnd kind)
{
    scannerKind = kind;
    scannerManager = makeBackEnd(kind);
    scanner = std::make_unique<ScanController>(scannerManager.get(), this);
    scanUserInterface = std::make_unique<ScanUserInterface>(progress.get(), scanner.get());
    scannerModel.setScanner(scanner.get(), scanUserInterface.get(), progress.get());
    scannerModel.setBackEnd(kind);
}

void AppController::releaseTrio()
{
    scannerModel.setScanner(nullptr, nullptr, nullptr);
    scanUserInterface.reset();
    scanner.reset();
    scannerManager.reset();
}

ScriptHandler::Links AppController::scriptingLinks()
{
    return {requests,
            completed,
            settingsHandlers,
            profileStore,
            scannerModel,
            [this] { return isScanning(); },
            [this] { return processing(); },
            [this](ScanDoneDelegate* client) { startScanWithDelegate(client); },
            [this] { return scanController(); },
            [this] { return scanUI(); },
            [this](std::function<void()> call) { whenScannerChosen(std::move(call)); }};
}

bool AppController::scannerReady(std::function<void()> then)
{
    if (modelReady)
        return true;
    if (scanUserInterface)  // launched: the window follows the scanner, once it is found
        scanUserInterface->enforceDetectionAndCallbackTarget([this, then] {
            detectionCallback();
            then();
        });
    return false;
}
