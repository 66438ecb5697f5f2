// The scan user interface: the interactive shell around one scan controller.
//
// It starts a scan from a repeating timer on the progress panel and retries
// while the scanner's lamp warms up, keeps the panel's texts and bar up to
// date while pages arrive, turns every result code into its alert (offering
// "Continue" after feeder problems), runs the calibration, and drives the
// search for a scanner with its "Scanner Configuration" sheet. Pages go on to
// the delegate of the run: the application controller for real scans, the
// scan-settings model for previews, the bridge server for bridge scans.
//
// Threads: everything runs on the main thread except the page events, which
// come on the back-end's delivering thread and reach the delegate there. A
// scan's end is handed to the main thread without waiting: its alerts, the
// restart after "Continue" and the delegate's finishScan run there after
// scanDone has returned, so a back-end may join its delivering thread when
// it is started again.
//
// Ownership: the progress panel and the scan controller belong to the
// caller and outlive this object; a delegate outlives its run.

#ifndef ONDREL_APP_SCAN_SCAN_USER_INTERFACE_HPP
#define ONDREL_APP_SCAN_SCAN_USER_INTERFACE_HPP

#include "backend/ScannerManager.hpp"
#include "platform/foundation/Clock.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Progress;
class ScanController;

// What the receiver of a run's pages implements. The page messages come on
// the thread that delivers the page; finishScan comes on the main thread.
class ScanUserInterfaceDelegate
{
public:
    virtual ~ScanUserInterfaceDelegate() = default;
    // A page begins.
    virtual void startScanPage(Image* image) = 0;
    // More rows of the page are valid (`from` and `to` are always 0).
    virtual void moreScannedData(Image* image, int from, int to) = 0;
    // A page is complete; the delegate owns it from now on.
    virtual void finishScannedPage(std::unique_ptr<Image> image, int page, int topLines, int bottomLines) = 0;
    // A page broke off; the delegate disposes of it.
    virtual void abortScannedPage(std::unique_ptr<Image> image) = 0;
    // The run is over: failed, and whether the feeder ran out of paper.
    virtual void finishScan(bool failed, bool endOfPaper) = 0;
    // The source scans both sides (for the page texts).
    virtual bool scanIsDuplex() = 0;
};

class ScanUserInterface : public ScanEventDelegate
{
public:
    // The start timer's period, and the retry period while the lamp warms up.
    static constexpr platform::Clock::duration kStartInterval = std::chrono::milliseconds(100);
    static constexpr platform::Clock::duration kLampInterval = std::chrono::seconds(1);

    // initWithProgress:scanner:
    ScanUserInterface(Progress* progress, ScanController* scanner);
    ~ScanUserInterface() override;
    ScanUserInterface(const ScanUserInterface&) = delete;
    ScanUserInterface& operator=(const ScanUserInterface&) = delete;

    // Starts a run of `pages` (-1 the whole feeder, 1 one page, 2 one duplex
    // sheet) for `delegate`. A scanner not found even after a search gets the
    // "Scanner not ready" alert and false. Otherwise the start timer runs,
    // the panel shows modally when asked, and the answer is true. Without
    // `resetPageCounter` pages go on counting from the previous run.
    bool runScanWithDelegate(ScanUserInterfaceDelegate* delegate, int pages, bool resetPageCounter, bool showUI,
                             bool showProgress);
    // The start timer's action: asks the scan controller to start.
    void scanLoopCallback();

    // The page events, on the delivering thread.
    void scanPageStarted(const std::shared_ptr<ScanState>& state) override;
    void scanPageNewData(const std::shared_ptr<ScanState>& state) override;
    void scanPageDone(const std::shared_ptr<ScanState>& state) override;
    void scanDone(const std::shared_ptr<ScanState>& state) override;

    // The panel's Cancel: asks the scanner to stop. The run ends as a failed
    // one (its batch ends with the pages scanned), without an alert.
    void cancelScan();
    // Calibrates with the panel up; a failure gets its alert.
    void calibrate();

    // The alert for a ScanResult (-1: an unexpected error), with "Continue"
    // and "Cancel" or just "OK": the platform's code of the button pressed,
    // or 0 when no alert is due (no documents after pages were scanned).
    // `reason`, the back-end's words for the cause, follows the code's text;
    // `note`, what the fault did to the batch, follows that.
    long indicateError(int code, bool withContinue, const std::string& reason = {}, const std::string& note = {});
    long simpleErrorMessage(const std::string& title, const std::string& text, bool withContinue);
    // The "Scanner not ready" alert for the scan controller's status.
    void indicateScannerNotReady();
    // Why the current run ended short, as its last alert said it, "title:
    // text (reason)", or "The scan was cancelled" after a stop someone asked
    // for; empty when nothing went wrong. Main thread.
    const std::string& runProblem() const { return problem; }

