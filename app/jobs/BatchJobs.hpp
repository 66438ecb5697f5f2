// The batch and its pages: the producer side of the job queue, the batch
// gate, the worker threads and what they do with each page.
//
// A batch is the pages of one scan (its runs joined by "Add") or of one
// import request, ending with one "realEnd" marker. The gate is open from a
// batch's first page (or an import's start) to that marker, so the pages of
// two batches never mix. Pages are queued by the thread that delivers them,
// processed by the workers in parallel and named and written in the order
// they were queued (the job queue's ordering lock). The batch's client hears
// of its end once the worker has handled the final marker.
//
// What the batch needs of the rooms above it (the scan flow's more-pages
// question, the naming of files, the scripting client's notices, the
// source's sides) comes through the hooks the application wires.
//
// Threads: the producer calls on the delivering thread, processJobs and the
// per-page steps on the workers, the rest on the main thread unless said.
// The settings are read from the controls, whose values are thread-safe.

#ifndef ONDREL_APP_JOBS_BATCH_JOBS_HPP
#define ONDREL_APP_JOBS_BATCH_JOBS_HPP

#include "app/jobs/ImportDelegate.hpp"
#include "app/jobs/JobQueue.hpp"
#include "app/jobs/PageSettings.hpp"
#include "app/jobs/PostProcessing.hpp"
#include "app/jobs/ScanDoneDelegate.hpp"
#include "app/jobs/Workers.hpp"
#include "app/output/DocumentWriters.hpp"
#include "app/page/ImageJob.hpp"
#include "app/panels/BatchMeter.hpp"
#include "platform/foundation/RunLoop.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BatchPanel;
class Progress;
struct SettingsWindow;

class BatchJobs : public ImportDelegate, public JobProcessor
{
public:
    struct Hooks {
        // The source scans both sides of each sheet (any thread).
        std::function<bool()> sourceIsDuplex;
        // A plain end marker's turn came (main thread, the worker waits):
        // the more-pages question, or the final marker.
        std::function<void()> reallyEndJob;
        // A batch's first page came at `date`, which its documents are
        // named and imprinted with (the thread that delivers it).
        std::function<void(std::chrono::system_clock::time_point date)> setScanDate;
        // Names the page's new file (main thread, the worker waits).
        std::function<void(image_job&)> saveAsDialog;
        // The waiting scripting client hears of a document of `batch`: its
        // path, or none when one failed, with the line naming what was lost.
        std::function<void(const std::optional<std::string>& path, const ScanDoneDelegate* batch,
                           const std::string& lost)>
            tellScanClient;
    };

    // All outlive the batch object.
    BatchJobs(const SettingsWindow& settings, const PageSettings& page, DocumentWriters& writers, Hooks hooks);
    // Calls off what the workers wait for on the main thread and joins them.
    ~BatchJobs() override;
    BatchJobs(const BatchJobs&) = delete;
    BatchJobs& operator=(const BatchJobs&) = delete;

    // Launch: the panel's lines are drawn from the batch's meter on
    // `progress`, which outlives the batch object; then (later) the workers.
    void showProgressOn(Progress& panel);
    void startWorkers();
    // The main thread serves nothing more for the workers: one waiting for it
    // goes on at once. Before the page sources and the workers go.
    void closeMainCalls() { workerMainCalls.close(); }
    // Stops the workers (joining them); with `onlyWhenIdle`, only when no job
    // is queued or in work (busy ones are left to the process's end).
    void stopWorkers(bool onlyWhenIdle = false);
    bool workersStopped() const { return !workers; }
    int workerCount() const { return workers ? workers->size() : 0; }

    // --- The producer side and the batch gate (QueuedPages.cpp) ------------

