// The batch's counts and the stage of its newest page.

#include "app/panels/BatchMeter.hpp"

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

void BatchMeter::reading(const std::string& file, int image, int images)
{
    std::lock_guard guard(lock);
    current.file = file;
    current.page = image;
    current.stage = PageStage::Reading;
    stillInFile = images >= image ? images - image + 1 : 0;
    current.expected = queued + stillInFile;
}

void BatchMeter::pageQueued()
{
    std::lock_guard guard(lock);
    if (!started)
        started = std::chrono::steady_clock::now();
    ++queued;
    if (stillInFile > 0)
        --stillInFile;
    current.expected = queued + stillInFile;
}

void BatchMeter::stage(const std::string& file, int page, PageStage stage)
{
    std::lock_guard guard(lock);
    current.file = file;
    current.page = page;
    current.stage = stage;
}

void BatchMeter::pagesDone(int count)
{
    std::lock_guard guard(lock);
    current.done += count;
}

BatchMeter::Snapshot BatchMeter::snapshot() const
{
    std::lock_guard guard(lock);
    Snapshot shot = current;
    if (started && shot.done > 0) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *started;
        if (elapsed.count() > 0)
            shot.pagesPerSecond = shot.done / elapsed.count();
    }
    return shot;
}
