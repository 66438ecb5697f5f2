// The application's launch in its order, reopening and termination.

#include "app/AppController.hpp"

#include "app/services/CrashReporter.hpp"
#include "app/services/ServerController.hpp"
#include "app/services/SoftwareUpdater.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Dialogs.hpp"
#include "platform/workspace/Workspace.hpp"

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
    fileImport = std::make_unique<FileImport>(*this, *progress);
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
    userdefaults = std::make_unique<Preferences>();
    // 12.
    savePanel = std::make_shared<platform::SavePanel>();
    viewBox = std::make_shared<platform::ImageView>();
    drawer = std::make_shared<platform::Drawer>(platform::Size{300, 0}, platform::RectEdge::MinX);
    drawer->setContentView(viewBox);
    // 13. The profile table: number column fixed, name column editable.
    platform::TableView& table = *ui.settings.profileTable;
    table.setDataSource(this);
    table.registerForDraggedTypes({kProfileDragType});
    profileSelectionObserver = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kTableViewSelectionDidChangeNotification, &table,
        [this](const platform::Notification&) { profileTableEvent(); });
    // 14.
    server = std::make_unique<ServerController>(*this, bundle.path());
    // 15.
    selectScanner();
    // 16.
    ui.settings.profileTable->reloadData();
    // 17.
    workers = std::make_unique<WorkerPool>(jobQueue, *this, WorkerPool::defaultWorkerCount());
    // 18.
    platform::Workspace& workspace = platform::Workspace::shared();
    workspace.startWatchingSleep();
    sleepObserver = workspace.notificationCenter().addObserver(platform::kWorkspaceWillSleepNotification, &workspace,
                                                               [this](const platform::Notification&) { willSleep(); });
    wakeObserver = workspace.notificationCenter().addObserver(platform::kWorkspaceDidWakeNotification, &workspace,
                                                              [this](const platform::Notification&) { didWake(); });
    // 19.
    initialized = true;
    // 20.
    if (ui.settings.prefOnStartup->isOn())
        ui.settings.window->makeKeyAndOrderFront();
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
    stopTimer();
    storeSettings();
    sleepObserver.reset();
    wakeObserver.reset();
    if (scannerManager)
        scannerManager->closeScanner();
    // The bridge server goes now, and its socket with it, so the name is free
    // at once; the scanner is closed, so no bridge page can arrive any more.
    server.reset();
    // The workers are not stopped: they end with the process.
}

bool AppController::windowShouldClose()
{
    storeSettings();
    return true;
}

bool AppController::applicationShouldHandleReopen(bool)
{
    if (!ui.settings.prefOnStartup->isOn())
        return false;
    ui.settings.window->makeKeyAndOrderFront();
    return true;
}
