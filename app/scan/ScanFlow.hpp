// The scan road: a scan's start and end, its pages handed to the batch, the
// more-pages question ("Add" or "Stop"), and the scanner monitor that watches
// the scanner's buttons and feeder while no scan runs.
//
// The scan flow is the scan interface's delegate for real scans (previews
// and bridge scans use their own). A scripting client that started a scan
// hears scanDone once: when the worker has handled the batch's final marker
// (so its files exist), or at once when the scan could not start at all.
//
// What the scan flow needs of the rooms above it (storing the settings,
// profiles, the settings window, programming the scanner through the
// scan-settings model) comes through the hooks the application wires.
//
// Threads: the start, the monitor, the more-pages question and reallyEndJob
// on the main thread; the scan interface's delegate calls on the thread that
// delivers the pages.

#ifndef ONDREL_APP_SCAN_SCAN_FLOW_HPP
#define ONDREL_APP_SCAN_SCAN_FLOW_HPP

#include "app/scan/ChosenScanner.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "platform/foundation/Activity.hpp"
#include "platform/foundation/Timer.hpp"

#include <functional>
#include <memory>
#include <string>

class BatchJobs;
class Progress;
class ScanDoneDelegate;
class ScanSource;
struct SettingsWindow;

class ScanFlow : public ScanUserInterfaceDelegate
{
public:
    struct Hooks {
        // Stores both sets of settings and writes the store out.
        std::function<void()> storeSettings;
        // A scanner's button names profile `index` (from 0).
        std::function<void(int index)> switchToProfile;
        // Opens the settings window with its Scan button.
        std::function<void()> aquireImage;
        // The scan-settings model programs the scanner for the next run.
        std::function<void()> programScanner;
        // The scan-settings model's source becomes the entry of that name.
        std::function<void(const char* source)> setSourceOverride;
    };

    // All outlive the scan flow.
    ScanFlow(const SettingsWindow& settings, ChosenScanner& scanners, ScanSource& source, BatchJobs& batch,
             Hooks hooks);
    // Stops the monitor.
    ~ScanFlow() override;
    ScanFlow(const ScanFlow&) = delete;
    ScanFlow& operator=(const ScanFlow&) = delete;

    // Launch: the progress panel, which outlives the scan flow.
    void showProgressOn(Progress& panel) { progress = &panel; }

    // --- The scan flow (ScanFlow.cpp) ----------------------------------------

    // A scan from the window, the monitor or the dock: nothing while one
    // runs; the settings are stored first.
    void startScan();
    // A scan for `client` (null for the user's), told when it is over.
    void startScanWithDelegate(ScanDoneDelegate* client);
    // A scan runs: set by its start, cleared when its end marker is queued.
    bool isScanning() const;
    // The back-end's own interface is wanted and offered.
    bool shouldShowUI() const;
    // The scan interface's delegate.
    void startScanPage(Image* image) override;
    void moreScannedData(Image* image, int from, int to) override;
    void finishScannedPage(std::unique_ptr<Image> image, int page, int topLines, int bottomLines) override;
    void abortScannedPage(std::unique_ptr<Image> image) override;
    void finishScan(bool failed, bool endOfPaper) override;
    bool scanIsDuplex() override;
    // A plain end marker's turn came (main thread, the worker waits): the
    // batch ends, or a further run continues it after "Add".
    void reallyEndJob();
    // The more-pages question: "Add" (true) or "Stop".
    bool wantScanNextPage();
    // Termination: a scan that is still delivering pages stops.
    void cancelScan();

    // --- The scanner monitor (ScannerMonitor.cpp) ------------------------------

    void setupTimer();
    void stopTimer();
    // One tick: buttons, then paper newly put into the feeder.
    void timerAction();
    // A monitor tick is asking the scanner (the sleep handler waits for it).
    bool monitorTickRunning() const { return intimer; }

private:
    // What the scan flow asks of the scan-settings model: a feeder source,
    // a duplex source.
    bool sourceIsFeeder() const;
    bool sourceIsDuplex() const;
    // A scanner's "simplex" or "duplex" button sets the source of the next run.
    void overrideSourceFor(const std::string& command);
    // Starts a scan, or opens the settings first when the profile says so.
    void startFromMonitor();

    const SettingsWindow& settings;
    ChosenScanner& scanners;
    ScanSource& source;
    BatchJobs& batch;
    Hooks hooks;
    Progress* progress = nullptr;

    // A monitor tick is asking the scanner.
    bool intimer = false;
    // The scanner monitor.
    std::shared_ptr<platform::Timer> actionTimer;
    platform::ActivityToken monitorActivity;
    // Feeder watch: 1 after the feeder was seen empty, 0 after it was seen
    // loaded; counts empty polls while the more-pages question is open.
    int zero_crossing = 0;
};

#endif
