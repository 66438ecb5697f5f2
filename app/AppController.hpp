// The application controller: the delegate of the application object, and
// the owner of everything that lives as long as the program does.
//
// It starts the program in a fixed order, chooses a scanner back-end and
// keeps the chosen one with its scan controller and scan interface (the
// trio, replaced as a whole by every selection), queues the pages that scans
// and imports deliver and has the worker threads process them in order, and
// shuts down. Its implementation is split by concern: AppController.cpp
// (construction, accessors), AppLaunch.cpp (launch and termination),
// ScannerSelection.cpp (selection, detection, calibration), InfoWindow.cpp,
// DockMenu.cpp, SleepWake.cpp, BridgeLink.cpp, scan/OpenRequests.cpp (the
// requests to import files), jobs/QueuedPages.cpp (the producer side of the
// job queue, the batch gate and the workers' processing), jobs/PageOutput.cpp
// (the pages' post-processing, recognition and document ends),
// output/FileNaming.cpp (file names and the file-name dialog) and
// output/Writers.cpp (the document writers).
//
// Threads: everything runs on the main thread except the page events and
// the producer calls (on the thread that delivers pages) and the workers'
// processing (on the worker threads).

#ifndef ONDREL_APP_APP_CONTROLLER_HPP
#define ONDREL_APP_APP_CONTROLLER_HPP

#include "app/MainInterface.hpp"
#include "app/ScannerBackEnds.hpp"
#include "app/jobs/JobQueue.hpp"
#include "app/jobs/PostProcessing.hpp"
#include "app/jobs/Workers.hpp"
#include "app/output/DocumentWriters.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/FileImport.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "app/settings/Preferences.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/TableView.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The bundle's name, a blank and its version: the creator of written documents.
extern std::string appVersion;

// The user default of the last silent update check, and the age that asks again.
inline constexpr const char* kLastUpdateCheckKey = "last-update-check";
inline constexpr std::chrono::seconds kUpdateCheckInterval{2592000};  // 30 days

// The receiver of a batch's finished files and of its end: a scripting
// command waiting for its scan, or the program's own run over files given on
// its command line. Both messages arrive on the main thread.
class ScanDelegate
{
public:
    virtual ~ScanDelegate() = default;
    // A document file is complete under its final name.
    virtual void scanFileDone(const std::string& path) = 0;
    // The batch's final marker has been handled.
    virtual void scanDone() = 0;
};

// The user default that writes documents directly under their final names,
// without the temporary ".part" name.
inline constexpr const char* kNoTempFilesKey = "no-temp-files";

