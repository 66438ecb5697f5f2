// The scanner monitor: every half second, while no scan runs, the scanner's
// buttons and, with auto-scan, paper newly put into its feeder.

#include "app/AppController.hpp"

#include "platform/ui/TextField.hpp"

namespace {

constexpr std::chrono::milliseconds kMonitorInterval{500};
constexpr std::chrono::milliseconds kMonitorTolerance{250};

}  // namespace

void AppController::setupTimer()
{
    if (actionTimer)
        return;
    monitorActivity = platform::ActivityToken::begin("monitor scanner");
    actionTimer = platform::Timer::schedule(kMonitorInterval, true, [this](platform::Timer&) { timerAction(); });
    actionTimer->setTolerance(kMonitorTolerance);
}

void AppController::stopTimer()
{
    if (!actionTimer)
        return;
    actionTimer->invalidate();
    actionTimer.reset();
    monitorActivity.end();
}

void AppController::timerAction()
{
    if (!modelReady || scanning)
        return;
    intimer = true;
    const auto words = scanner->getMessages();
    intimer = false;
    if (words) {
        std::string command = words->front();
        if (words->size() >= 2) {
            // "N:word": button profile N (from 1) first.
            const int profile = platform::leadingInteger(words->front());
            if (profile != 0)
                profileStore.switchToProfile(profile > 0 ? profile - 1 : profile);
            command = (*words)[1];
        }
        if (command == "config")
            settingsHandlers.aquireImage();
        else if (command == "scan" || command == "email" || command == "copy")
            startFromMonitor();
        else if (command == "simplex" || command == "duplex") {
            overrideSourceFor(command);
            startFromMonitor();
        }
    }
    if (ui.settings.prefOpenSourceOnDocumentPlacement->isOn()) {
        if (scanner->checkMedia()) {
            if (zero_crossing != 0 && sourceIsFeeder())
                startFromMonitor();
            zero_crossing = 0;
        } else {
            zero_crossing = 1;
        }
    }
}

void AppController::overrideSourceFor(const std::string& command)
{
    const char* overridden = command == "simplex" && source.modeIsDuplex() ? "ADF Front"
                             : command == "duplex"                          ? "ADF Duplex"
                                                                            : nullptr;
    // The source pop-up programs the scanner, and with it the scan flow's source.
    if (overridden)
        scannerModel.setSourceOverride(overridden);
}

void AppController::startFromMonitor()
{
    if (ui.settings.prefShowConfigBeforeScan->isOn())
        settingsHandlers.aquireImage();
    else
        startScan();
}
