// Page post-processing on worker threads, with a recording writer: blank
// sheets, page-count and barcode separation (symbols made by zint), merged
// and split sides, recognition, JPEG data made in advance (judged by djpeg
// and ImageMagick), cancelled names, blank-page modes and a format switch
// in the middle of a batch.

#include "app/jobs/BarcodeSeparation.hpp"
#include "app/jobs/PostProcessing.hpp"
#include "app/jobs/Workers.hpp"
#include "app/page/SaveType.hpp"

#include "MainLoop.hpp"
#include "OutputTestSupport.hpp"
#include "TestSupport.hpp"
#include "image/ImageCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

using outputtest::RecordingWriters;
using outputtest::WrittenPage;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::quoted;
using testsupport::run;

namespace {

// Workers that post-process pages as the controller does, with every name
// made up ("doc1", "doc2", ...) unless the test decides.
class Harness : public JobProcessor
{
public:
    PostProcessing steps;
    bool pairs = false;
    // Must stay above documents, which is built from it: members are constructed in the order they
    // are declared, and the output would otherwise be handed writers that do not exist yet.
    RecordingWriters writers;
    std::set<int> cancelledPages;
    std::vector<int> recognised;  // pages, in the order the workers got to them
    int blankPagesLeftOut = 0;    // counted in turn

    Harness()
    {
        // A page left without a filename counts as cancelled. The counter moves on just for pages
        // that get a name, so with page 2 cancelled, pages 1 and 3 become doc1 and doc2 with no
        // gap.
        steps.nameFile = [this](image_job& page) {
            if (!cancelledPages.count(page.page))
                page.filename = "doc" + std::to_string(++names);
        };
        // Several workers may recognise pages at once, hence the lock. The callback that reports a
        // page as read is ignored here; the JPEG test puts in a function of its own that calls it.
        steps.recognize = [this](image_job& page, const std::function<void()>&) {
            std::lock_guard guard(lock);
            recognised.push_back(page.page);
        };
        steps.blankLeftOut = [this](int count) { blankPagesLeftOut += count; };
    }

    bool pairsDuplexSides() override { return pairs; }

    // Pages go to postProcessPages(). The end marker first waits for its turn, so that the pages
    // queued before it are done when endJob() closes the document still open; without the wait a
    // closing call could come ahead of its pages.
    void processJobs(TakenJobs& jobs) override
    {
        if (jobs.front->kind == ImageJobEndMarker) {
            queue.waitForTurn(jobs);
            documents.endJob(*jobs.front);
            queue.release(jobs);
            // Taken after the turn is given back, so the queue is not held up by this mutex. ended
            // is set under it because the wait in run() tests it under the same mutex, and the
            // wake-up could otherwise be missed.
            std::lock_guard guard(lock);
            ended = true;
            done.notify_all();
            return;
        }
        postProcessPages(jobs, queue, documents, steps);
    }

    void jobsDropped(TakenJobs&, const std::string& why) override { ADD_FAILURE() << "jobs dropped: " << why; }

    // Queues the pages and the final marker and waits until the marker's
    // turn has come and gone.
    void run(std::vector<std::unique_ptr<image_job>> pages, int workerCount = 3)
    {
        // Declared ahead of guard on purpose: locals go in reverse order, so the mutex is free
        // again before the pool is torn down, and a worker still in processJobs() can take it.
        WorkerPool pool(queue, *this, workerCount);
        for (auto& page : pages)
            queue.queue(std::move(page));
        auto marker = std::make_unique<image_job>();
        marker->kind = ImageJobEndMarker;
        marker->text = kRealEndMarker;
        queue.queue(std::move(marker));
        std::unique_lock guard(lock);
        // The predicate covers a marker handled before the wait began. ended is not set back, so a
        // second run() on the same Harness would not wait; a further batch needs a new Harness. On
        // a timeout the assertion leaves run() alone and the test body goes on.
        ASSERT_TRUE(done.wait_for(guard, testsupport::kWaitLimit, [&] { return ended; })) << "the batch never ended";
    }

