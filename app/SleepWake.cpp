// Sleep and wake: the scanner is closed before the computer sleeps and
// searched for again after it wakes, unless a scan runs.

#include "app/AppController.hpp"

#include "platform/foundation/RunLoop.hpp"

namespace {

// The slices in which the sleep handler lets a running monitor tick finish.
constexpr std::chrono::milliseconds kMonitorTickWait{50};

}  // namespace

void AppController::willSleep()
{
    if (!scanner || scanner->scannerBusy())
        return;
    stopTimer();
    // A monitor tick runs on this thread: let it finish asking the scanner.
    while (intimer)
        platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, kMonitorTickWait, false);
    scannerManager->closeScanner();
    scanner->abortPersistentSearch();
    scanner->setDetectStatus(DetectStatusUnknown);
}

void AppController::didWake()
{
    if (!scanner || scanner->scannerBusy())
        return;
    scanner->enterPersistentSearch();
    scanner->detectScanner();
    setupTimer();
}
