// The application controller: the delegate of the application object, and
// the composition root that makes and wires the objects every concern of
// the application lives in, in the launch order.
//
// The concern objects it composes: the naming of files (output/FileNaming),
// the imprinter (output/Imprinter), the completion of documents
// (output/Completion), the document writers (output/DocumentExport), the
// profiles (settings/Profiles), the settings window's handlers
// (settings/SettingsHandlers), the requests to import files
// (scan/OpenRequests), the bridge link (services/BridgeLink) and the bridge
// server (services/ServerController). Each reaches the others through the
// references and callbacks this controller gives it. Its own files are
// AppController.cpp (construction and wiring) and AppLaunch.cpp (launch,
// localisation and termination); ScannerSelection.cpp, InfoWindow.cpp,
// DockMenu.cpp, SleepWake.cpp, scan/ScanFlow.cpp, scan/ScannerMonitor.cpp
// and jobs/ (QueuedPages.cpp, PageSteps.cpp, PageOutput.cpp) still hold the
// scanner, the scan road and the batch.
//
// Threads: everything runs on the main thread except the page events and
// the producer calls (on the thread that delivers pages) and the workers'
// processing (on the worker threads).

#ifndef ONDREL_APP_APP_CONTROLLER_HPP
#define ONDREL_APP_APP_CONTROLLER_HPP

#include "app/MainInterface.hpp"
#include "app/ScannerBackEnds.hpp"
#include "app/jobs/ImageJob.hpp"
#include "app/jobs/JobQueue.hpp"
#include "app/jobs/PostProcessing.hpp"
#include "app/jobs/ScanDoneDelegate.hpp"
#include "app/jobs/Workers.hpp"
#include "app/output/Completion.hpp"
#include "app/output/DocumentExport.hpp"
#include "app/output/DocumentWriters.hpp"
#include "app/output/FileNaming.hpp"
#include "app/output/Imprint.hpp"
#include "app/output/Imprinter.hpp"
#include "app/output/OutputPaths.hpp"
#include "app/output/PrintController.hpp"
#include "app/output/SaveType.hpp"
#include "app/panels/BatchMeter.hpp"
#include "app/panels/BatchPanel.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/FileImport.hpp"
#include "app/scan/OpenRequests.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanSource.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "app/scanner/ScannerModel.hpp"
#include "app/services/BridgeLink.hpp"
#include "app/services/ScriptHandler.hpp"
#include "app/settings/InterfaceTexts.hpp"
#include "app/settings/Preferences.hpp"
#include "app/settings/Profiles.hpp"
#include "app/settings/SettingsHandlers.hpp"
#include "platform/foundation/Activity.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/print/Printing.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/TableView.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The user default of the last silent update check, and the age that asks again.
inline constexpr const char* kLastUpdateCheckKey = "last-update-check";
inline constexpr std::chrono::seconds kUpdateCheckInterval{2592000};  // 30 days

// Quitting during a batch: how long the pages in work get to be written, and
// again once the programs they wait for are stopped; how often the wait
// looks.
inline constexpr std::chrono::seconds kShutdownGrace{15};
inline constexpr std::chrono::milliseconds kShutdownPoll{50};

class ServerController;
class SoftwareUpdater;

