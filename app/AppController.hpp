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
// DockMenu.cpp, SleepWake.cpp, BridgeLink.cpp, scan/ScanFlow.cpp and
// scan/ScannerMonitor.cpp (a scan's start and end, the monitor),
// scan/OpenRequests.cpp (the requests to import files), jobs/QueuedPages.cpp
// (the producer side of the job queue, the batch gate and the workers'
// processing), jobs/PageSteps.cpp (the settings of the image steps),
// jobs/PageOutput.cpp (the pages' post-processing, recognition and document
// ends), output/FileNaming.cpp (file names and the file-name dialog), in
// output/ the document writers (PdfExport.cpp, BitmapExport.cpp), the
// imprinter (Imprinter.cpp) and the completion of files (Completion.cpp),
// services/ServerController.cpp (the bridge server) and settings/ (profiles
// and the settings window).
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
#include "app/jobs/Workers.hpp"
#include "app/output/DocumentWriters.hpp"
#include "app/output/Imprint.hpp"
#include "app/output/OutputPaths.hpp"
#include "app/output/PrintController.hpp"
#include "app/output/SaveType.hpp"
#include "app/panels/BatchMeter.hpp"
#include "app/panels/BatchPanel.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/FileImport.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanSource.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "app/scanner/ScannerModel.hpp"
#include "app/settings/InterfaceTexts.hpp"
#include "app/settings/Preferences.hpp"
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

class DocumentFile;
class ImageCodec;
class PDFCodec;

// The bundle's name, a blank and its version: the creator of written documents.
extern std::string appVersion;

// A caller that wants to hear when the batch it started (a scan, or an
// import of files) is over: a scripting command, or the program's own run
// over its file arguments; told on the main thread.
class ScanDoneDelegate
{
public:
    virtual ~ScanDoneDelegate() = default;
    virtual void scanDone() = 0;
};

// The user default of the last silent update check, and the age that asks again.
inline constexpr const char* kLastUpdateCheckKey = "last-update-check";
inline constexpr std::chrono::seconds kUpdateCheckInterval{2592000};  // 30 days

// Quitting during a batch: how long the pages in work get to be written, and
// again once the programs they wait for are stopped; how often the wait
// looks.
inline constexpr std::chrono::seconds kShutdownGrace{15};
inline constexpr std::chrono::milliseconds kShutdownPoll{50};

// The user default that writes documents directly under their final names,
// without the temporary ".part" name.
inline constexpr const char* kNoTempFilesKey = "no-temp-files";

// The user default that opens the settings window at launch.
inline constexpr const char* kPrefOnStartupKey = "prefOnStartup";
// The user default holding the address of the online help page ("https://"
// only); empty or absent: the help menu item opens the documentation in the
// bundle (Resources/Help/README.md).
inline constexpr const char* kHelpAddressKey = "help-address";

class ServerController;
class SoftwareUpdater;