class AppController : public platform::ApplicationDelegate,
                      public ScanControllerDelegate,
                      public JobProcessor,
                      public ImportDelegate,
                      public DocumentWriters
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
    void applicationWillTerminate() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    // Documents to import; refused until launching has finished.
    void applicationOpenFiles(const std::vector<std::string>& paths) override;
    // The settings window's close box: the settings are stored first.
    bool windowShouldClose();

    // --- Scanner selection and detection (ScannerSelection.cpp) ------------

    // Chooses the back-end: the first of the four that finds its device, else
    // the last used built-in one, searching every 10 s.
    void selectScanner();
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

    // --- Requests to import files (scan/OpenRequests.cpp) -----------------

    // The "Open File..." menu item: the open panel for the supported
    // extensions; its files are imported.
    void openFile();
    // One document to import: false, and nothing done, before launching has
    // finished.
    bool applicationOpenFile(const std::string& path);
    // A drag over the settings window: the copy operation when it carries
    // file names (kFilenamesPboardType).
    platform::DragOperation draggingEntered(const platform::Pasteboard& dragged) const;
    bool prepareForDragOperation(const platform::Pasteboard& dragged) const;
    // Imports the dropped files; false when refused.
    bool performDragOperation(const platform::Pasteboard& dragged);

    // --- Sleep and wake (SleepWake.cpp) ------------------------------------

    void willSleep();
    void didWake();

    // --- The bridge link (BridgeLink.cpp) ----------------------------------

    // Offers to link the bridge into the TWAIN data sources unless the link
    // already serves this bundle or the offer was silenced.
    void checkBridgeLink();
    void installBridge(int returnCode);

    // --- The job queue (jobs/QueuedPages.cpp) -----------------------------

    // Queues a page from the thread that delivers it; an image without area
    // is dropped. Page 1 starts a batch; a page opens the batch gate.
    void queueImage(std::unique_ptr<Image> image, int page, int topRef, int bottomRef, bool fromADF, bool downScale,
                    bool applyGamma, std::optional<std::string> filename) override;
    // Queues an end marker: kRealEndMarker ends the batch (and closes the
    // batch gate), null one run.
    void queueEnd(const char* text) override;
    // The batch gate: waits while a scan runs or a batch is open (its pages
    // queued, its "realEnd" not yet), then opens one. Not on the main thread.
    void beginBatch() override;
    // A batch is open or a scan runs: a new scan or import must wait.
    bool batchRunning() const;
    // Jobs wait in the queue.
    bool processing() const { return jobQueue.processing(); }
    // A scan or import runs, or pages are queued or in work.
    bool documentsPending() const { return batchRunning() || !jobQueue.idle(); }
    // The receiver of the current batch's files and end; null for none.
    void setDelegate(ScanDelegate* receiver) { delegate = receiver; }
    // The batch is over: hides the progress panel on the main thread
    // (waiting for it) and sends the delegate scanDone there, without
    // waiting. Any thread.
    void notifyScanDone();
    // Tells the delegate, on the main thread without waiting, that the file
    // at `path` is complete. Any thread.
    void notifyDelegateFileDone(const std::string& path);
    // JobProcessor.
    bool pairsDuplexSides() override;
    void processJobs(TakenJobs& jobs) override;

    // --- Page post-processing and output (jobs/PageOutput.cpp) -------------

    // After the image steps: separation, merge and split, recognition,
    // naming and writing of the taken pages, then their release.
    void postProcessJobs(TakenJobs& jobs);
    // The post-processing settings of this moment and the controller's steps.
    PostProcessing postProcessing();
    // Recognises the page with the OCR program into its text (worker thread).
    void exportLQOCR(image_job& job);
    // Finishes the open document with its own writer (the worker whose turn it is).
    void endJob(image_job& job);
    // The open document and the writers pages go to (tests record them).
    DocumentOutput& documentOutput() { return documents; }

    // --- File naming (output/FileNaming.cpp) --------------------------------

    // Main thread, while the worker that asked waits: names the page's new
    // file (none when the user cancelled), renewing the scan date first when
    // each file is to get its own.
    void saveAsDialog(image_job& job);
    // The next free name in the folder by the template and the "On existing
    // files" choice, asking the user where the profile says so; the folders
    // are made, an append prepared and the name reserved by an empty file.
    // None when the user cancelled.
    std::optional<std::string> nextFilename(image_job& job, std::chrono::system_clock::time_point date);
    // The file-name dialog with the page's thumbnail: the chosen path with
    // the format's extension, or none.
    std::optional<std::string> editFilename(const std::string& path, image_job& job, const std::string& message);
    // The path a writer opens for a new document at `path`: `path` itself
    // with "no-temp-files", else `path` with ".part" appended. The final
    // name is reserved first when free.
    std::string prepareNewFile(const std::string& path);

    // --- The document writers (output/Writers.cpp) ----------------------------

    void exportLQPDF(image_job& job, const std::string& filename, bool empty) override;
    void exportLQBitmap(image_job& job, const std::string& filename, bool empty) override;
    void exportCGBitmap(image_job& job, const std::string& filename, bool empty) override;
    void finishLQPDF(image_job& job, const std::string& filename) override;
    void finishLQBitmap(image_job& job, const std::string& filename) override;

    // --- State for the other parts ------------------------------------------

    bool isScanning() const { return scanning; }
    bool isInitialized() const { return initialized; }
    bool isModelReady() const { return modelReady; }
    ScanUserInterface* scanUI() const { return scanUserInterface.get(); }
    ScanController* scanController() const { return scanner.get(); }
    ScannerManager* manager() const { return scannerManager.get(); }
    BackEnd backEnd() const { return scannerKind; }
    Progress* progressPanel() const { return progress.get(); }
    Preferences* preferences() const { return userdefaults.get(); }
    platform::Window& window() const { return *ui.settings.window; }
    JobQueue& queue() { return jobQueue; }
    int workerCount() const { return workers ? workers->size() : 0; }

    // The settings of the current profile into and out of the controls.
    void loadPreferences();
    void savePreferences();
    // Localises every label, menu and pop-up of the interface.
    void internationalize();

private:
    // Creates the trio for `kind` in scannerManager, scanner and scanUI.
    void makeTrio(BackEnd kind);
    // Releases scan interface, scan controller and back-end, in that order.
    void releaseTrio();
    // Stores both sets of settings and writes the store out.
    void storeSettings();
    // The silent update check at launch when none is recorded or the last
    // is 30 days old or more.
    void checkForUpdatesWhenDue();

    MainInterface& ui;
    ScannerManagerFactory makeBackEnd;

    // The back-end trio.
    std::unique_ptr<ScannerManager> scannerManager;
    BackEnd scannerKind = BackEnd::VH;
    std::unique_ptr<ScanController> scanner;
    std::unique_ptr<ScanUserInterface> scanUserInterface;

    std::unique_ptr<Progress> progress;
    std::unique_ptr<Preferences> userdefaults;
    std::shared_ptr<platform::SavePanel> savePanel;
    std::shared_ptr<platform::ImageView> viewBox;
    std::shared_ptr<platform::Drawer> drawer;

    bool mustUseUI = false;
    bool modelReady = false;
    bool initialized = false;
    bool calibrationMenuItemAdded = false;
    // A monitor tick is asking the scanner (the sleep handler waits for it).
    bool intimer = false;
    std::atomic<ScanDelegate*> delegate{nullptr};
    // A scan runs: set by its start, cleared when its end marker is queued.
    std::atomic<bool> scanning{false};
    // Time of the batch's first page (set by the thread that delivers it).
    std::atomic<std::chrono::system_clock::time_point> scandate{};

    // The batch gate: open from a batch's first page (or an import's start)
    // to its "realEnd" marker.
    mutable std::mutex batchLock;
    std::condition_variable batchClosed;
    bool batchOpen = false;  // guarded by batchLock

    JobQueue jobQueue;
    // The open document; touched only by the worker whose turn it is.
    DocumentOutput documents{*this};
    std::unique_ptr<WorkerPool> workers;
    // Made at launch, after the progress panel; goes before the workers.
    std::unique_ptr<FileImport> fileImport;

    platform::ObserverToken sleepObserver;
    platform::ObserverToken wakeObserver;
};

#endif
