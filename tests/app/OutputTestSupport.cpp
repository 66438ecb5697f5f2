// Helpers of the output tests.

#include "OutputTestSupport.hpp"

#include "FakeScannerManager.hpp"
#include "image/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

using testsupport::quoted;
using testsupport::run;

namespace outputtest {

// The controller gets its scanner managers through the factory passed here, and both launch
// callbacks have run, in this order, by the time it is returned. The interface is used by
// reference and stays the caller's.
std::unique_ptr<AppController> launchController(MainInterface& ui)
{
    auto controller = std::make_unique<AppController>(ui, [](BackEnd kind) -> std::unique_ptr<ScannerManager> {
        // Only this back end is faked; each other kind still gets what makeScannerManager builds.
        if (kind == BackEnd::VH)
            return std::make_unique<fakescanner::FakeScannerManager>();
        return makeScannerManager(kind);
    });
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    return controller;
}

// The three export methods share this. It notes what the job holds at the moment of the call, so
// later changes to the job do not alter the entry.
void RecordingWriters::record(const char* call, image_job& job, const std::string& filename, bool empty)
{
    // Whether the page is decoded is read before the JPEG write below, so that write cannot
    // influence the answer. A job without an image gives width 0 and not decoded.
    WrittenPage page{call, filename, job.page, empty, job.image ? job.image->w : 0, {},
                     job.image && job.image->isDecoded()};
    // A page without a codec, with another codec or with a modified image leaves preparedJpeg
    // empty.
    if (job.image && job.image->getCodec() && job.image->getCodec()->getID() == "JPEG" && !job.image->modified) {
        std::ostringstream bytes;
        ImageCodec::Write(&bytes, *job.image, "jpeg", "jpg");
        page.preparedJpeg = bytes.str();
    }
    // Taken only now, so encoding one page does not hold up other threads.
    std::lock_guard guard(lock);
    pages.push_back(std::move(page));
}

void RecordingWriters::exportLQPDF(image_job& job, const std::string& filename, bool empty)
{
    record("pdf", job, filename, empty);
}

void RecordingWriters::exportLQBitmap(image_job& job, const std::string& filename, bool empty)
{
    record("bitmap", job, filename, empty);
}

void RecordingWriters::exportCGBitmap(image_job& job, const std::string& filename, bool empty)
{
    record("cg", job, filename, empty);
}

void RecordingWriters::finishLQPDF(image_job&, const std::string& filename)
{
    std::lock_guard guard(lock);
    // The call text has to begin with "finish", because documents() recognises the end of a
    // document by that prefix.
    pages.push_back({"finish pdf", filename, 0, false, 0, {}});
}

void RecordingWriters::finishLQBitmap(image_job&, const std::string& filename)
{
    std::lock_guard guard(lock);
    pages.push_back({"finish bitmap", filename, 0, false, 0, {}});
}

// Returns a copy made under the lock, so a test can poll and walk it while workers are still
// adding pages.
std::vector<WrittenPage> RecordingWriters::written() const
{
    std::lock_guard guard(lock);
    return pages;
}

std::string RecordingWriters::documents() const
{
    std::string text;
    bool open = false;
    for (const WrittenPage& page : written()) {
        if (page.call.rfind("finish", 0) == 0) {
            // A finish with no page before it shows as "[]". Pages 1 and 2, a finish, then page 3
            // give "[1 2][3".
            text += open ? "]" : "[]";
            open = false;
            continue;
        }
        text += open ? " " : "[";
        text += std::to_string(page.page);
        open = true;
    }
    return text;
}

std::unique_ptr<Image> whitePage(int w, int h)
{
    auto page = std::make_unique<Image>();
    page->w = w;
    page->h = h;
    page->bps = 8;
    page->spp = 1;
    page->rowstride = 0;
    // The width is widened before multiplying, so the product is not computed in int.
    page->setRawData(static_cast<std::uint8_t*>(std::malloc(std::size_t(w) * h)));
    std::memset(page->getRawData(), 255, std::size_t(w) * h);
    page->setResolution(150, 150);
    return page;
}

std::unique_ptr<Image> copyOf(const Image& page)
{
    auto copy = std::make_unique<Image>();
    *copy = page;
    return copy;
}

// The assertions return from this function only, so a caller goes on after a failure. All of them
// come before the first copied row, which leaves the page untouched in that case.
void pasteSymbol(Image& page, const testsupport::TempDir& dir, const std::string& args, const std::string& expected,
                 int x, int y)
{
    // Keeps file names apart when several symbols share a directory; the first call uses
    // symbol1.png and symbol1.pgm.
    static int count = 0;
    const std::string png = dir.file("symbol" + std::to_string(++count) + ".png");
    const std::string pgm = dir.file("symbol" + std::to_string(count) + ".pgm");
    const auto made = run("zint " + args + " --quietzones --scale=2 -o " + quoted(png), true);
    ASSERT_EQ(made.status, 0) << made.output;
    const auto read = run("zbarimg -q " + quoted(png));
    ASSERT_EQ(read.output, expected + "\n") << args;
    const auto grey = run("convert " + quoted(png) + " -colorspace Gray -depth 8 " + quoted(pgm), true);
    ASSERT_EQ(grey.status, 0) << grey.output;
    Image symbol;
    ASSERT_GT(ImageCodec::Read(pgm, symbol), 0);
    // One byte per pixel is what lets the loop below use x and the symbol's width as byte counts;
    // the page must have the same layout.
    ASSERT_EQ(symbol.spp, 1);
    ASSERT_EQ(symbol.bps, 8);
    ASSERT_LE(x + symbol.w, page.w);
    ASSERT_LE(y + symbol.h, page.h);
    // Page and symbol rows can differ in length, so each side steps by its own stride.
    for (int row = 0; row < symbol.h; ++row)
        std::memcpy(page.getRawData() + std::size_t(y + row) * page.stride() + x,
                    symbol.getRawData() + std::size_t(row) * symbol.stride(), std::size_t(symbol.w));
    page.setRawData();
}

// Runs before the call is handed on, so a refused page never reaches the target.
void FailingWriters::throwFor(const image_job& job) const
{
    if (failPages.count(job.page))
        throw std::runtime_error("page " + std::to_string(job.page) + " refused");
}

void FailingWriters::throwForFinish() const
{
    if (failFinish)
        throw std::runtime_error("document end refused");
}

void FailingWriters::exportLQPDF(image_job& job, const std::string& filename, bool empty)
{
    throwFor(job);
    target.exportLQPDF(job, filename, empty);
}

void FailingWriters::exportLQBitmap(image_job& job, const std::string& filename, bool empty)
{
    throwFor(job);
    target.exportLQBitmap(job, filename, empty);
}

void FailingWriters::exportCGBitmap(image_job& job, const std::string& filename, bool empty)
{
    throwFor(job);
    target.exportCGBitmap(job, filename, empty);
}

// failPages plays no part here: a document whose pages were refused is still finished unless
// failFinish is set.
void FailingWriters::finishLQPDF(image_job& job, const std::string& filename)
{
    throwForFinish();
    target.finishLQPDF(job, filename);
}

void FailingWriters::finishLQBitmap(image_job& job, const std::string& filename)
{
    throwForFinish();
    target.finishLQBitmap(job, filename);
}

}  // namespace outputtest
