// The progress panel's lines for a batch, drawn from the batch's meter: the
// information line names the file and image of the page the batch is at (an
// import's), the second line that page's number, the total and its step.
//
//   Processing file scan.tif, image 3/4
//   Page 12 of at least 14: OCR ...
//
// Drawn ten times a second while the batch runs, only when a text changed,
// from one snapshot at a time: what the panel shows follows the meter and
// never goes backwards, however the workers that report interleave.
//
// Threads: main thread (its timer runs on the main loop in every mode, so
// it draws under the panel's modal session too).

#ifndef ONDREL_APP_PANELS_BATCH_PANEL_HPP
#define ONDREL_APP_PANELS_BATCH_PANEL_HPP

#include "app/panels/BatchMeter.hpp"
#include "platform/foundation/Timer.hpp"

#include <functional>
#include <memory>
#include <string>

class Progress;

class BatchPanel
{
public:
    // The number of page `page` as the panel says it ("3", "2 (backside)").
    using PageText = std::function<std::string(int page)>;

    // Draws into `progress` from `meter`; both outlive it.
    BatchPanel(const BatchMeter& meter, Progress& progress, PageText pageText);
    ~BatchPanel();
    BatchPanel(const BatchPanel&) = delete;
    BatchPanel& operator=(const BatchPanel&) = delete;

    // A batch starts: drawing starts, and ends by itself once the batch's
    // last page is done.
    void start();
    // Draws the meter's state now.
    void draw();

    // The two lines for a snapshot; empty before the batch has a page. The
    // first stays empty for scanned pages, whose panel line is the scan's own.
    static std::string infoFor(const BatchMeter::Snapshot& shot);
    static std::string info2For(const BatchMeter::Snapshot& shot, const PageText& pageText);

private:
    const BatchMeter& meter;
    Progress& progress;
    const PageText pageText;
    std::shared_ptr<platform::Timer> timer;
};

#endif