class AppController : public platform::ApplicationDelegate,
                      public ScanControllerDelegate,
                      public ScanUserInterfaceDelegate,
                      public JobProcessor,
                      public ImportDelegate,
                      public DocumentWriters,
                      public platform::TableDataSource,
                      public platform::DraggingDestination,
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
    void applicationOpenFiles(const std::vector<std::string>& paths) override;
    // Imports the files as one batch for `client` (null for none), told when
    // the batch is over, or at once when the request is refused before
    // launching has finished.
    void openFilesWithDelegate(const std::vector<std::string>& paths, ScanDoneDelegate* client);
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

    // --- Requests to import files (scan/OpenRequests.cpp) -----------------

    // The "Open File..." menu item: the open panel for the supported
    // extensions; its files are imported.
    void openFile();
    // One document to import: false, and nothing done, before launching has
    // finished.
    bool applicationOpenFile(const std::string& path);
    // A drag over the settings window: the copy operation when it carries
    // file names (kFilenamesPboardType).
    platform::DragOperation draggingEntered(const platform::Pasteboard& dragged) const override;
    bool prepareForDragOperation(const platform::Pasteboard& dragged) const override;
    // Imports the dropped files; false when refused.
    bool performDragOperation(const platform::Pasteboard& dragged) override;

    // --- Sleep and wake (SleepWake.cpp) ------------------------------------

    void willSleep();
    void didWake();

    // --- The bridge link (BridgeLink.cpp) ----------------------------------

    // Offers to link the bridge of the application bundle `bundlePath` (this
    // program's) into the TWAIN data sources, unless the bundle holds no
    // bridge, the link already serves it or the offer was silenced.
    void checkBridgeLink(const std::string& bundlePath);
    void installBridge(int returnCode, const std::string& bundlePath);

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

    // --- Profile management (settings/ProfileManagement.cpp) ---------------
    //
    // The profile table's rows are the store's profiles; the controller is
    // its data source and hears its selection changes.

    // Makes the profile current through the table's selection, storing the
    // outgoing profile and loading the new one; false for an index that
    // names no profile.
    bool switchToProfile(int index);
    // The first profile, in list order, with that name; false when none.
    bool switchToProfileWithName(const std::string& name);
    // Names the current profile and shows the name in the table.
    void setProfileName(const std::string& name);
    void addProfile();
    void duplicateProfile();
    void removeProfile();
    void resetProfile();
    void resetAllProfiles();
    // Import reads an XML property list into a new profile (an empty one
    // when the file holds none); export writes the current profile as stored.
    void importProfile();
    void exportProfile();
    void profileTableEvent();
    // TableDataSource.
    int numberOfRows(platform::TableView& table) override;
    std::string objectValue(platform::TableView& table, const platform::TableColumn& column, int row) override;
    void setObjectValue(platform::TableView& table, const std::string& value, const platform::TableColumn& column,
                        int row) override;
    bool writeRows(platform::TableView& table, const platform::IndexSet& rows,
                   platform::Pasteboard& pasteboard) override;
    platform::DragOperation validateDrop(platform::TableView& table, int row,
                                         platform::DropOperation operation) override;
    bool acceptDrop(platform::TableView& table, platform::Pasteboard& pasteboard, int row,
                    platform::DropOperation operation) override;

    // --- Settings window handlers (settings/SettingsHandlers.cpp) -----------
    //
    // Main thread. Each action takes the control that sent it where that
    // matters.

    // Quality slider and separation controls enabled to match the format.
    void prefFormatChoosen();
    // The separation checkbox enables field and stepper; the stepper and
    // the field (at least 1) mirror each other.
    void prefChangeSeparation(const platform::Control& sender);
    // The scanner's own interface, when on, rules out the preview.
    void prefShowUI();
    void prefChangeProfileName();
    void prefChooseFolder();
    void prefChooseImprinterFont();
    // The font panel's choice: only its name is kept.
    void changeFont(const platform::FontSpec& font);
    // Opens the settings window; with the Scan button when the controller
    // itself asks (aquireImage), without it for the menu.
    void preferences(bool fromController);
    void aquireImage();
    void showPreferences() { preferences(false); }
    // Opens the online help page of the "help-address" user default, else the
    // bundle's documentation in the desktop's viewer for it; an alert says
    // when neither can be opened.
    void help();
    void closeInfo();
    // Setters of the scripting layer.
    bool setFolderName(const std::string& path);
    bool setFileName(const std::string& name);
    void setRotation(int degrees);
    bool setApplication(const std::string& path);
    // An application for every profile until the process ends.
    void setGlobalOpenWith(const std::string& path);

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
    // The path a writer opens for a new document at `path`: `path` with
    // ".part" appended, or with "no-temp-files" `path` itself, reserved
    // first when free.
    std::string prepareNewFile(const std::string& path);

    // --- The document writers (output/PdfExport.cpp, BitmapExport.cpp) ----
    //
    // Worker threads, one at a time under the output turn. A document opens
    // with its first page and is finished by the finish message of its
    // writer, which completes the file (notifyFileDone). A document whose
    // open, write, flush or close fails is discarded at its finish: its
    // written file and our reservation go, an append is cut back to its old
    // length, no hand-over follows, and a waiting client hears that a
    // document failed (notifyFileFailed).

    // One page of formats 0, 1, 11 (PDF) and 8, 9, 10 (text); `empty` is
    // not used. A job without `multifile` is finished at once.
    void exportLQPDF(image_job& job, const std::string& filename, bool empty) override;
    // Finishes the open PDF or text document; nothing when none is open.
    void finishLQPDF(image_job& job, const std::string& filename) override;
    // The page's one-dimensional barcodes as visible text, each code once.
    void exportLQBarcode(image_job& job);
    // One page of formats 2 to 7 through the codec registry; nothing for a
    // blank page. TIFF collects the pages of a document in one file.
    void exportLQBitmap(image_job& job, const std::string& filename, bool empty) override;
    void finishLQBitmap(image_job& job, const std::string& filename) override;
    // The writer for format tags outside the menu: the image written by the
    // format's extension (PNG for unknown tags) and completed at once unless
    // the job is `multifile`; nothing for a blank page.
    void exportCGBitmap(image_job& job, const std::string& filename, bool empty) override;

    // --- Completion (output/Completion.cpp) ----------------------------------
    //
    // The worker that completes a file; the alert and the client's notice go
    // to the main thread without waiting.

    // A document is complete: `written` (the file the writer wrote) becomes
    // `filename` unless it already is, then it is opened with the chosen
    // application ("Open with:"), printed ("Print with:") and named to a
    // waiting scripting client. A failed move is reported on standard error,
    // skips the hand-overs and tells the client of the failure; false then.
    bool notifyFileDone(image_job& job, const std::string& filename, const std::string& written);
    // A document failed to write: what it left goes (DocumentFile::discard)
    // and a waiting scripting client is told of the failure, as for a failed
    // move, so a batch with a lost document never counts as complete.
    void notifyFileFailed(image_job& job, DocumentFile& document);
    // Opens the file in the application of `applicationPath` (a desktop
    // entry); an alert on the main thread when it cannot be started.
    void notifyApplicationAboutNewFile(const std::string& path);
    // Prints the file ("PDF" for formats 0, 1, 11, else "IMG"); unless
    // "Keep printed file" is on, deletes it once the spooler took the job.
    void notifyPrinterAboutNewFile(image_job& job, const std::string& path);
    // The application "Open with:" uses, as the profile stores it.
    void setApplicationPath(const std::string& path);
    std::string getApplicationPath() const;
    // The scripting client waiting for a scan: told each completed file's
    // path (none when a file failed, with the line that names what was lost
    // when there is one, such as a file an import skipped) and the batch it
    // came from, named by the client that started that batch (null: the
    // user's own scan), on the main thread. Null: none waits.
    using ScanClient = std::function<void(const std::optional<std::string>& path, const ScanDoneDelegate* batch,
                                          const std::string& lost)>;
    void setScanClient(ScanClient client);
    PrintController& printController() { return pc; }
    // The meter of the batches' pages, which the progress panel's lines are
    // drawn from (and a run's line on a terminal).
    const BatchMeter& batchMeter() const { return meter; }
    // --output of a run: documents go into the folder `path`, or, when it is
    // not a folder (and does not end in "/"), the batch's document is named
    // `path`, later ones `path` with "-2", "-3" before the extension. It
    // answers the file-name question, so no dialog is shown, and an existing
    // file of that name is replaced. Main thread, before the batch.
    void setRunOutput(const std::string& path);
    // --profile of a run: the profile at `index` is used, and the stored
    // current profile stays what it was. False when no profile has that
    // index. Main thread, after launch.
    bool useProfileForRun(int index);

    // --- Open-with and printer choosers (settings/CompletionChoosers.cpp) ---
    //
    // The settings window's controls of the two hand-overs. Main thread.

    // The open-with checkbox: switched on with no application chosen, the
    // chooser runs, and a cancel switches the checkbox off again.
    void prefEnableNotification();
    // The application's Choose button: a chosen application switches
    // open-with on.
    void prefChooseApplication();
    // The print checkbox: switched on with no printer, the chooser runs, and
    // a cancel (or still no printer) switches it off again.
    void prefEnableNotificationPrinter();
    // The printer's Choose button: printing is on exactly when a printer is
    // chosen afterwards.
    void prefChoosePrinter();
    // The application panel; true when an application was chosen, which
    // then becomes `applicationPath` and is shown.
    bool chooseApplication();
    // The application field shows the chosen application's name, its path
    // when it has none, or "no application specified".
    void displayChoosenApplication();
    // The print panel; the chosen printer and settings are kept and shown.
    // True when a printer is now chosen.
    bool choosePrinter();
    // `printerName` becomes the print controller's printer (its default
    // destination when none is chosen) and the printer field shows it; with
    // none, the field shows "no printer selected" and printing goes off.
    void displayChoosenPrinter();
    // The printer and print settings the profile keeps.
    std::optional<std::string> getPrinterName() const { return printerName; }
    const platform::PrintSettings& getPrintSettings() const { return printSettings; }

    // --- Imprinter (output/Imprinter.cpp) -----------------------------------

    // The imprinter's settings as the controls hold them now: read once per
    // page, so one page never mixes two states of the window.
    ImprintSettings imprintSettings() const;
    // Draws the imprint into the job's image (worker when writing with the
    // batch's date, main thread for the preview).
    void imprintText(image_job& job, std::chrono::system_clock::time_point date, bool forPreview);
    // Action of the imprinter's controls: keeps steppers and fields in step
    // and the stroke controls enabled for "Outline", and draws the overlay
    // the scan-settings panel's preview shows in its selection (none while
    // the imprinter is off): the selection's size at the preview page's
    // resolution, 150 dpi without a page. Main thread; `sender` null for the
    // template controller and after loading a profile.
    void updateImprinter(const platform::Control* sender);
    // The scan area changed (the scan-settings model's selection delegate).
    void updateImprinter(ScannerModel& sender) override;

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
    Preferences* preferences() const { return userdefaults.get(); }
    platform::Window& window() const { return *ui.settings.window; }
    SettingsWindow& settings() const { return ui.settings; }
    // The bridge server; null before launch.
    ServerController* bridgeServer() const { return server.get(); }
    // The software updater; null before launch.
    SoftwareUpdater* updater() const { return softwareUpdater.get(); }
    JobQueue& queue() { return jobQueue; }
    int workerCount() const { return workers ? workers->size() : 0; }

    // The settings of the current profile into and out of the controls.
    void loadPreferences();
    void savePreferences();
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
    // The settings window's controls send their handlers.
    void wireSettingsWindow();
    // Stores both sets of settings and writes the store out.
    void storeSettings();
    // Both sets of settings into the current profile, and out of it.
    void saveBothPreferences();
    void loadBothPreferences();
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
    std::unique_ptr<SoftwareUpdater> softwareUpdater;
    std::unique_ptr<Preferences> userdefaults;
    std::shared_ptr<platform::SavePanel> savePanel;
    std::shared_ptr<platform::ImageView> viewBox;
    std::shared_ptr<platform::Drawer> drawer;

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
    // Time of the batch's first page (set by the thread that delivers it).
    std::atomic<std::chrono::system_clock::time_point> scandate{};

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

    JobQueue jobQueue;
    // The open document; touched only by the worker whose turn it is.
    DocumentOutput documents{*this};
    // What the workers wait for on the main thread goes through these, which
    // destruction calls off before it joins them.
    platform::MainThreadCalls workerMainCalls;
    std::unique_ptr<WorkerPool> workers;
    // Made at launch, after the progress panel; goes before the workers.
    std::unique_ptr<FileImport> fileImport;

    platform::ObserverToken sleepObserver;
    platform::ObserverToken wakeObserver;

    // Writers: touched only by the worker that holds the output turn.
    // The open PDF or text document, and the open PDF document's writer,
    // which writes into it: declared after it, so it goes first.
    std::unique_ptr<DocumentFile> pdfContextStream;
    std::unique_ptr<PDFCodec> pdfContext;
    int pdfContextFormat = 0;  // the open document's format
    // The open bitmap file, its multi-page writer and the next page's index.
    std::unique_ptr<DocumentFile> lqcontextStream;
    std::unique_ptr<ImageCodec> lqcontext;
    int lqcontextPage = 0;

    // Completion: the print controller, and what the hand-overs read, guarded
    // by handOverLock (set on the main thread, read by workers).
    PrintController pc;
    mutable std::mutex handOverLock;
    std::string applicationPath;
    ScanClient scanClient;

    // File naming over the run (main thread): names handed out, folders
    // cleared of what earlier runs left.
    OutputNaming naming{ourDocumentExtensions(), outputFileType[kTemporaryFileType]};

    // Settings window (main thread): a script's application for every
    // profile and the table's selection observer.
    std::optional<std::string> globalOpenWith;
    platform::ObserverToken profileSelectionObserver;
    void tellScanClient(const std::optional<std::string>& path, const ScanDoneDelegate* batch,
                        const std::string& lost = {});
    // The chosen printer and print settings (main thread).
    std::optional<std::string> printerName;
    platform::PrintSettings printSettings;
    // Gives the completion controls their actions (at construction).
    void wireCompletionControls();

    // The imprinter preview's overlay (main thread).
    std::unique_ptr<Image> overlayImage;

    // A run's own choices from its command line (main thread): the output
    // that answers the file-name question, and the profile stored as
    // current while the run uses another.
    struct RunOutput {
        std::string folder;
        std::string file;  // empty: documents are named in the folder
        int named = 0;     // documents named so far
    };
    std::optional<RunOutput> runOutput;
    std::optional<int> storedProfile;
    // The name --output gives a document proposed at `path`.
    std::string runOutputPath(const std::string& path, const std::string& extension);
};

#endif