    JobQueue queue;
    DocumentOutput documents{writers};

private:
    int names = 0;  // touched only in turn
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
};

// Without content the page is white and 60 x 40, the size the merge and split tests count on.
// Content is copied, so one image can serve several jobs.
std::unique_ptr<image_job> pageJob(int number, int format = SavePDF, const Image* content = nullptr)
{
    auto image = content ? outputtest::copyOf(*content) : outputtest::whitePage(60, 40);
    auto job = std::make_unique<image_job>();
    job->page = number;
    job->sheet = number;
    job->format = format;
    job->multifile = formatHasMultifile(format);
    job->quality = 0.5f;
    // Has to come before the next line, which moves the image away and leaves a null pointer. The
    // tests expect queue.pendingBytes() to be back at 0 after a batch with these amounts.
    job->bytes = std::uint64_t(image->stride()) * std::uint64_t(image->h);
    job->image = std::move(image);
    return job;
}

// The flag alone makes the page blank: its image is the same white page that pageJob() gives, and
// that one counts as printed.
std::unique_ptr<image_job> blank(int number, int format = SavePDF)
{
    auto job = pageJob(number, format);
    job->empty = true;
    return job;
}

// An initializer list would have to copy the unique_ptrs, which is impossible, so the jobs come as
// a parameter pack. The comma fold moves them in from left to right and so keeps the page order of
// the call.
template <class... Jobs>
std::vector<std::unique_ptr<image_job>> batch(Jobs... jobs)
{
    std::vector<std::unique_ptr<image_job>> all;
    (all.push_back(std::move(jobs)), ...);
    return all;
}

std::vector<std::string> calls(const RecordingWriters& writers)
{
    std::vector<std::string> all;
    for (const WrittenPage& page : writers.written())
        all.push_back(page.call + " " + (page.page ? std::to_string(page.page) + " " : "") + page.filename +
                      (page.empty ? " empty" : ""));
    return all;
}

class PostProcessingTest : public testing::Test
{
protected:
    PostProcessingTest() { registerStandardCodecs(); }

    // A page carrying a symbol made by zint and read back by zbarimg.
    std::unique_ptr<Image> symbolPage(const std::string& args, const std::string& zbar)
    {
        auto image = outputtest::whitePage(640, 320);
        outputtest::pasteSymbol(*image, dir, args, zbar, 10, 10);
        return image;
    }

    Harness harness;
    testsupport::TempDir dir;
};

}  // namespace

// The sheets are 1+2, 3+4, 5+6, 7+8 and 9+10. The first three have one printed side each and stay
// whole, blank side included; 7+8 has none, so doc1 is finished there and page 9 opens doc2.
TEST_F(PostProcessingTest, ABlankSheetEndsTheDocumentInDuplexOnlyWhenBothSidesAreBlank)
{
    harness.steps.emptyPage = BlankPagesSplit;
    harness.steps.duplex = true;
    harness.pairs = true;
    // A blank front opens the first document; its printed back goes with it.
    harness.run(batch(blank(1), pageJob(2), pageJob(3), blank(4), blank(5), pageJob(6), blank(7), blank(8), pageJob(9), pageJob(10)));
    EXPECT_EQ(harness.writers.documents(), "[1 2 3 4 5 6][9 10]");
    EXPECT_THAT(calls(harness.writers), ElementsAre("pdf 1 doc1", "pdf 2 doc1", "pdf 3 doc1", "pdf 4 doc1",
                                                    "pdf 5 doc1", "pdf 6 doc1", "finish pdf doc1", "pdf 9 doc2",
                                                    "pdf 10 doc2", "finish pdf doc2"));
    EXPECT_EQ(harness.queue.pendingBytes(), 0u);
    // Sheet 4 (pages 7 and 8) is left out, both its sides.
    EXPECT_EQ(harness.blankPagesLeftOut, 2);
}

