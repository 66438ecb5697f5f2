// Helpers of the output tests: a launched controller with a fake scanner, a
// writer that records what it is handed, and pages carrying barcodes made by
// zint (and read back by zbarimg, the judge that the symbol holds the text).

#ifndef ONDREL_TESTS_APP_OUTPUT_TEST_SUPPORT_HPP
#define ONDREL_TESTS_APP_OUTPUT_TEST_SUPPORT_HPP

#include "app/AppController.hpp"
#include "app/output/DocumentWriters.hpp"

#include "TestSupport.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace outputtest {

// A controller over `ui`, launched with a fake built-in scanner that is
// found at once (no dialog asks for a scanner).
std::unique_ptr<AppController> launchController(MainInterface& ui);

// What a writer was handed, in order.
struct WrittenPage {
    std::string call;      // "pdf", "bitmap", "cg", "finish pdf", "finish bitmap"
    std::string filename;
    int page = 0;
    bool empty = false;
    int width = 0;         // of the page image; 0 when finishing
    // The page carried JPEG data made in advance: the bytes the JPEG codec
    // passes through when the page is written; empty when it carried none.
    std::string preparedJpeg;
    // The page's pixels were in memory.
    bool decoded = false;
};

class RecordingWriters : public DocumentWriters
{
public:
    void exportLQPDF(image_job& job, const std::string& filename, bool empty) override;
    void exportLQBitmap(image_job& job, const std::string& filename, bool empty) override;
    void exportCGBitmap(image_job& job, const std::string& filename, bool empty) override;
    void finishLQPDF(image_job& job, const std::string& filename) override;
    void finishLQBitmap(image_job& job, const std::string& filename) override;

    std::vector<WrittenPage> written() const;
    // The documents as lists of page numbers, each ended by a finish, e.g.
    // "[1 2 3][4 5 6][7]"; pages after the last finish in an open "[...".
    std::string documents() const;

private:
    void record(const char* call, image_job& job, const std::string& filename, bool empty);

    mutable std::mutex lock;
    std::vector<WrittenPage> pages;
};

// Hands every call on to `target` (the controller's own writers) but
// throws instead for the pages numbered in `failPages`, and for the end of
// a document while `failFinish` is set: a page, or a document's end, whose
// processing throws. Set both before the pages come.
class FailingWriters : public DocumentWriters
{
public:
    explicit FailingWriters(DocumentWriters& target) : target(target) {}

    std::set<int> failPages;
    std::atomic<bool> failFinish{false};

    void exportLQPDF(image_job& job, const std::string& filename, bool empty) override;
    void exportLQBitmap(image_job& job, const std::string& filename, bool empty) override;
    void exportCGBitmap(image_job& job, const std::string& filename, bool empty) override;
    void finishLQPDF(image_job& job, const std::string& filename) override;
    void finishLQBitmap(image_job& job, const std::string& filename) override;

private:
    void throwFor(const image_job& job) const;
    void throwForFinish() const;

    DocumentWriters& target;
};

// A white 8-bit grey page at 150 dpi.
std::unique_ptr<Image> whitePage(int w, int h);
// A copy of the page.
std::unique_ptr<Image> copyOf(const Image& page);
// A symbol made by zint with `args` ("-b CODE39 -d INV-17"), checked by
// zbarimg to read as `expected` ("CODE-39:INV-17"), pasted on `page` at
// (x, y). Fails the test when zint or zbarimg disagree.
void pasteSymbol(Image& page, const testsupport::TempDir& dir, const std::string& args, const std::string& expected,
                 int x, int y);

}  // namespace outputtest

#endif