class AppController : public platform::ApplicationDelegate,
                      public ScanControllerDelegate,
                      public ScanUserInterfaceDelegate,
                      public JobProcessor,
                      public ImportDelegate,
                      public SelectionDelegate
{
public:
    // init: wires the interface's actions to the controller. The interface
    // outlives it; `backEnds` makes the back-ends the selection tries.
    explicit AppController(MainInterface& interface, ScannerManagerFactory backEnds = makeScannerManager);
    ~AppController() override;
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // --- Launch and termination (AppLaunch.cpp) ----------------------------

    void applicationWillFinishLaunching() override;
    // The launch in its order; see AppLaunch.cpp.
    void applicationDidFinishLaunching() override;
    // Stops taking pages, lets the pages in work be written and their
    // document finished (a bounded wait), stores the settings, closes the
    // scanner and stops the workers.
    void applicationWillTerminate() override;
    // The workers were stopped at termination: nothing runs in the
    // background any more.
    bool workersStopped() const { return !workers; }
    // The program's run over its file arguments (set before launch): it
    // serves no bridge to other programs.
    void setBatchRun(bool batch) { batchRun = batch; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    // Documents to import; refused until launching has finished.
    void applicationOpenFiles(const std::vector<std::string>& paths) override
    {
        requests.applicationOpenFiles(paths);
    }
    // The settings window's close box: the settings are stored first.
    bool windowShouldClose();
    // The menu's "Check for Updates...": a check the user asked for, which
    // shows every outcome.
    void checkForUpdates();

    // --- Scanner selection and detection (ScannerSelection.cpp) ------------

    // Chooses the back-end: the first of the four that finds its device, else
    // the last used built-in one, searching every 10 s. A program that is
    // quitting tries no further back-end and asks nothing.
    void selectScanner();
    // The menu's "Select Scanner...": the selection, then an alert when it
    // found no scanner (and did not ask to detect one).
    void chooseScanner();
    // Runs `call` on the main loop once launching and any scanner selection
    // have finished: at once (posted) when none runs. A request that would
    // start a scan meanwhile would find no scanner, or a half-made one.
    void whenScannerChosen(std::function<void()> call);
    // A search found the device (sent by the scan controller).
    void scannerDetected() override;
    // The settings window follows the scanner; then `then` runs, when given.
    void detectionCallback(void (AppController::*then)() = nullptr);
    // The calibration menu item, and the end of the calibration prompt.
    void calibrate();
    void calibrationSheetDidEnd(int returnCode);

    // --- Scanner information window (InfoWindow.cpp) -----------------------

    void getInfo();

    // --- Dock menu (DockMenu.cpp) ------------------------------------------

    std::shared_ptr<platform::Menu> applicationDockMenu() override;
    void dockAction(int tag);

    // --- Requests to import files (scan/OpenRequests.hpp) -------------------

    OpenRequests& openRequests() { return requests; }

    // --- Sleep and wake (SleepWake.cpp) ------------------------------------

    void willSleep();
    void didWake();

    // --- The bridge link (services/BridgeLink.hpp) --------------------------

    BridgeLink& bridgeLink() { return bridge; }

    // --- The scan flow (scan/ScanFlow.cpp) ----------------------------------

    // A scan from the window, the monitor or the dock: nothing while one
    // runs; the settings are stored first.
    void startScan();
    // A scan for `client` (null for the user's), told when it is over.
    void startScanWithDelegate(ScanDoneDelegate* client);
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
    // Tells the client of a finished batch, on the main thread (a worker
    // does not wait for it).
    void notifyScanDone(ScanDoneDelegate* client);

    // --- The scanner monitor (scan/ScannerMonitor.cpp) ----------------------

    void setupTimer();
    void stopTimer();
    // One tick: buttons, then paper newly put into the feeder.
    void timerAction();

    // --- The per-page pipeline (jobs/PageSteps.cpp) --------------------------

    // The image steps of a job, with the settings of this moment.
    void processImageJob(image_job& job, const image_job* front);
    // The progress line's format for a job: its page text and one "%@".
    std::string info2String(const image_job& job);
    // A page's number as the progress panel says it: "3", or in duplex the
    // sheet and side, "2 (backside)".
    std::string pageText(int page);
    // Shows a step for the page on the progress panel's second line (any
    // thread; the panel's texts are thread-safe).
    void updateInfo2(const std::string& step, const image_job& job, PageStage stage = PageStage::Processing);

    // --- Services (services/) ---------------------------------------------------

    // What the scripting commands reach of the application.
    ScriptHandler::Links scriptingLinks();

    // --- Profiles and the settings window (settings/) -------------------------

    Profiles& profiles() { return profileStore; }
    SettingsHandlers& handlers() { return settingsHandlers; }

    // --- The job queue (jobs/QueuedPages.cpp) -----------------------------

    // Queues a page from the thread that delivers it; an image without area
    // is dropped. Page 1 starts a batch; a page opens the batch gate.
    void queueImage(std::unique_ptr<Image> image, int page, int topRef, int bottomRef, bool fromADF, bool downScale,
                    bool applyGamma, std::optional<std::string> filename) override;
    // Queues an end marker: kRealEndMarker ends the batch (and closes the
    // batch gate), null one run.
    void queueEnd(const char* text) override;
    // A page or file of an import could not be read: the batch's client
    // hears of the loss as of a failed document, and what was lost.
    void importFailed(ScanDoneDelegate* client, const std::string& what) override;
    void importReading(const std::string& path, int image, int images) override;
    void importImageSkipped() override;
    // The batch gate: waits while a scan runs or a batch is open (its pages
    // queued, its "realEnd" not yet), then opens one for `client`. Not on
    // the main thread.
    void beginBatch(ScanDoneDelegate* client) override;
    // A batch is open or a scan runs: a new scan or import must wait.
    bool batchRunning() const;
    // Pages may still come: a scan runs, or a batch is open whose "realEnd"
    // is not yet on its way to the queue.
    bool takingPages() const;
    // Jobs wait in the queue.
    bool processing() const { return jobQueue.processing(); }
    // A scan or import runs, or pages are queued or in work.
    bool documentsPending() const { return batchRunning() || !jobQueue.idle(); }
    // JobProcessor.
    bool pairsDuplexSides() override;
    void processJobs(TakenJobs& jobs) override;
    // Each page lost with the jobs is named on standard error (its file for
    // an import) and its batch's client is told of the failure, as for a
    // document that failed to write; the document goes on without it.
    void jobsDropped(TakenJobs& jobs, const std::string& why) override;

    // --- Page post-processing and output (jobs/PageOutput.cpp) -------------

    // After the image steps: separation, merge and split, recognition,
    // naming and writing of the taken pages, then their release.
    void postProcessJobs(TakenJobs& jobs);
    // The post-processing settings of this moment and the controller's steps.
    PostProcessing postProcessing();
    // Recognises the page with the OCR program into its text (worker
    // thread). When recognition is unavailable (tesseract missing) the run
    // says so once, no page tries again, and each page's batch hears that it
    // is incomplete (its documents are written without text). `pageRead`
    // runs once the recognition no longer reads the page's pixels.
    void exportLQOCR(image_job& job, const std::function<void()>& pageRead = {});
    // Finishes the open document with its own writer (the worker whose turn it is).
    void endJob(image_job& job);
    // The open document and the writers pages go to (tests record them).
    DocumentOutput& documentOutput() { return documents; }

    // --profile of a run: the profile at `index` is used, and the stored
    // current profile stays what it was. False when no profile has that
    // index. Main thread, after launch.
    bool useProfileForRun(int index);

    // --- Documents (output/) ---------------------------------------------------

    // The naming of files and the batch's date, the imprinter, the writers
    // and the completion of documents.
    FileNaming& fileNaming() { return naming; }
    Imprinter& imprinter() { return imprint; }
    DocumentExport& writers() { return exporter; }
    Completion& completion() { return completed; }
    // The scan area changed (the scan-settings model's selection delegate).
    void updateImprinter(ScannerModel&) override { imprint.updateImprinter(nullptr); }

    // --- State for the other parts ------------------------------------------

    bool isScanning() const { return scanning; }
    bool isInitialized() const { return initialized; }
    bool isModelReady() const { return modelReady; }
    ScannerModel& model() { return scannerModel; }
    ScanUserInterface* scanUI() const { return scanUserInterface.get(); }
    ScanController* scanController() const { return scanner.get(); }
    // The scan-settings model's source choice, as the scan flow asks about it.
    ScanSource& scanSource() { return source; }
    ScannerManager* manager() const { return scannerManager.get(); }
    BackEnd backEnd() const { return scannerKind; }
    Progress* progressPanel() const { return progress.get(); }
    platform::Window& window() const { return *ui.settings.window; }
    SettingsWindow& settings() const { return ui.settings; }
    // The bridge server; null before launch.
    ServerController* bridgeServer() const { return server.get(); }
    // The software updater; null before launch.
    SoftwareUpdater* updater() const { return softwareUpdater.get(); }
    JobQueue& queue() { return jobQueue; }
    // The meter of the batches' pages, which the progress panel's lines are
    // drawn from (and a run's line on a terminal).
    const BatchMeter& batchMeter() const { return meter; }
    int workerCount() const { return workers ? workers->size() : 0; }

    // Localises every label, menu and pop-up of the interface and the
    // scan-settings panel, and makes the calibration menu item
    // (settings/Localisation.cpp). Once, before any profile is loaded; the
    // texts come from the main bundle's table unless given.
    void internationalize();
    void internationalize(const InterfaceTexts& texts);

private:
    // What the scan flow asks of the scan-settings model: a feeder source,
    // a duplex source.
    bool sourceIsFeeder() const { return source.modeIsADF(); }
    bool sourceIsDuplex() const { return source.modeIsDuplex(); }
    // A scanner's "simplex" or "duplex" button sets the source of the next run.
    void overrideSourceFor(const std::string& command);
    // Starts a scan, or opens the settings first when the profile says so.
    void startFromMonitor();
    // A batch whose final marker is queued: its client, and whether it is an
    // import, whose progress panel stays until the batch ends.
    struct FinishingBatch {
        ScanDoneDelegate* client = nullptr;
        bool imported = false;
    };
    // Takes the batch whose final marker comes next.
    FinishingBatch nextFinishedBatch();

    // Creates the trio for `kind` in scannerManager, scanner and scanUI.
    void makeTrio(BackEnd kind);
    // Releases scan interface, scan controller and back-end, in that order.
    void releaseTrio();
    // The silent update check at launch when none is recorded or the last
    // is 30 days old or more.
    void checkForUpdatesWhenDue();
    // At termination: stops the import or scan in progress and waits
    // (serving the main thread) until its pages and document are done.
    void finishPendingDocuments();
    // Turns the main run loop until no batch is open and no page in work;
    // false when `limit` passed first.
    bool waitForPendingDocuments(std::chrono::steady_clock::duration limit);

    MainInterface& ui;
    ScannerManagerFactory makeBackEnd;

    // The back-end trio.
    std::unique_ptr<ScannerManager> scannerManager;
    BackEnd scannerKind = BackEnd::VH;
    std::unique_ptr<ScanController> scanner;
    std::unique_ptr<ScanUserInterface> scanUserInterface;
    ScanSource source;

    // Holds the trio without owning it: releaseTrio detaches it first.
    ScannerModel scannerModel;
    std::unique_ptr<Progress> progress;
    // The batch's pages (fed from any thread), the number of the batch being
    // delivered, and the panel's lines drawn from them (made at launch).
    BatchMeter meter;
    std::atomic<int> meterBatch{0};
    std::shared_ptr<BatchPanel> batchPanel;
    // Starts a batch on the meter and has the panel follow it (any thread).
    void beginMeteredBatch();
    std::unique_ptr<ServerController> server;
    BridgeLink bridge;
    std::unique_ptr<SoftwareUpdater> softwareUpdater;

    bool mustUseUI = false;
    bool batchRun = false;
    // A scanner selection runs (main thread), and what waits for its end.
    bool selectingScanner = false;
    std::vector<std::function<void()>> afterSelection;
    // Posts what waited for the launch and the selection to end.
    void runAfterSelection();
    // The OCR program cannot recognise anything here (said once per run).
    std::atomic<bool> recognitionUnavailable{false};
    bool modelReady = false;
    bool initialized = false;
    bool calibrationMenuItemAdded = false;
    // A monitor tick is asking the scanner (the sleep handler waits for it).
    bool intimer = false;
    // A scan runs: set by its start, cleared when its end marker is queued.
    std::atomic<bool> scanning{false};
    // The batch gate: open from a batch's first page (or an import's start)
    // to its "realEnd" marker.
    mutable std::mutex batchLock;
    std::condition_variable batchClosed;
    bool batchOpen = false;  // guarded by batchLock
    // The open batch's "realEnd" is being queued: no page of it follows,
    // though the gate stays shut until the marker is in the queue (guarded
    // by batchLock).
    bool batchEnding = false;

    // The scanner monitor.
    std::shared_ptr<platform::Timer> actionTimer;
    platform::ActivityToken monitorActivity;
    // Feeder watch: 1 after the feeder was seen empty, 0 after it was seen
    // loaded; counts empty polls while the more-pages question is open.
    int zero_crossing = 0;

    // The batch being delivered (a scan's client, or an import's from its
    // start), and the batches whose final marker is queued, oldest first;
    // all guarded by clientsLock.
    std::mutex clientsLock;
    FinishingBatch deliveredBatch;
    std::deque<FinishingBatch> finishingBatches;

    // --- Documents (output/): the naming, the imprinter and the completion,
    // and the writers that use the three.
    FileNaming naming{ui.settings};
    Imprinter imprint{ui.settings, *scannerModel.panel().preview,
                      [this](const std::string& step, const image_job& job, PageStage stage) {
                          updateInfo2(step, job, stage);
                      }};
    Completion completed{ui.settings};
    DocumentExport exporter{{ui.settings, naming, imprint, completed,
                             [this](const std::string& step, const image_job& job, PageStage stage) {
                                 updateInfo2(step, job, stage);
                             },
                             [this] { return source.modeIsManualDuplex(); }}};

    // --- Profiles and the settings window's handlers (settings/).
    SettingsHandlers settingsHandlers{ui, profileStore, completed, imprint, naming,
                                      [this](std::function<void()> then) { return scannerReady(std::move(then)); }};
    Profiles profileStore{ui.settings, settingsHandlers, completed, imprint,
                          {[this] { return modelReady; }, [this] { scannerModel.loadPreferences(); },
                           [this] { scannerModel.savePreferences(); }, [this] { return mustUseUI; },
                           [this] { return scannerModel.modelName(); }}};
    // Whether the scan-settings model is ready for the settings window; else
    // `then` runs once the scanner is found (never before launch).
    bool scannerReady(std::function<void()> then);

    JobQueue jobQueue;
    // The open document; touched only by the worker whose turn it is.
    DocumentOutput documents{exporter};
    // What the workers wait for on the main thread goes through these, which
    // destruction calls off before it joins them.
    platform::MainThreadCalls workerMainCalls;
    std::unique_ptr<WorkerPool> workers;
    // Made at launch, after the progress panel; goes before the workers.
    std::unique_ptr<FileImport> fileImport;
    // The requests to import files, refused until launching has finished.
    OpenRequests requests{[this] { return initialized; }, [this] { return fileImport.get(); }};

    platform::ObserverToken sleepObserver;
    platform::ObserverToken wakeObserver;

};

#endif