    // Queues a page from the thread that delivers it; an image without area
    // is dropped. Page 1 starts a batch; a page opens the batch gate.
    void queueImage(std::unique_ptr<Image> image, int page, int topRef, int bottomRef, bool fromADF, bool downScale,
                    bool applyGamma, std::optional<std::string> filename) override;
    // Queues an end marker: kRealEndMarker ends the batch (and closes the
    // batch gate), null one run. Either clears `scanning`.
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
    // A scan starts delivering the batch of `client` (null: the user's).
    void deliverScanBatch(ScanDoneDelegate* client);
    // The scan's run started (true) or could not (false); cleared when an
    // end marker is queued.
    void setScanning(bool running) { scanning = running; }
    bool isScanning() const { return scanning; }
    // The page being scanned is the batch's next one (the meter's line).
    void readingScannedPage() { meter.reading({}, 1, 1); }
    // Starts a batch on the meter and has the panel follow it (any thread).
    void beginMeteredBatch();
    // A batch is open or a scan runs: a new scan or import must wait.
    bool batchRunning() const;
    // Pages may still come: a scan runs, or a batch is open whose "realEnd"
    // is not yet on its way to the queue.
    bool takingPages() const;
    // Jobs wait in the queue.
    bool processing() const { return jobQueue.processing(); }
    // A scan or import runs, or pages are queued or in work.
    bool documentsPending() const { return batchRunning() || !jobQueue.idle(); }
    // Tells the client of a finished batch, on the main thread (a worker
    // does not wait for it), first of the `blankPages` it left out.
    void notifyScanDone(ScanDoneDelegate* client, int blankPages = 0);
    // JobProcessor.
    bool pairsDuplexSides() override;
    void processJobs(TakenJobs& jobs) override;
    // Each page lost with the jobs is named on standard error (its file for
    // an import) and its batch's client is told of the failure, as for a
    // document that failed to write; the document goes on without it.
    void jobsDropped(TakenJobs& jobs, const std::string& why) override;

    // --- The per-page pipeline (PageSteps.cpp) -------------------------------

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

    // --- Post-processing and output (PageOutput.cpp) --------------------------

    // After the image steps: separation, merge and split, recognition,
    // naming and writing of the taken pages, then their release.
    void postProcessJobs(TakenJobs& jobs);
    // The post-processing settings of this moment and the batch's steps.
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

    // The meter of the batches' pages, which the progress panel's lines are
    // drawn from (and a run's line on a terminal).
    const BatchMeter& batchMeter() const { return meter; }
    JobQueue& queue() { return jobQueue; }

private:
    // A batch whose final marker is queued: its client, and whether it is an
    // import, whose progress panel stays until the batch ends.
    struct FinishingBatch {
        ScanDoneDelegate* client = nullptr;
        bool imported = false;
    };
    // Takes the batch whose final marker comes next.
    FinishingBatch nextFinishedBatch();

    const SettingsWindow& settings;
    const PageSettings& pageSettings;
    Hooks hooks;
    Progress* progress = nullptr;

    // The batch's pages (fed from any thread), the number of the batch being
    // delivered, and the panel's lines drawn from them (made at launch).
    BatchMeter meter;
    std::atomic<int> meterBatch{0};
    std::shared_ptr<BatchPanel> batchPanel;
    // The OCR program cannot recognise anything here (said once per run).
    std::atomic<bool> recognitionUnavailable{false};
    // Blank pages the batch whose pages have their turn left out; taken
    // when its final marker has its turn.
    std::atomic<int> blankPagesLeftOut{0};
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

    // The batch being delivered (a scan's client, or an import's from its
    // start), and the batches whose final marker is queued, oldest first;
    // all guarded by clientsLock.
    std::mutex clientsLock;
    FinishingBatch deliveredBatch;
    std::deque<FinishingBatch> finishingBatches;

    JobQueue jobQueue;
    // The open document; touched only by the worker whose turn it is.
    DocumentOutput documents;
    // What the workers wait for on the main thread goes through these, which
    // destruction calls off before it joins them.
    platform::MainThreadCalls workerMainCalls;
    std::unique_ptr<WorkerPool> workers;
};

#endif