// Page 2 ends the first document. Page 3 then finds none open, so two blanks in a row do not make
// an empty document between [1] and [4].
TEST_F(PostProcessingTest, ABlankPageEndsTheDocumentInSimplex)
{
    harness.steps.emptyPage = BlankPagesSplit;
    harness.run(batch(pageJob(1), blank(2), blank(3), pageJob(4)));
    EXPECT_EQ(harness.writers.documents(), "[1][4]");
    EXPECT_EQ(harness.blankPagesLeftOut, 2);
}

TEST_F(PostProcessingTest, EveryThirdPageStartsANewDocument)
{
    harness.steps.separateByCount = true;
    harness.steps.separationPages = 3;
    harness.run(batch(pageJob(1), pageJob(2), pageJob(3), pageJob(4), pageJob(5), pageJob(6), pageJob(7)));
    EXPECT_EQ(harness.writers.documents(), "[1 2 3][4 5 6][7]");
}

TEST_F(PostProcessingTest, ACountBelowOneSeparatesNothing)
{
    harness.steps.separateByCount = true;
    harness.steps.separationPages = 0;
    harness.run(batch(pageJob(1), pageJob(2), pageJob(3)));
    EXPECT_EQ(harness.writers.documents(), "[1 2 3]");
}

// Page 4 has a text that fits "^INV", but its symbol is Code 128 and the test asks for Code 39, so
// it starts no document in any row. Page 2 is Code 39 with the text ABC and separates for the
// empty pattern alone.
TEST_F(PostProcessingTest, ABarcodeMatchingThePatternStartsADocument)
{
    const auto abc = symbolPage("-b CODE39 -d ABC", "CODE-39:ABC");
    const auto invoice = symbolPage("-b CODE39 -d INV-17", "CODE-39:INV-17");
    const auto code128 = symbolPage("-b CODE128 -d INV-18", "CODE-128:INV-18");
    // The patterns follow Lua's syntax: in "INV%-(%d+)" the % makes the hyphen a plain character
    // and %d+ takes the digits, so INV-17 matches.
    struct Case {
        const char* pattern;
        bool discard;
        const char* documents;
    } const cases[] = {
        {"^INV", false, "[1 2][3 4 5]"},
        {"", false, "[1][2][3 4 5]"},  // any Code 39 separates
        {"^INV", true, "[1 2][4 5]"},   // the separator sheet is dropped
        {"INV%-(%d+)", false, "[1 2][3 4 5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Harness run;
        run.steps.barcodeSplit = true;
        run.steps.barcodeTypes = barcodeIndexToType(3);  // Code 39
        run.steps.barcodeMatch = c.pattern;
        run.steps.splitDiscard = c.discard;
        run.run(batch(pageJob(1), pageJob(2, SavePDF, abc.get()), pageJob(3, SavePDF, invoice.get()),
                      pageJob(4, SavePDF, code128.get()), pageJob(5)));
        EXPECT_EQ(run.writers.documents(), c.documents);
    }
}

TEST_F(PostProcessingTest, APatternThatFailsSeparatesNothingAndSaysSo)
{
    harness.steps.barcodeSplit = true;
    harness.steps.barcodeTypes = barcodeIndexToType(3);
    harness.steps.barcodeMatch = "[INV";  // malformed: missing "]"
    const auto invoice = symbolPage("-b CODE39 -d INV-17", "CODE-39:INV-17");
    testing::internal::CaptureStderr();
    harness.run(batch(pageJob(1), pageJob(2, SavePDF, invoice.get()), pageJob(3)));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(harness.writers.documents(), "[1 2 3]");
    EXPECT_THAT(said, HasSubstr("barcode match pattern '[INV'"));
    EXPECT_THAT(said, HasSubstr("malformed pattern"));
    // One line for a batch of three pages: page 2 is the sole page with a symbol to try the
    // pattern on.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

TEST_F(PostProcessingTest, BarcodeTypesOfThePopUp)
{
    // Indexes 6 and 11 give 0, as the negative index below does. The other values share no bits
    // with one another.
    const int expected[] = {12, 3, 512, 448, 48, 1024, 0, 2048, 8192, 16384, 4096, 0};
    for (int index = 0; index < 12; ++index)
        EXPECT_EQ(barcodeIndexToType(index), expected[index]) << index;
    EXPECT_EQ(barcodeIndexToType(-1), 0);
}

TEST_F(PostProcessingTest, MergedSidesReachTheWriterAsOnePageTwiceAsWide)
{
    harness.steps.duplex = true;
    harness.steps.mergeSides = true;
    harness.pairs = true;
    harness.run(batch(pageJob(1), pageJob(2), pageJob(3), pageJob(4)));
    const auto written = harness.writers.written();
    // Two merged pages and the closing call make three records. A merged page keeps the number of
    // its first side, so 1 and 3 remain, each 60 + 60 = 120 wide.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].page, 1);
    EXPECT_EQ(written[0].width, 120);
    EXPECT_EQ(written[1].page, 3);
    EXPECT_EQ(written[1].width, 120);
    EXPECT_EQ(harness.queue.pendingBytes(), 0u);
}

TEST_F(PostProcessingTest, ASplitPageBecomesTwoPagesOfHalfItsWidth)
{
    harness.steps.splitSides = true;
    harness.run(batch(pageJob(1), pageJob(2)));
    const auto written = harness.writers.written();
    // Two pages give four halves of 60 / 2 = 30, and the closing call is the fifth record, which
    // the loop over the widths leaves out. Both halves keep their page's number, hence "[1 1 2
    // 2]".
    ASSERT_EQ(written.size(), 5u);
    for (int i : {0, 1, 2, 3})
        EXPECT_EQ(written[i].width, 30);
    EXPECT_EQ(harness.writers.documents(), "[1 1 2 2]");
    EXPECT_EQ(harness.queue.pendingBytes(), 0u);
}

TEST_F(PostProcessingTest, TextFormatsAreAlwaysRecognisedAndPdfsWhenAsked)
{
    harness.run(batch(pageJob(1, SaveRTF), pageJob(2, SaveHTML), pageJob(3, SavePlainText), pageJob(4, SavePDF),
                      pageJob(5, SaveJPEG)));
    // Sorted because the workers reach the pages in no fixed order. With steps.ocr off, the PDF of
    // page 4 is missing from the list.
    std::sort(harness.recognised.begin(), harness.recognised.end());
    EXPECT_THAT(harness.recognised, ElementsAre(1, 2, 3));

    Harness withOcr;
    withOcr.steps.ocr = true;
    withOcr.run(batch(pageJob(1, SavePDF), pageJob(2, SaveCompressedPDF), pageJob(3, SaveHighlyCompressedPDF),
                      pageJob(4, SaveTIFF), pageJob(5, SavePNG)));
    std::sort(withOcr.recognised.begin(), withOcr.recognised.end());
    EXPECT_THAT(withOcr.recognised, ElementsAre(1, 2, 3));
}

TEST_F(PostProcessingTest, JpegPagesAreCompressedInAdvanceUnlessTheImprinterDrawsOnThem)
{
    const auto photo = outputtest::whitePage(64, 48);
    // Gives the page a pattern, one byte per pixel. The cast wraps past 255: at x = 63, y = 47 the
    // sum 252 + 47 = 299 is stored as 43.
    for (int y = 0; y < photo->h; ++y)
        for (int x = 0; x < photo->w; ++x)
            photo->getRawData()[y * photo->stride() + x] = std::uint8_t(x * 4 + y);
    photo->setRawData();

    harness.run(batch(pageJob(1, SaveJPEG, photo.get()), pageJob(2, SavePDF, photo.get())));
    const auto written = harness.writers.written();
    ASSERT_EQ(written.size(), 3u);
    // The file holds the bytes made in advance: a 64 x 48 JPEG of quality 50.
    const std::string jpeg = dir.file("page1.jpg");
    testsupport::writeFile(jpeg, written[0].preparedJpeg);
    const auto decoded = run("djpeg -pnm " + quoted(jpeg) + " | pnmfile");
    EXPECT_THAT(decoded.output, HasSubstr("64 by 48"));
    EXPECT_EQ(run("identify -format %Q " + quoted(jpeg)).output, "50");
    EXPECT_EQ(written[1].preparedJpeg, "");  // plain PDF: lossless
    // Only the compressed data waited for the writer.
    EXPECT_FALSE(written[0].decoded);
    EXPECT_TRUE(written[1].decoded);

    // A recognised page has its pixels until the recognition says it read
    // them: the OCR program then runs while the page holds its JPEG data.
    Harness recognising;
    recognising.steps.ocr = true;
    bool readWithPixels = false, releasedAfter = false;
    // Replaces the Harness's own function, which does not call pageRead. The pixels must be there
    // on entry and gone once pageRead() returns, so one flag is taken on each side of the call.
    recognising.steps.recognize = [&](image_job& p, const std::function<void()>& pageRead) {
        readWithPixels = p.image->isDecoded();
        pageRead();
        releasedAfter = !p.image->isDecoded();
    };
    recognising.run(batch(pageJob(1, SaveCompressedPDF, photo.get())));
    EXPECT_TRUE(readWithPixels);
    EXPECT_TRUE(releasedAfter);
    EXPECT_NE(recognising.writers.written().at(0).preparedJpeg, "");

    Harness imprinting;
    // Data compressed ahead of the drawing would lack the imprint, so the page must reach the
    // writer without any.
    imprinting.steps.imprinter = true;
    imprinting.run(batch(pageJob(1, SaveJPEG, photo.get())));
    EXPECT_EQ(imprinting.writers.written().at(0).preparedJpeg, "");
}

TEST_F(PostProcessingTest, ACancelledNameDropsOnlyThatPage)
{
    harness.cancelledPages = {2};
    harness.run(batch(pageJob(1, SaveJPEG), pageJob(2, SaveJPEG), pageJob(3, SaveJPEG)));
    EXPECT_THAT(calls(harness.writers), ElementsAre("bitmap 1 doc1", "bitmap 3 doc2"));
}

TEST_F(PostProcessingTest, BlankPagesAreDeletedOrKeptAsPlaceholdersInPdfDocuments)
{
    harness.steps.emptyPage = BlankPagesDeleted;
    harness.run(batch(blank(1), pageJob(2), blank(3), pageJob(4)));
    EXPECT_THAT(calls(harness.writers), ElementsAre("pdf 2 doc1", "pdf 4 doc1", "finish pdf doc1"));
    EXPECT_EQ(harness.blankPagesLeftOut, 2);

    // A placeholder needs an open PDF document: the first page and the
    // JPEG page are left out.
    Harness placeholders;
    placeholders.steps.emptyPage = BlankPagesPlaceholder;
    // Page 3 finds doc1 open and is written into it as an empty page. Page 4 closes doc1, so blank
    // page 5 has no PDF to go into.
    placeholders.run(batch(blank(1), pageJob(2), blank(3), pageJob(4, SaveJPEG), blank(5, SaveJPEG)));
    EXPECT_THAT(calls(placeholders.writers),
                ElementsAre("pdf 2 doc1", "pdf 3 doc1 empty", "finish pdf doc1", "bitmap 4 doc2"));
    EXPECT_EQ(placeholders.blankPagesLeftOut, 2);
}

// A change of format closes the open document before the next page is written. The TIFF pages
// share doc2 until the JPEG page closes it; the JPEG is a file of its own without a closing call;
// the RTF page goes through the calls recorded as pdf, so it ends with "finish pdf".
TEST_F(PostProcessingTest, APageOfAnotherFormatEndsTheOpenDocumentWithItsOwnWriter)
{
    harness.run(batch(pageJob(1, SavePDF), pageJob(2, SavePDF), pageJob(3, SaveTIFF), pageJob(4, SaveTIFF), pageJob(5, SaveJPEG),
                      pageJob(6, SaveRTF)));
    EXPECT_THAT(calls(harness.writers),
                ElementsAre("pdf 1 doc1", "pdf 2 doc1", "finish pdf doc1", "bitmap 3 doc2", "bitmap 4 doc2",
                            "finish bitmap doc2", "bitmap 5 doc3", "pdf 6 doc4", "finish pdf doc4"));
}
