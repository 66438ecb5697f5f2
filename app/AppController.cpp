// The application controller's construction: the concern objects and their
// wiring to each other, and the interface's actions.

#include "app/AppController.hpp"

#include "app/output/DocumentFile.hpp"
#include "app/services/ServerController.hpp"
#include "app/services/SoftwareUpdater.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ui/AboutPanel.hpp"
#include "platform/ui/Application.hpp"

AppController::AppController(MainInterface& interface, ScannerManagerFactory backEnds) : ui(interface)
{
    scannerModel.setScanSource(&source);
    // The batch reaches the scan flow, the naming and the scripting client
    // only through these; the scan flow and the selection reach the settings
    // window's handlers and profiles likewise.
    BatchJobs::Hooks batchHooks;
    batchHooks.sourceIsDuplex = [this] { return source.modeIsDuplex(); };
    batchHooks.reallyEndJob = [this] { flow->reallyEndJob(); };
    batchHooks.setScanDate = [this](std::chrono::system_clock::time_point date) { naming.setScanDate(date); };
    batchHooks.saveAsDialog = [this](image_job& job) { naming.saveAsDialog(job); };
    batchHooks.tellScanClient = [this](const std::optional<std::string>& path, const ScanDoneDelegate* batch,
                                       const std::string& lost) { completed.tellScanClient(path, batch, lost); };
    jobs = std::make_unique<BatchJobs>(ui.settings, scannerModel, exporter, std::move(batchHooks));

    ScannerSelection::Hooks selectionHooks;
    selectionHooks.loadPreferences = [this] { profileStore.loadPreferences(); };
    selectionHooks.showUIChanged = [this] { settingsHandlers.prefShowUI(); };
    selectionHooks.checkBridgeLink = [this] { bridge.checkBridgeLink(platform::Bundle::main().path()); };
    selectionHooks.stopMonitor = [this] { flow->stopTimer(); };
    selectionHooks.startMonitor = [this] { flow->setupTimer(); };
    selectionHooks.monitorTickRunning = [this] { return flow->monitorTickRunning(); };
    selectionHooks.switchToProfile = [this](int index) { profileStore.switchToProfile(index); };
    selectionHooks.aquireImage = [this] { settingsHandlers.aquireImage(); };
    selectionHooks.startScan = [this] { flow->startScan(); };
    selection = std::make_unique<ScannerSelection>(ui, scannerModel, std::move(backEnds), std::move(selectionHooks));

    ScanFlow::Hooks flowHooks;
    flowHooks.storeSettings = [this] { profileStore.storeSettings(); };
    flowHooks.switchToProfile = [this](int index) { profileStore.switchToProfile(index); };
    flowHooks.aquireImage = [this] { settingsHandlers.aquireImage(); };
    flowHooks.programScanner = [this] { scannerModel.programScanner(); };
    flowHooks.setSourceOverride = [this](const char* entry) { scannerModel.setSourceOverride(entry); };
    flow = std::make_unique<ScanFlow>(ui.settings, *selection, source, *jobs, std::move(flowHooks));

    ui.settings.window->setShouldClose([this](platform::Window&) { return windowShouldClose(); });
    ui.menu.i18nMenuCheckForUpdates->setAction([this](platform::MenuItem&) { checkForUpdates(); });
    ui.menu.selectScannerItem->setAction([this](platform::MenuItem&) { selection->chooseScanner(); });
    ui.menu.scannerInfoItem->setAction([this](platform::MenuItem&) { selection->getInfo(); });
    ui.menu.i18nMenuOpenFile->setAction([this](platform::MenuItem&) { requests.openFile(); });
    ui.settings.scanButton->setAction([this](platform::Control&) { flow->startScan(); });
    ui.menu.scanItem->setAction([this](platform::MenuItem&) { flow->startScan(); });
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
    jobs->closeMainCalls();
    fileImport.reset();
    jobs->stopWorkers();
    // The monitor stops with the scan flow; then the trio goes.
    flow.reset();
    selection.reset();
    // After the trio: a bridge scan still delivering talks to the server.
    server.reset();
}

ScriptHandler::Links AppController::scriptingLinks()
{
    return {requests,
            completed,
            settingsHandlers,
            profileStore,
            scannerModel,
            [this] { return flow->isScanning(); },
            [this] { return jobs->processing(); },
            [this](ScanDoneDelegate* client) { flow->startScanWithDelegate(client); },
            [this] { return selection->scanController(); },
            [this] { return selection->scanUI(); },
            [this](std::function<void()> call) { selection->whenScannerChosen(std::move(call)); }};
}

bool AppController::scannerReady(std::function<void()> then)
{
    if (selection->isModelReady())
        return true;
    if (ScanUserInterface* const scanUI = selection->scanUI())  // launched: the window follows the scanner, once it is found
        scanUI->enforceDetectionAndCallbackTarget([this, then] { selection->detectionCallback(then); });
    return false;
}