    // A page of the batch that broke off while the scan went on past it (a
    // TWAIN source or an Image Capture device goes on): the document lacks
    // it, though later pages came.
    struct LostPage {
        int number;          // among the pages the scanner began in the batch, from 1
        std::string reason;  // the back-end's cause
        // "page 2 of the scan was lost: <reason>".
        std::string text() const;
    };
    // The current batch's pages lost so, in order; the run that lost them
    // named them in an alert. Main thread.
    const std::vector<LostPage>& pagesLost() const { return lostPages; }

    // A batch that a fault ended before its last sheet: a device or source
    // error, a page cut short, a jam. A stop asked for here and a feeder
    // that ran empty are no such end; a page the scanner began last and did
    // not finish is one, whoever stopped it, unless the stop was asked for here.
    struct ShortEnd {
        int page;       // the last page the scanner began in the batch, as LostPage's
        bool pageLost;  // that page broke off: the documents lack it
        std::string cause;
        // "page 3 of the scan was lost and the scan ended there: <cause>", or
        // "the scan ended after page 2: <cause>".
        std::string text() const;
    };
    // How the current batch ended short; empty unless it did. Main thread.
    const std::optional<ShortEnd>& endedShort() const { return shortEnd; }

    // Searches once with the panel up.
    void detectDeviceUI();
    // Searches once; a found scanner runs the detection callback and answers
    // true. Otherwise, with `ask`, the "Scanner Configuration" sheet is offered.
    bool detectDevice(bool ask);
    // Keeps `callback` (may be empty) as the detection callback and offers
    // the sheet: "Detect" searches again, "Abort" does nothing.
    void enforceDetectionAndCallbackTarget(std::function<void()> callback);
    void sheetDidEndDetection(int returnCode);

    // Pages started in the current run; the number of the page in progress.
    int page() const { return pageCount; }

private:
    // A page of the running scan that broke off, as the back-end ended it.
    struct BrokenPage {
        int number;  // as LostPage's
        std::string reason;
        bool stopped;
    };
    // A scan's end as the back-end sent it, with its pages that broke off
    // and the pages the scanner had begun in the batch by then.
    struct ScanEnd {
        int code;
        std::string reason;  // the back-end's cause
        bool stopped;        // stopped on request
        std::vector<BrokenPage> broken;
        int begun;
    };
    // The end of a scan, on the main thread: the alerts, the restarts the
    // user asks for, else the delegate's finishScan.
    void scanEnded(const ScanEnd& end);
    // The alert naming `pages`, which the scan went on past; they join
    // lostPages. Main thread.
    void indicateLostPages(const std::vector<BrokenPage>& pages);
    // Shows an alert; the platform's code of the button pressed.
    long showAlert(const std::string& title, const std::string& text, bool withContinue);
    // The alerts after a scan ended with `code` and the restarts the user
    // asks for; true when a restarted scan goes on. `note` says what the end
    // did to the batch. Main thread.
    bool offerContinue(int code, const std::string& reason, const std::string& note);
    // What a short end did to the batch, for its alert: the page it ended at
    // and the pages the documents keep.
    std::string shortEndNote(const ShortEnd& end) const;
    // The cause a short end names: the back-end's words, else the title of
    // the code's alert.
    std::string causeOf(int code, const std::string& reason) const;
    // The title and text of the alert for `code`; false when none is due.
    bool errorTexts(int code, std::string& title, std::string& text) const;

    Progress* const progress;
    ScanController* const scanner;
    std::function<void()> detectionCallback;
    std::atomic<ScanUserInterfaceDelegate*> delegate{nullptr};
    std::atomic<int> pageCount{0};
    // Pages the scanner began in the batch, kept or not.
    std::atomic<int> pagesBegun{0};
    // The running scan's pages that broke off, until its end takes them.
    std::mutex brokenLock;
    std::vector<BrokenPage> brokenPages;  // guarded by brokenLock
    std::vector<LostPage> lostPages;      // main thread
    std::optional<ShortEnd> shortEnd;     // main thread
    std::atomic<int> expected_pages{-1};
    std::atomic<bool> show_ui{false};
    std::string problem;  // main thread
    std::atomic<bool> cancelledByUser{false};
    // Lets a sheet still up, or a scan's end still queued for the main
    // thread, know when this object has gone.
    std::shared_ptr<int> lifetime = std::make_shared<int>();
};

#endif
