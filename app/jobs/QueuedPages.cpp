// The batch's side of the job queue: pages and end markers queued by the
// thread that delivers them, the batch gate, and what the workers do with
// them.

#include "app/jobs/BatchJobs.hpp"

#include "app/interface/MainInterface.hpp"
#include "app/jobs/PagePipeline.hpp"
#include "app/page/SaveType.hpp"
#include "app/panels/BatchPanel.hpp"
#include "app/panels/Progress.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"

#include <iostream>
#include <utility>

BatchJobs::BatchJobs(const SettingsWindow& window, const PageSettings& page, DocumentWriters& writers, Hooks wired)
    : settings(window), pageSettings(page), hooks(std::move(wired)), documents(writers)
{
}

BatchJobs::~BatchJobs()
{
    // A worker waiting for the main thread goes on at once, so the join
    // below cannot wait on this thread.
    workerMainCalls.close();
    workers.reset();
}

void BatchJobs::showProgressOn(Progress& panel)
{
    progress = &panel;
    batchPanel = std::make_shared<BatchPanel>(meter, panel, [this](int page) { return pageText(page); });
}

void BatchJobs::startWorkers()
{
    jobQueue.setWorkSlots(WorkerPool::defaultWorkSlots());
    workers = std::make_unique<WorkerPool>(jobQueue, *this, WorkerPool::defaultWorkerCount());
}

void BatchJobs::stopWorkers(bool onlyWhenIdle)
{
    if (!onlyWhenIdle || jobQueue.idle())
        workers.reset();
}

void BatchJobs::queueImage(std::unique_ptr<Image> image, int page, int topRef, int bottomRef, bool fromADF,
                               bool downScale, bool applyGamma, std::optional<std::string> filename)
{
    // A page without area has nothing to process (either side below 1).
    if (image->w < 1 || image->h < 1)
        return;
    if (page == 1)
        hooks.setScanDate(platform::Clock::wallNow());
    {
        std::lock_guard<std::mutex> guard(batchLock);
        batchOpen = true;
    }

    auto job = std::make_unique<image_job>();
    job->format = settings.prefFormat->selectedTag();
    job->multifile = formatHasMultifile(job->format);
    const float quality = settings.prefCompressionQuality->floatValue();
    job->quality = job->format == SaveJPEG ? float(quality * 0.7 + 0.3) : quality;
    job->fromADF = fromADF;
    job->downScale = downScale;
    job->applyGamma = applyGamma;
    job->topRef = topRef;
    job->bottomRef = bottomRef;
    job->page = page;
    job->sheet = hooks.sourceIsDuplex() ? (page + 1) / 2 : page;
    job->bytes = std::uint64_t(image->stride()) * std::uint64_t(image->h);
    job->sourceFilename = filename.value_or("");
    job->meterBatch = meterBatch;
    job->image = std::move(image);
    {
        std::lock_guard guard(clientsLock);
        job->batchClient = deliveredBatch.client;
    }
    // Counted before a worker can take it, so that its first step finds it.
    meter.pageQueued(job->meterBatch, page, job->sourceFilename);
    jobQueue.queue(std::move(job));
}

void BatchJobs::queueEnd(const char* text)
{
    auto job = std::make_unique<image_job>();
    job->kind = ImageJobEndMarker;
    job->format = settings.prefFormat->selectedTag();
    job->multifile = formatHasMultifile(job->format);
    if (text)
        job->text = text;
    const bool endsBatch = job->text == kRealEndMarker;
    if (endsBatch)
        meter.allDelivered(meterBatch);
    {
        // The marker completes the batch's open document, reported as the
        // batch's file; the client hears of the batch's end when the
        // marker's turn comes.
        std::lock_guard guard(clientsLock);
        job->batchClient = deliveredBatch.client;
        if (endsBatch)
            finishingBatches.push_back(std::exchange(deliveredBatch, {}));
    }
    if (endsBatch) {
        // A worker may take the marker and the batch's client hear of its
        // end before the queue call returns here: by then it takes no pages.
        std::lock_guard<std::mutex> guard(batchLock);
        batchEnding = true;
    }
    jobQueue.queue(std::move(job));
    std::lock_guard<std::mutex> guard(batchLock);
    scanning = false;
    if (endsBatch)
        batchOpen = batchEnding = false;
    batchClosed.notify_all();
}

void BatchJobs::importFailed(ScanDoneDelegate* client, const std::string& what)
{
    hooks.tellScanClient(std::nullopt, client, what);
}

