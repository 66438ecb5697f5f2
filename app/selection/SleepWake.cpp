// Sleep and wake: the scanner is closed before the computer sleeps and
// searched for again after it wakes, unless a scan runs.

#include "app/selection/ScannerSelection.hpp"

#include "app/scan/ScanController.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/workspace/Workspace.hpp"

namespace {

// The slices in which the sleep handler lets a running monitor tick finish.
constexpr std::chrono::milliseconds kMonitorTickWait{50};

}  // namespace

void ScannerSelection::observeSleep()
{
    platform::Workspace& workspace = platform::Workspace::shared();
    workspace.startWatchingSleep();
    sleepObserver = workspace.notificationCenter().addObserver(platform::kWorkspaceWillSleepNotification, &workspace,
                                                               [this](const platform::Notification&) { willSleep(); });
    wakeObserver = workspace.notificationCenter().addObserver(platform::kWorkspaceDidWakeNotification, &workspace,
                                                              [this](const platform::Notification&) { didWake(); });
}

void ScannerSelection::stopObservingSleep()
{
    sleepObserver.reset();
    wakeObserver.reset();
}

void ScannerSelection::willSleep()
{
    if (!scanner || scanner->scannerBusy())
        return;
    hooks.stopMonitor();
    // A monitor tick runs on this thread: let it finish asking the scanner.
    while (hooks.monitorTickRunning())
        platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, kMonitorTickWait, false);
    scannerManager->closeScanner();
    scanner->abortPersistentSearch();
    scanner->setDetectStatus(DetectStatusUnknown);
}

void ScannerSelection::didWake()
{
    if (!scanner || scanner->scannerBusy())
        return;
    scanner->enterPersistentSearch();
    scanner->detectScanner();
    hooks.startMonitor();
}
