// What a batch's pages are doing, for the presenters that show the batch at
// a glance: the progress panel's lines (BatchPanel) and one line on a
// terminal (TerminalProgress).
//
// The import reports the file and image it reads, the controller each page
// it queues, the workers each page's stage and each page they are done with.
// The meter shows the page the batch is at, the first one not done yet
// (pages are written in their order), with that page's own file, image and
// stage, so what it shows never goes backwards however the workers
// interleave: the page, the count of pages done and the total only grow.
// The total is every page queued and every image the file being read still
// holds; it is final once the batch's source has delivered its last page
// (all files read, the scan over), and until then said to be growing.
//
// Each batch has a number (beginBatch); reports of pages of an earlier batch
// still in work are left out, so a new batch starts from nothing.
//
// Threads: any thread reports; snapshot() from any thread. One lock, held
// only to copy a few values: the thread that reports never waits long.

#ifndef ONDREL_APP_PANELS_BATCH_METER_HPP
#define ONDREL_APP_PANELS_BATCH_METER_HPP

#include <chrono>
#include <map>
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
        // The page shown (the first not done; the last once all are) and its
        // own file (empty for scanned pages), its image of the images of
        // that file, its stage and the step its worker named (empty before
        // one did).
        std::string file;
        int page = 0;
        int image = 0, images = 0;
        PageStage stage = PageStage::Reading;
        std::string step;
        // Pages processed (written, or dropped and named), images the import
        // could not read among them.
        int done = 0;
        int skipped = 0;
        // Pages queued, images skipped, and the images the file being read
        // still holds.
        int expected = 0;
        bool totalKnown = false;  // the source delivered its last page: `expected` is final
        // Pages a second since the first page was queued; none before a page is done.
        std::optional<double> pagesPerSecond;
    };

    // A new batch starts: the counts start from nothing. Answers its number,
    // which the batch's pages carry into their reports.
    int beginBatch();
    // The import reads `image` of `images` of `file`, the next page it queues.
    void reading(const std::string& file, int image, int images);
    // The image the import reads cannot be read: it will be no page.
    void imageSkipped();
    // The page `page` of batch `batch` was queued for the workers.
    void pageQueued(int batch, int page, const std::string& file);
    // Batch `batch`'s source delivered its last page.
    void allDelivered(int batch);
    // A worker runs that stage of a page, named `step` for the panel.
    void stage(int batch, int page, PageStage stage, const std::string& step);
    // A worker is done with `count` pages of the batch.
    void pagesDone(int batch, int count);

    Snapshot snapshot() const;

private:
    struct PageRecord {
        std::string file;
        int image = 0, images = 0;
        PageStage stage = PageStage::Reading;
        std::string step;
        // Images skipped before the page was read: a page's place in the
        // batch counts them, as the total does.
        int skippedBefore = 0;
    };

    mutable std::mutex lock;
    int batch = 0;
    int queued = 0;
    int done = 0;
    int skipped = 0;
    int stillInFile = 0;       // images of the file being read not queued yet
    bool totalKnown = false;
    PageRecord reading_;       // the page the import reads, not queued yet
    PageRecord lastDone;       // the last page done
    std::map<int, PageRecord> pages;  // queued and not done, by page number
    std::optional<std::chrono::steady_clock::time_point> started;
};

#endif
