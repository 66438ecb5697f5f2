// The scan controller: the application's hold on the one back-end it uses.
//
// It keeps the scanner's detection state, searches for a missing scanner
// every 10 s, keeps questions away from a device that is busy scanning or not
// found, and resets the device after a failure (a start answering
// ScanResultError, a feeder that cannot be read, a failed message read):
// closes it, marks it unknown and searches again, once at once and then every
// 10 s, so that it recovers by itself once it answers again. It is the
// back-end's page delegate and passes each page event on unchanged to the
// delegate of the running scan.
//
// Ownership: the back-end and both delegates belong to the caller and must
// outlive the controller (the application controller owns them all).
// Threads: every call comes on the main thread, except the page events, which
// come and are passed on on the back-end's delivering thread.

#ifndef ONDREL_APP_SCAN_SCAN_CONTROLLER_HPP
#define ONDREL_APP_SCAN_SCAN_CONTROLLER_HPP

#include "backend/ScannerManager.hpp"
#include "platform/foundation/Activity.hpp"
#include "platform/foundation/Timer.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// detectStatus values.
enum DetectStatus : int {
    DetectStatusUnknown = 0,   // not searched since the last reset
    DetectStatusFound = 1,     // found and open
    DetectStatusNotFound = 2,
    DetectStatusBusy = 3,      // found but in use elsewhere
};

class ScanController : public ScanEventDelegate
{
public:
    // The re-detection period and the lateness allowed to it.
    static constexpr platform::Clock::duration kSearchInterval = std::chrono::seconds(10);
    static constexpr platform::Clock::duration kSearchTolerance = std::chrono::seconds(5);

    // initWithManager:andDelegate: sends initScanner to the back-end.
    ScanController(ScannerManager* manager, ScanControllerDelegate* delegate2);
    // Stops the persistent search.
    ~ScanController() override;
    ScanController(const ScanController&) = delete;
    ScanController& operator=(const ScanController&) = delete;

    ScannerManager* manager() const { return backend; }
    int detectStatus() const { return status; }
    void setDetectStatus(int value) { status = value; }
    // Why no scanner is found, in the back-end's words: the last cause a
    // search gave (ScannerManager::detectProblem), until one finds the device.
    const std::string& detectProblem() const { return lastDetectProblem; }
    void setDetectProblem(std::string why) { lastDetectProblem = std::move(why); }
    bool scannerBusy() const { return busy; }
    void setBusy(bool value) { busy = value; }
    // The re-detection timer runs.
    bool persistentSearch() const { return detectTimer != nullptr; }

    // One detection, at once.
    void detectScanner();
    // One detection: asks the back-end to find and open the device; a found
    // device ends the persistent search and is reported to the delegate.
    void detectDeviceAction();
    // Starts the 10 s re-detection (first try after 10 s); nothing when it runs.
    void enterPersistentSearch();
    void abortPersistentSearch();
    // Closes the device, forgets it and searches again: once at once, then every 10 s.
    void reset();

    // Starts a scan whose events go to `delegate`; the back-end's ScanResult.
    // A refused start leaves the controller idle; ScanResultError also resets.
    int startScan(ScanEventDelegate* delegate, int pages, bool showUI);
    // Why the last start failed, in the back-end's words (taken before a
    // reset closes the device); empty when its code says all.
    const std::string& startProblem() const { return lastStartProblem; }
    void cancelScan();
    int calibrate();
    // Paper lies in the feeder. NO without asking a device that is not found
    // or is scanning; an unreadable feeder resets the device.
    bool checkMedia();
    // Feeds out the sheets a run left in the feeder, on a device that is
    // found. Nothing after a start the back-end refused: that run scanned
    // nothing, and the sheets in the feeder are those the user put there for
    // the next scan (a back-end whose start fails once it has fed a sheet
    // clears its feeder itself).
    void flushMedia();
    // The device's description; nothing for a device that is not found or is
    // scanning, or that has none.
    std::optional<std::string> getInfo();
    // The scanner's button text since the last call split at every ":"; nothing
    // when there is none, for a device that is not found or is scanning, and
    // after a failed read (which resets the device).
    std::optional<std::vector<std::string>> getMessages();
    bool extendedScanWithBackgroundLines(int* background, int* pre, int* post);

    // Page events of the back-end, passed on to the scan's delegate; the scan's
    // end first marks the controller idle.
    void scanPageStarted(const std::shared_ptr<ScanState>& state) override;
    void scanPageNewData(const std::shared_ptr<ScanState>& state) override;
    void scanPageDone(const std::shared_ptr<ScanState>& state) override;
    void scanDone(const std::shared_ptr<ScanState>& state) override;

private:
    // A device that may be asked questions now.
    bool answersQuestions() const { return status == DetectStatusFound && !busy; }

    ScannerManager* const backend;
    std::string lastStartProblem;
    bool lastStartRefused = false;
    std::string lastDetectProblem;
    ScanControllerDelegate* const delegate2;
    ScanEventDelegate* delegate = nullptr;
    int status = DetectStatusUnknown;
    // Set by the start on the main thread, cleared by the scan's end on the
    // delivering thread.
    std::atomic<bool> busy{false};
    std::shared_ptr<platform::Timer> detectTimer;
    platform::ActivityToken activity;
};

#endif