void BatchJobs::importReading(const std::string& path, int image, int images)
{
    meter.reading(path, image, images);
}

void BatchJobs::importImageSkipped()
{
    meter.imageSkipped();
}

void BatchJobs::beginMeteredBatch()
{
    meterBatch = meter.beginBatch();
    // The panel's timer is the main thread's; the panel may be gone by then.
    platform::performOnMainThread(
        [panel = std::weak_ptr<BatchPanel>(batchPanel)] {
            if (const auto shown = panel.lock())
                shown->start();
        },
        false);
}

void BatchJobs::deliverScanBatch(ScanDoneDelegate* client)
{
    std::lock_guard guard(clientsLock);
    deliveredBatch = {client, false};
}

void BatchJobs::notifyScanDone(ScanDoneDelegate* client, int blankPages)
{
    // The panel went with the scan (finishScan). Not waiting for the main
    // thread keeps a worker free to end even while that thread waits for it.
    if (client)
        platform::performOnMainThread(
            [client, blankPages] {
                if (blankPages > 0)
                    client->blankPagesLeftOut(blankPages);
                client->scanDone();
            },
            false);
}

void BatchJobs::beginBatch(ScanDoneDelegate* client)
{
    {
        std::unique_lock<std::mutex> guard(batchLock);
        batchClosed.wait(guard, [this] { return !batchOpen && !scanning; });
        batchOpen = true;
    }
    beginMeteredBatch();
    std::lock_guard guard(clientsLock);
    deliveredBatch = {client, true};
}

bool BatchJobs::batchRunning() const
{
    std::lock_guard<std::mutex> guard(batchLock);
    return batchOpen || scanning;
}

bool BatchJobs::takingPages() const
{
    std::lock_guard<std::mutex> guard(batchLock);
    return (batchOpen && !batchEnding) || scanning;
}

BatchJobs::FinishingBatch BatchJobs::nextFinishedBatch()
{
    std::lock_guard guard(clientsLock);
    if (finishingBatches.empty())
        return {};
    const FinishingBatch batch = finishingBatches.front();
    finishingBatches.pop_front();
    return batch;
}

bool BatchJobs::pairsDuplexSides()
{
    const SettingsWindow& s = settings;
    return hooks.sourceIsDuplex() && ((s.prefMergeSides->isEnabled() && s.prefMergeSides->isOn()) ||
                                pageSettings.emptyPage() == BlankPagesSplit || pageSettings.cropDeskew() != 0 ||
                                s.prefRotate->indexOfSelectedItem() == RotateAutomatic || s.prefDeskew2->isOn());
}

void BatchJobs::processJobs(TakenJobs& jobs)
{
    image_job& front = *jobs.front;
    if (front.kind == ImageJobEndMarker) {
        jobQueue.waitForTurn(jobs);
        // Only the final marker closes the open document, and then the
        // batch's client hears that its files exist; a plain one asks
        // whether more pages follow. A scan's panel went with the scan; an
        // import's goes now (hide waits for the main thread).
        if (front.text == kRealEndMarker) {
            // The batch ends for its client even when its document cannot
            // be finished: that document counts as failed.
            const FinishingBatch batch = nextFinishedBatch();
            if (!platform::callReporting([&] { endJob(front); }, "the end of a batch"))
                hooks.tellScanClient(std::nullopt, front.batchClient, {});
            if (batch.imported && progress)
                workerMainCalls.perform([this] { progress->hide(); });
            notifyScanDone(batch.client, blankPagesLeftOut.exchange(0));
        } else {
            workerMainCalls.perform([this] { hooks.reallyEndJob(); });
        }
        jobQueue.release(jobs);
        return;
    }
    processImageJob(front, nullptr);
    if (jobs.back)
        processImageJob(*jobs.back, &front);
    postProcessJobs(jobs);
}

void BatchJobs::jobsDropped(TakenJobs& jobs, const std::string& why)
{
    for (const image_job* job : {jobs.front.get(), jobs.back.get()}) {
        if (!job || job->kind != ImageJobPage)
            continue;
        std::string page = "page " + std::to_string(job->page) + " of the batch";
        if (!job->sourceFilename.empty())
            page = platform::printablePath(job->sourceFilename) + " (" + page + ")";
        std::cerr << "ondrel: " << page << ": " << why << "; page not written" << std::endl;
        hooks.tellScanClient(std::nullopt, job->batchClient, {});
        meter.pagesDone(job->meterBatch, 1);
    }
}
