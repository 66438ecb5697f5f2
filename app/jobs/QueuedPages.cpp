// The application controller's side of the job queue: pages and end markers
// queued by the thread that delivers them, and what the workers do with them.

#include "app/AppController.hpp"

#include "app/output/SaveType.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/RunLoop.hpp"

void AppController::queueImage(std::unique_ptr<Image> image, int page, int topRef, int bottomRef, bool fromADF,
                               bool downScale, bool applyGamma, std::optional<std::string> filename)
{
    // A page without area has nothing to process (either side below 1).
    if (image->w < 1 || image->h < 1)
        return;
    if (page == 1)
        scandate = platform::Clock::wallNow();
    {
        std::lock_guard<std::mutex> guard(batchLock);
        batchOpen = true;
    }

    auto job = std::make_unique<image_job>();
    job->format = ui.settings.prefFormat->selectedTag();
    job->multifile = formatHasMultifile(job->format);
    const float quality = ui.settings.prefCompressionQuality->floatValue();
    job->quality = job->format == SaveJPEG ? float(quality * 0.7 + 0.3) : quality;
    job->fromADF = fromADF;
    job->downScale = downScale;
    job->applyGamma = applyGamma;
    job->topRef = topRef;
    job->bottomRef = bottomRef;
    job->page = page;
    // The sheet counts duplex sides in pairs once the scan-settings model
    // tells a duplex source.
    job->sheet = page;
    job->bytes = std::uint64_t(image->stride()) * std::uint64_t(image->h);
    job->sourceFilename = filename.value_or("");
    job->image = std::move(image);
    jobQueue.queue(std::move(job));
}

void AppController::queueEnd(const char* text)
{
    auto job = std::make_unique<image_job>();
    job->kind = ImageJobEndMarker;
    job->format = ui.settings.prefFormat->selectedTag();
    job->multifile = formatHasMultifile(job->format);
    if (text)
        job->text = text;
    const bool endsBatch = job->text == kRealEndMarker;
    jobQueue.queue(std::move(job));
    std::lock_guard<std::mutex> guard(batchLock);
    scanning = false;
    if (endsBatch)
        batchOpen = false;
    batchClosed.notify_all();
}

void AppController::beginBatch()
{
    std::unique_lock<std::mutex> guard(batchLock);
    batchClosed.wait(guard, [this] { return !batchOpen && !scanning; });
    batchOpen = true;
}

bool AppController::batchRunning() const
{
    std::lock_guard<std::mutex> guard(batchLock);
    return batchOpen || scanning;
}

bool AppController::pairsDuplexSides()
{
    // The sides of a duplex sheet pair up once the scan-settings model tells
    // a duplex source (and its crop and blank-page modes).
    return false;
}

void AppController::processJobs(TakenJobs& jobs)
{
    if (jobs.front->kind == ImageJobEndMarker) {
        jobQueue.waitForTurn(jobs);
        // Only the final marker closes the open document and ends the batch;
        // a plain one asks whether more pages follow (scan flow).
        if (jobs.front->text == kRealEndMarker) {
            endJob(*jobs.front);
            notifyScanDone();
        }
        jobQueue.release(jobs);
        return;
    }
    // The pages' image steps run first (per-page pipeline).
    postProcessJobs(jobs);
}

void AppController::notifyScanDone()
{
    if (progress)
        progress->hide();
    if (ScanDelegate* receiver = delegate)
        platform::performOnMainThread([receiver] { receiver->scanDone(); }, false);
}

void AppController::notifyDelegateFileDone(const std::string& path)
{
    if (ScanDelegate* receiver = delegate)
        platform::performOnMainThread([receiver, path] { receiver->scanFileDone(path); }, false);
}
