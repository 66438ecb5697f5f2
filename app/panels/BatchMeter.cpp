// The batch's counts and the page it is at.

#include "app/panels/BatchMeter.hpp"

#include <algorithm>
#include <iterator>

const char* pageStageName(PageStage stage)
{
    switch (stage) {
    case PageStage::Reading: return "reading";
    case PageStage::Processing: return "processing";
    case PageStage::Recognising: return "recognising";
    case PageStage::Writing: return "writing";
    }
    return "";
}

int BatchMeter::beginBatch()
{
    std::lock_guard guard(lock);
    ++batch;
    queued = done = skipped = stillInFile = 0;
    totalKnown = false;
    reading_ = lastDone = {};
    pages.clear();
    started.reset();
    return batch;
}

void BatchMeter::reading(const std::string& file, int image, int images)
{
    std::lock_guard guard(lock);
    reading_ = {file, image, images, PageStage::Reading, {}};
    stillInFile = images >= image ? images - image + 1 : 0;
}

void BatchMeter::imageSkipped()
{
    std::lock_guard guard(lock);
    ++skipped;
    if (stillInFile > 0)
        --stillInFile;
}

void BatchMeter::pageQueued(int of, int page, const std::string& file)
{
    std::lock_guard guard(lock);
    if (of != batch)
        return;
    if (!started)
        started = std::chrono::steady_clock::now();
    ++queued;
    if (stillInFile > 0)
        --stillInFile;
    // An imported page is the one the import reported reading; a scanned
    // page has no file.
    PageRecord record;
    if (!file.empty() && reading_.file == file)
        record = reading_;
    else
        record.file = file;
    record.stage = PageStage::Processing;
    record.skippedBefore = skipped;
    pages.insert_or_assign(page, std::move(record));
}

void BatchMeter::allDelivered(int of)
{
    std::lock_guard guard(lock);
    if (of == batch) {
        // Images announced and never read (a stopped import) are dropped.
        totalKnown = true;
        skipped += stillInFile;
        stillInFile = 0;
    }
}

void BatchMeter::stage(int of, int page, PageStage stage, const std::string& step)
{
    std::lock_guard guard(lock);
    const auto found = pages.find(page);
    if (of != batch || found == pages.end())
        return;
    found->second.stage = stage;
    found->second.step = step;
}

void BatchMeter::pagesDone(int of, int count)
{
    std::lock_guard guard(lock);
    if (of != batch)
        return;
    done += count;
    // Pages are done in their order: those up to `done` are over.
    const auto over = pages.upper_bound(done);
    if (over != pages.begin())
        lastDone = std::prev(over)->second;
    pages.erase(pages.begin(), over);
}

BatchMeter::Snapshot BatchMeter::snapshot() const
{
    std::lock_guard guard(lock);
    Snapshot shot;
    shot.done = done + skipped;
    shot.skipped = skipped;
    shot.expected = std::max(queued + skipped + stillInFile, shot.done);
    shot.totalKnown = totalKnown;
    if (shot.expected == 0)
        return shot;
    // The first page not done, placed after the images skipped before it;
    // the page being read when every page queued is done; else the last.
    const auto found = pages.find(done + 1);
    const bool beingRead = found == pages.end() && !totalKnown && done == queued;
    const PageRecord& shown = found != pages.end() ? found->second : beingRead ? reading_ : lastDone;
    shot.page = found != pages.end() ? done + 1 + shown.skippedBefore
                : beingRead          ? queued + skipped + 1
                                     : shot.expected;
    shot.page = std::min(shot.page, shot.expected);
    shot.file = shown.file;
    shot.image = shown.image;
    shot.images = shown.images;
    shot.stage = shown.stage;
    shot.step = shown.step;
    if (started && done > 0) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *started;
        if (elapsed.count() > 0)
            shot.pagesPerSecond = done / elapsed.count();
    }
    return shot;
}
