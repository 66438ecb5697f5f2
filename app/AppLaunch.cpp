// The application's launch in its order, reopening and termination.

#include "app/AppController.hpp"

#include "app/scanner/PanelLabels.hpp"
#include "app/services/CrashReporter.hpp"
#include "app/services/ServerController.hpp"
#include "app/services/SoftwareUpdater.hpp"
#include "app/settings/Localisation.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Children.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"

#include <iostream>

namespace {

// The user default of the last silent update check, and the age that asks again.
constexpr const char* kLastUpdateCheckKey = "last-update-check";
constexpr std::chrono::seconds kUpdateCheckInterval{2592000};  // 30 days

// Quitting during a batch: how long the pages in work get to be written, and
// again once the programs they wait for are stopped; how often the wait
// looks.
constexpr std::chrono::seconds kShutdownGrace{15};
constexpr std::chrono::milliseconds kShutdownPoll{50};

}  // namespace

void AppController::applicationWillFinishLaunching()
{
    ui.settings.tabView->selectItemAt(0);
    internationalize();
}

void AppController::applicationDidFinishLaunching()
{
    // 1. Files dropped on the settings window are imported (file import).
    // 2.
    const platform::Bundle& bundle = platform::Bundle::main();
    appVersion = bundle.name() + " " + bundle.version();
    // 3.
    platform::ColorPanel::shared().setShowsAlpha(true);
    // 4.
    progress = std::make_unique<Progress>();
    jobs->showProgressOn(*progress);
    flow->showProgressOn(*progress);
    fileImport = std::make_unique<FileImport>(*jobs, *progress);
    // 5. The scan-settings model localised itself with the interface; it
    //    takes the controller as its selection delegate.
    scannerModel.setSelectionDelegate(this);
    // 6. The imprinter's token field sends updateImprinter (imprinter).
    // 7. The job queue and its two locks exist with the controller.
    // 8.
    CrashReporter().checkForCrashLogs();
    // 9. The print controller exists with the controller.
    softwareUpdater = std::make_unique<SoftwareUpdater>();
    // 10.
    checkForUpdatesWhenDue();
    // 11.
    profileStore.open();
    // 12.
    naming.makePanels();
    // 13.
    profileStore.attachTable();
    // The settings window takes dropped files and hands them to the import.
    ui.settings.window->registerForDraggedTypes({platform::kFilenamesPboardType});
    ui.settings.window->setDraggingDestination(&requests);
    // 14. Not for a run over files: it ends with its batch, and a bridge
    //     application must not find it.
    if (!batchRun)
        server = std::make_unique<ServerController>(
            ServerController::Links{ui.settings, settingsHandlers, scannerModel, source,
                                    [this] { return selection->scanUI(); }, [this] { return progress.get(); },
                                    [this] { flow->startScan(); },
                                    [this](image_job& job) { jobs->processImageJob(job, nullptr); }},
            bundle.path());
    // 15.
    selection->attach(*progress, *profileStore.preferences());
    selection->selectScanner();
    // 16. The current profile's row is the selected one, as after a switch.
    ui.settings.profileTable->reloadData();
    ui.settings.profileTable->selectRowIndexes({profileStore.preferences()->getProfile()}, false);
    // 17.
    jobs->startWorkers();
    // 18.
    selection->observeSleep();
    // 19.
    initialized = true;
    // Settings that could not be read: what launching put into the store
    // (the factory profiles, the controls' values) is the program's own, and
    // only what the user changes from now on may be written over the file.
    platform::UserDefaults& defaults = profileStore.preferences()->globalDefaults();
    if (defaults.loadFailed()) {
        profileStore.saveBothPreferences();
        profileStore.preferences()->storeInDefaults();
        defaults.settle();
    }
    // 20. Not for a program that is quitting already.
    if (ui.settings.prefOnStartup->isOn() && !platform::Application::shared().isTerminating())
        ui.settings.window->makeKeyAndOrderFront();
    // Requests that came while the scanner was searched for.
    selection->launchFinished();
}

void AppController::checkForUpdatesWhenDue()
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const auto last = defaults.objectForKey(kLastUpdateCheckKey);
    const auto lastDate = last ? last->asDate() : std::nullopt;
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(platform::Clock::wallNow());
    if (lastDate && now - *lastDate < kUpdateCheckInterval)
        return;
    defaults.setObject(kLastUpdateCheckKey, platform::PlistValue(platform::PlistDate(now)));
    softwareUpdater->checkForUpdates(false);
}

void AppController::checkForUpdates()
{
    if (softwareUpdater)
        softwareUpdater->checkForUpdates(true);
}

void AppController::applicationWillTerminate()
{
    flow->stopTimer();
    finishPendingDocuments();
    profileStore.storeSettings();
    selection->stopObservingSleep();
    selection->closeScanner();
    // The bridge server goes now, and its socket with it, so the name is free
    // at once; the scanner is closed, so no bridge page can arrive any more.
    server.reset();
    // The workers stop now, before the program's static objects (the codec
    // registry among them) go; workers still busy are left to the process's end.
    jobs->stopWorkers(true);
}

bool AppController::waitForPendingDocuments(std::chrono::steady_clock::duration limit)
{
    platform::RunLoop& loop = platform::RunLoop::current();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (jobs->documentsPending()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The workers ask the main thread for file names: keep serving it.
        loop.runMode(platform::kDefaultRunLoopMode, kShutdownPoll, true);
    }
    // What the batch's end posted (its documents' paths, its end for a
    // waiting client) is served before the loop stops for good.
    while (loop.runMode(platform::kDefaultRunLoopMode, platform::Clock::duration::zero(), true) ==
           platform::RunResult::HandledSource) {
    }
    return true;
}

void AppController::finishPendingDocuments()
{
    if (!jobs->documentsPending())
        return;
    // A batch still taking pages takes no more; the pages already in work
    // are written and the batch's document is finished with them, so no
    // reserved empty file or ".part" stays behind. A batch whose last page
    // is read (the program ends because it is done) is only waited for.
    if (jobs->takingPages()) {
        std::cerr << "ondrel: quitting: no more pages are taken; the document in progress is finished with the "
                     "pages already read"
                  << std::endl;
        if (fileImport)
            fileImport->stop();
        flow->cancelScan();
    }
    if (waitForPendingDocuments(kShutdownGrace))
        return;
    // A renderer or OCR program that holds a page up is stopped: that page
    // is lost, the document still ends.
    std::cerr << "ondrel: quitting: stopping the programs the pages in work wait for" << std::endl;
    platform::endChildren();
    if (!waitForPendingDocuments(kShutdownGrace))
        std::cerr << "ondrel: quitting: the pages in work did not finish; their document is left unfinished"
                  << std::endl;
}

bool AppController::windowShouldClose()
{
    profileStore.storeSettings();
    return true;
}

bool AppController::applicationShouldHandleReopen(bool)
{
    if (!ui.settings.prefOnStartup->isOn())
        return false;
    ui.settings.window->makeKeyAndOrderFront();
    return true;
}

void AppController::internationalize()
{
    internationalize(InterfaceTexts::main());
}

void AppController::internationalize(const InterfaceTexts& texts)
{
    localiseMainInterface(ui, texts);
    localiseScanSettings(scannerModel.panel(), ui.settings, texts);
    // 15. Inserted into the application menu only for a scanner that needs it.
    auto item = std::make_shared<platform::MenuItem>(texts("Calibrate Scanner..."));
    item->setAction([this](platform::MenuItem&) { selection->calibrate(); });
    ui.menu.calibrationMenuItem = std::move(item);
}
