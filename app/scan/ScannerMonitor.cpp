// The scanner monitor: every half second, while no scan runs, the scanner's
// buttons and, with auto-scan, paper newly put into its feeder.

#include "app/scan/ScanFlow.hpp"

#include "app/interface/MainInterface.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanSource.hpp"
#include "platform/ui/TextField.hpp"

namespace {

// Polls the scanner from a repeating timer and turns what it finds into scans. A tick does nothing
// until the scanner model is ready or while a scan runs; otherwise it handles a button message
// first and then looks for paper. Both paths start through startFromMonitor, which calls
// hooks.aquireImage instead of scanning when prefShowConfigBeforeScan is on. zero_crossing carries
// the last media reading from one tick to the next.
constexpr std::chrono::milliseconds kMonitorInterval{500};
constexpr std::chrono::milliseconds kMonitorTolerance{250};

}  // namespace

void ScanFlow::setupTimer()
{
    // A timer already running is kept; scheduling again would begin a second activity as well.
    if (actionTimer)
        return;
    monitorActivity = platform::ActivityToken::begin("monitor scanner");
    actionTimer = platform::Timer::schedule(kMonitorInterval, true, [this](platform::Timer&) { timerAction(); });
    actionTimer->setTolerance(kMonitorTolerance);
}

void ScanFlow::stopTimer()
{
    if (!actionTimer)
        return;
    actionTimer->invalidate();
    actionTimer.reset();
    monitorActivity.end();
}

void ScanFlow::timerAction()
{
    if (!scanners.isModelReady() || isScanning())
        return;
    intimer = true;
    const auto words = scanners.scanController()->getMessages();
    intimer = false;
    if (words) {
        std::string command = words->front();
        if (words->size() >= 2) {
            // "N:word": button profile N (from 1) first.
            const int profile = platform::leadingInteger(words->front());
            // Messages count profiles from 1, the hook from 0: "2" followed by "scan" switches to
            // index 1 and then scans. 0 switches nothing, and a negative number is passed on
            // unchanged.
            if (profile != 0)
                hooks.switchToProfile(profile > 0 ? profile - 1 : profile);
            command = (*words)[1];
        }
        if (command == "config")
            hooks.aquireImage();
        else if (command == "scan" || command == "email" || command == "copy")
            startFromMonitor();
        else if (command == "simplex" || command == "duplex") {
            overrideSourceFor(command);
            startFromMonitor();
        }
    }
    if (settings.prefOpenSourceOnDocumentPlacement->isOn()) {
        if (scanners.scanController()->checkMedia()) {
            if (zero_crossing != 0 && sourceIsFeeder())
                startFromMonitor();
            // Cleared even when the source is not the feeder, so paper already seen starts nothing
            // after a later change of source; checkMedia must first report none.
            zero_crossing = 0;
        } else {
            zero_crossing = 1;
        }
    }
}

void ScanFlow::overrideSourceFor(const std::string& command)
{
    // "simplex" replaces only a duplex source; with any other the user's choice stands.
    const char* overridden = command == "simplex" && source.modeIsDuplex() ? "ADF Front"
                             : command == "duplex"                          ? "ADF Duplex"
                                                                            : nullptr;
    // The source pop-up programs the scanner, and with it the scan flow's source.
    if (overridden)
        hooks.setSourceOverride(overridden);
}

void ScanFlow::startFromMonitor()
{
    if (settings.prefShowConfigBeforeScan->isOn())
        hooks.aquireImage();
    else
        startScan();
}
