// What a batch's pages are doing, for a presenter that shows the whole
// batch at a glance (TerminalProgress: one line on a terminal).
//
// The controller reports each page's stage and each page it is done with;
// the import reports the file it reads. The meter keeps counts only and
// hands out a snapshot; it never blocks the thread that reports.
//
// Threads: any thread reports; snapshot() from any thread.

#ifndef ONDREL_APP_PANELS_BATCH_METER_HPP
#define ONDREL_APP_PANELS_BATCH_METER_HPP

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

enum class PageStage { Reading, Processing, Recognising, Writing };

// The word a presenter shows for a stage.
const char* pageStageName(PageStage stage);

class BatchMeter
{
public:
    struct Snapshot {
        std::string file;  // the file of the page last reported; empty for scanned pages
        int page = 0;      // its page within the batch (its image within the file while reading)
        PageStage stage = PageStage::Reading;
        int done = 0;      // pages processed (written, or dropped and named)
        int expected = 0;  // pages queued, and those the file being read still holds
        // Pages a second since the first page was queued; none before a page is done.
        std::optional<double> pagesPerSecond;
    };

    // The import reads `image` of `images` of `file`.
    void reading(const std::string& file, int image, int images);
    // A page was queued for the workers.
    void pageQueued();
    // A worker runs that stage of a page.
    void stage(const std::string& file, int page, PageStage stage);
    // A worker is done with `count` pages.
    void pagesDone(int count);

    Snapshot snapshot() const;

private:
    mutable std::mutex lock;
    Snapshot current;
    int queued = 0;
    int stillInFile = 0;  // images of the file being read not queued yet
    std::optional<std::chrono::steady_clock::time_point> started;
};

#endif
