// File import: what reaches the job queue from image files made at test time
// by ImageMagick, libtiff's tools and img2pdf, and the controller's refusal
// of requests before launch and its gate between batches.

#include "app/AppController.hpp"

#include "MainLoop.hpp"
#include "OutputTestSupport.hpp"
#include "TestSupport.hpp"
#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/workspace/Workspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::quoted;

namespace {

// One job as the queue got it: a page or the end marker.
struct Queued {
    int page = 0;  // 0 for a marker
    int spp = 0;
    int xres = 0, yres = 0;
    // A codec of its own decodes the page when its pixels are first needed.
    bool lazy = false;
    std::string file;
    std::string info;  // what the import said it read last: "<path> image/images"
    std::string marker;
};

// Stands in for the controller: records what the import queues.
class Recorder : public ImportDelegate
{
public:
    void beginBatch(ScanDoneDelegate*) override {}
    void queueImage(std::unique_ptr<Image> image, int page, int topRef, int bottomRef, bool fromADF, bool downScale,
                    bool applyGamma, std::optional<std::string> filename) override
    {
        EXPECT_EQ(topRef, 0);
        EXPECT_EQ(bottomRef, 0);
        EXPECT_FALSE(fromADF);
        EXPECT_TRUE(downScale);
        EXPECT_TRUE(applyGamma);
        std::lock_guard<std::mutex> guard(lock);
        log.push_back({page, image->spp, image->xres, image->yres, image->getCodec() != nullptr,
                       filename.value_or(""), reading, ""});
    }
    void importReading(const std::string& path, int image, int images) override
    {
        std::lock_guard<std::mutex> guard(lock);
        reading = path + " " + std::to_string(image) + "/" + std::to_string(images);
    }
    void queueEnd(const char* text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back({0, 0, 0, 0, false, "", "", text ? text : "(null)"});
        ++ends;
        ended.notify_all();
    }
    void importFailed(ScanDoneDelegate*, const std::string&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++failures;
    }

    int failed()
    {
        std::lock_guard<std::mutex> guard(lock);
        return failures;
    }

    // The log once `count` requests have ended.
    std::vector<Queued> waitForEnds(int count)
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(ended.wait_for(guard, 30s, [&] { return ends >= count; }));
        return log;
    }

private:
    std::mutex lock;
    std::condition_variable ended;
    std::string reading;
    std::vector<Queued> log;
    int ends = 0;
    int failures = 0;
};

std::vector<int> pagesOf(const std::vector<Queued>& log)
{
    std::vector<int> pages;
    for (const Queued& q : log)
        pages.push_back(q.page);
    return pages;
}

class FileImportTest : public testing::Test
{
protected:
    FileImportTest()
    {
        registerAllCodecs();
        registerKanloModule();
    }
    ~FileImportTest() override { progress.hide(); }

    // Runs a shell command that makes a fixture; it must succeed.
    void make(const std::string& command)
    {
        const auto result = testsupport::run("cd " + quoted(dir.path()) + " && " + command, true);
        ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
    }

    // Imports one request and answers what was queued; `failures` gets the
    // losses the batch's client was told of.
    std::vector<Queued> import(const std::vector<std::string>& paths, int* failures = nullptr)
    {
        Recorder recorder;
        {
            FileImport importer(recorder, progress);
            importer.start(paths);
        }
        auto log = recorder.waitForEnds(1);
        if (failures)
            *failures = recorder.failed();
        return log;
    }

    testsupport::TempDir dir;
    Progress progress;
};

}  // namespace

TEST_F(FileImportTest, PagesOfEveryFileAreNumberedFromOneAndTheRequestEndsOnce)
{
    make("convert -size 40x30 xc:white xc:gray xc:black three.tif && convert -size 40x30 xc:red xc:blue two.tif");
    const auto three = import({dir.file("three.tif")});
    EXPECT_THAT(pagesOf(three), ElementsAre(1, 2, 3, 0));
    std::vector<std::string> infos;
    for (size_t i = 0; i < 3; ++i)
        infos.push_back(three[i].info);
    const std::string read = dir.file("three.tif");
    EXPECT_THAT(infos, ElementsAre(read + " 1/3", read + " 2/3", read + " 3/3"));
    EXPECT_EQ(three[0].file, dir.file("three.tif"));
    EXPECT_EQ(three.back().marker, kRealEndMarker);

    const auto five = import({dir.file("two.tif"), dir.file("three.tif")});
    EXPECT_THAT(pagesOf(five), ElementsAre(1, 2, 3, 4, 5, 0));
    EXPECT_EQ(five[1].file, dir.file("two.tif"));
    EXPECT_EQ(five[2].file, dir.file("three.tif"));
    EXPECT_EQ(progress.indicator().doubleValue(), 100);
    EXPECT_TRUE(progress.indicator().isIndeterminate());
}

TEST_F(FileImportTest, PagesComeInAsRgbAndWithTheResolutionTheirReaderGives)
{
    make("convert -size 20x10 xc:'rgba(255,0,0,0.5)' alpha.png"
         " && convert -size 20x10 xc:blue -strip -density 0 nodpi.jpg"
         " && convert -size 20x10 xc:blue -units PixelsPerInch -density 150x300 dense.png"
         " && convert -delay 10 -size 20x10 xc:red xc:green xc:blue frames.gif");
    struct Case {
        const char* file;
        std::vector<int> pages;
        int spp;
        int xres, yres;
    } const cases[] = {
        {"alpha.png", {1, 0}, 3, 72, 72},
        {"nodpi.jpg", {1, 0}, 3, 72, 72},
        {"dense.png", {1, 0}, 3, 150, 300},
        // No codec of ours reads GIF: the platform reader gives one page a
        // frame, with no resolution.
        {"frames.gif", {1, 2, 3, 0}, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto log = import({dir.file(c.file)});
        ASSERT_EQ(pagesOf(log), c.pages);
        for (size_t i = 0; i + 1 < log.size(); ++i) {
            EXPECT_EQ(log[i].spp, c.spp);
            EXPECT_EQ(log[i].xres, c.xres);
            EXPECT_EQ(log[i].yres, c.yres);
        }
    }
}

TEST_F(FileImportTest, PdfPagesComeThroughThePageScript)
{
    make("convert -size 30x20 xc:white a.png && convert -size 30x20 xc:black b.png && img2pdf a.png b.png -o two.pdf");
    const auto log = import({dir.file("two.pdf")});
    EXPECT_THAT(pagesOf(log), ElementsAre(1, 2, 0));
    EXPECT_EQ(log[1].info, dir.file("two.pdf") + " 2/2");
    // The page script opened the file: its reader renders each page later.
    EXPECT_TRUE(log[0].lazy);
    EXPECT_TRUE(log[1].lazy);
}

TEST_F(FileImportTest, UnreadableAndOversizedFilesAreSkippedAndTheOthersImported)
{
    make("printf 'not an image' > junk.png && convert -size 20x10 xc:white good.png"
         // A page whose strip is cut short.
         " && convert -size 300x200 plasma:fractal -compress none big.tif && head -c 3000 big.tif > cut.tif"
         // A bilevel page whose header claims 60000 x 60000 pixels.
         " && convert -size 8x8 xc:white -monochrome -compress Group4 huge.tif"
         " && tiffset -s 256 60000 huge.tif && tiffset -s 257 60000 huge.tif");
    // A PDF whose one page is missing: pdfinfo counts it, nothing renders it.
    testsupport::writeFile(dir.file("nopage.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                                   "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                                                   "trailer << /Root 1 0 R >>\n%%EOF\n");
    // Files that are no images at all: only regular files are opened (a FIFO
    // would wait for a writer forever).
    make("mkfifo pipe && mkdir folder && : > empty.tif");
    testing::internal::CaptureStderr();
    int failures = 0;
    const auto log = import({dir.file("junk.png"), dir.file("missing.tif"), dir.file("huge.tif"),
                             dir.file("cut.tif"), dir.file("nopage.pdf"), dir.file("pipe"), dir.file("folder"),
                             dir.file("empty.tif"), dir.file("good.png")},
                            &failures);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(pagesOf(log), ElementsAre(1, 0));
    EXPECT_EQ(log[0].file, dir.file("good.png"));
    // The reader's reason for refusing a file goes with the file's name.
    EXPECT_THAT(errors, HasSubstr("import: " + dir.file("huge.tif") +
                                  ": the file cannot hold the image it declares (tiff: image of 60000 x 60000 "
                                  "pixels exceeds"));
    // The cut strip makes the TIFF reader throw; the platform reader cannot
    // read the file either, so it is named once, with the reason, and the
    // import goes on.
    EXPECT_THAT(errors, HasSubstr("import: " + dir.file("cut.tif") +
                                  ": no image in it can be read (read error); file skipped"));
    EXPECT_THAT(errors, Not(HasSubstr(dir.file("cut.tif") + ", image 1")));
    // Each file that gave no page is named, and the batch's client hears of
    // the losses: a batch missing eight files is not complete.
    EXPECT_THAT(errors, HasSubstr("import: " + dir.file("junk.png") + ": no image in it can be read; file skipped"));
    EXPECT_THAT(errors, HasSubstr("import: " + dir.file("nopage.pdf") + ", image 1: the page has no pixels"));
    const std::pair<const char*, const char*> special[] = {{"missing.tif", "no such file"},
                                                          {"pipe", "is a FIFO, not a regular file"},
                                                          {"folder", "is a folder, not a file"},
                                                          {"empty.tif", "the file is empty"}};
    for (const auto& [name, why] : special)
        EXPECT_THAT(errors, HasSubstr("import: " + dir.file(name) + ": " + why + "; file skipped"));
    EXPECT_GE(failures, 8);

    int goodFailures = -1;
    EXPECT_THAT(pagesOf(import({dir.file("good.png")}, &goodFailures)), ElementsAre(1, 0));
    EXPECT_EQ(goodFailures, 0);
}

// Files that claim far more pixels than their bytes can code, or a size
// past the limits (tests/app/hostile-files.py): a codec that refuses one as
// implausible keeps it from the platform reader, which would decode the bomb
// for minutes, and the platform reader refuses those of its own formats
// (GIF) before it decodes, or before it plays more frames than the file
// can code. Every file is refused at once.
TEST_F(FileImportTest, FilesThatCannotHoldTheirImagesAreRefusedAtOnce)
{
    make("python3 " + quoted(testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/app/hostile-files.py") +
         " hostile");
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"bmp-rle-13500439x17.bmp", ": the file cannot hold the image it declares (BMPCodec: 7 bytes of run-length "
                                    "data cannot code 13500439 x 17 pixels); file skipped"},
        {"jpeg-63272x8219.jpg", ": the file cannot hold the image it declares (JPEG: 334 bytes cannot code a frame "
                                "of 63272 x 8219 pixels); file skipped"},
        {"jpeg-4000x2800.jpg", ": the file cannot hold the image it declares (JPEG: 334 bytes cannot code a frame "
                               "of 4000 x 2800 pixels); file skipped"},
        {"jpeg-turned-10240x6880.jpg", ": the file cannot hold the image it declares (JPEG: 370 bytes cannot code"},
        {"j2k-23x524304-30842-tiles.j2k", ": the file cannot hold the image it declares (JP2Codec: image of 23 x "
                                          "524304 pixels in 30842 tiles"},
        {"png-100000x100000.png", ": the file cannot hold the image it declares (PNG: image of 100000 x 100000"},
        {"pnm-20000x20000.pgm", ": the file cannot hold the image it declares (PNM: truncated pixel data"},
        {"gif-20000x20000.gif", ": no image in it can be read; file skipped"},
        {"gif-600-frames-2800x2800.gif", ": no image in it can be read; file skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir.file(std::string("hostile/") + c.file);
        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        const auto log = import({file});
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_THAT(pagesOf(log), ElementsAre(0));
        EXPECT_THAT(errors, HasSubstr("import: " + file + c.why));
        // Decoding any of them took minutes; the bound leaves room for the
        // GIF's first frames, which a ThreadSanitizer build on a busy
        // machine plays in over 2 s.
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

// The platform reader refuses a file of its own formats that declares more
// pixels than its bytes can code; one it can code is read.
TEST_F(FileImportTest, ThePlatformReaderTakesTheCodecsLimits)
{
    make("python3 " + quoted(testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/app/hostile-files.py") +
         " hostile && (pbmmake -white 3000 3000 | ppmtogif > blank.gif)");
    testing::internal::CaptureStderr();
    const auto log = import({dir.file("hostile/gif-20000x20000.gif"), dir.file("blank.gif")});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(pagesOf(log), ElementsAre(1, 0)) << errors;
    EXPECT_THAT(errors, HasSubstr("image reader: " + dir.file("hostile/gif-20000x20000.gif") +
                                  ": 43 bytes of gif cannot code an image of 20000 x 20000 pixels"));
    // Nor the frames of an animation together: 14 KB changing a pixel a
    // frame would give 600 pages of 8 million pixels.
    testing::internal::CaptureStderr();
    const auto frames = import({dir.file("hostile/gif-600-frames-2800x2800.gif")});
    EXPECT_THAT(pagesOf(frames), ElementsAre(0));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("bytes of gif cannot code 15 frames or more of 2800 x 2800 pixels"));
}

TEST_F(FileImportTest, AnEmptyRequestStillEndsABatch)
{
    const auto log = import({});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].marker, kRealEndMarker);
}

TEST_F(FileImportTest, OverlappingRequestsRunOneAfterAnother)
{
    make("convert -size 40x30 xc:white xc:gray xc:black three.tif && convert -size 20x10 xc:white one.png");
    Recorder recorder;
    {
        FileImport importer(recorder, progress);
        importer.start({dir.file("three.tif"), dir.file("three.tif")});
        importer.start({dir.file("one.png")});
        importer.start({dir.file("three.tif")});
    }
    const auto log = recorder.waitForEnds(3);
    EXPECT_THAT(pagesOf(log), ElementsAre(1, 2, 3, 4, 5, 6, 0, 1, 0, 1, 2, 3, 0));
    EXPECT_EQ(log[7].file, dir.file("one.png"));
}

namespace {

// Counts the ends of the test's batches the controller reports.
struct EndCounter : ScanDoneDelegate {
    int done = 0;
    void scanDone() override { ++done; }
};

class ImportRequestTest : public testing::Test
{
protected:
    ImportRequestTest() : responder([](const std::string& what) { ADD_FAILURE() << what; })
    {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        if (const char* previous = std::getenv("HOME"))
            oldHome = previous;
        setenv("HOME", home.path().c_str(), 1);
        registerAllCodecs();
        // No scanner: the selection asks to detect one, which is declined.
        responder.expect({.title = "Scanner Configuration", .button = 1});
        controller.completion().setScanClient(
            [this](const std::optional<std::string>& path, const ScanDoneDelegate*, const std::string&) { files.push_back(path); });
    }
    ~ImportRequestTest() override
    {
        platform::Workspace::shared().stopWatchingSleep();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        setenv("HOME", oldHome.c_str(), 1);
        // The members go next: an import still waiting for a batch that
        // never ended would hold the controller's destruction for ever.
        teardown.emplace("destroying the application controller");
    }

    // Launches with every document written without questions and without
    // recognition into the test's folder.
    void launch()
    {
        controller.applicationWillFinishLaunching();
        controller.applicationDidFinishLaunching();
        ui.settings.prefFolder->setStringValue(dir.path());
        ui.settings.prefEditFilename->setState(platform::kStateOff);
        ui.settings.prefOnExistingFiles->selectItemAt(1);
        ui.settings.prefOCR->setState(platform::kStateOff);
    }

    // Compressed PDF, colour kept and tone curves that map every level to
    // itself: pages no step changes.
    void writeAsStored()
    {
        ASSERT_TRUE(ui.settings.prefFormat->selectItemWithTag(SaveCompressedPDF));
        ScannerModel& model = controller.model();
        model.panel().colorButton->selectItemWithTitle("Color");
        model.changeNumeric(0, Brightness, Sender::value(0.0));
        model.changeNumeric(0, Contrast, Sender::value(0.0));
        model.changeNumeric(0, Gamma, Sender::value(1.0));
        model.changePoint(0, false, Sender::value(platform::Color{0, 0, 0, 1}));
        model.changePoint(0, true, Sender::value(platform::Color{1, 1, 1, 1}));
    }

    // Serves the main loop until `count` batches have ended.
    void serveUntilDone(int count)
    {
        testsupport::serveMainUntil([&] { return ends.done >= count; }, platform::kModalPanelRunLoopMode, 60s);
        EXPECT_EQ(ends.done, count);
    }

    // Watches the destruction of the members below; declared first, so it
    // ends last.
    std::optional<testsupport::Watchdog> teardown;
    testsupport::TempDir dir;
    // Pages written anywhere else land in a home folder of the test's own.
    testsupport::TempDir home;
    std::string oldHome;
    platform::Responder responder;
    MainInterface ui = buildMainInterface();
    EndCounter ends;
    // The documents the controller reported, in order (main thread).
    std::vector<std::optional<std::string>> files;
    AppController controller{ui};
};

std::string fileNamesPlist(const std::vector<std::string>& paths)
{
    platform::PlistArray list;
    for (const std::string& path : paths)
        list.emplace_back(path);
    return *platform::plistXml(platform::PlistValue(list));
}

}  // namespace

TEST_F(ImportRequestTest, RequestsBeforeLaunchAreRefusedAndDropsNeedFileNames)
{
    platform::Pasteboard drag;
    drag.declareTypes({platform::kFilenamesPboardType});
    drag.setData(platform::kFilenamesPboardType, fileNamesPlist({dir.file("page.png")}));
    platform::Pasteboard text;
    text.setString("page.png");

    EXPECT_FALSE(controller.openRequests().applicationOpenFile(dir.file("page.png")));
    EXPECT_EQ(controller.openRequests().draggingEntered(drag), platform::DragOperation::Copy);
    EXPECT_EQ(controller.openRequests().draggingEntered(text), platform::DragOperation::None);
    EXPECT_FALSE(controller.openRequests().prepareForDragOperation(drag));
    EXPECT_FALSE(controller.openRequests().performDragOperation(drag));
    controller.openRequests().openFilesWithDelegate({dir.file("page.png")}, &ends);
    EXPECT_EQ(ends.done, 1);  // refused: the client waits for nothing
    EXPECT_FALSE(controller.batch().batchRunning());

    launch();
    EXPECT_TRUE(controller.openRequests().prepareForDragOperation(drag));
    EXPECT_FALSE(controller.openRequests().prepareForDragOperation(text));
    EXPECT_FALSE(controller.openRequests().performDragOperation(text));
    EXPECT_TRUE(controller.openRequests().performDragOperation(drag));  // a missing file: an empty batch
    // Requests are served in order: this one's end follows the drop's.
    controller.openRequests().openFilesWithDelegate({}, &ends);
    serveUntilDone(2);
    // No document; the missing file was a loss the scan client heard of.
    EXPECT_THAT(files, ElementsAre(std::nullopt));
}

TEST_F(ImportRequestTest, TheOpenPanelOffersEveryFormatTheProgramReads)
{
    // PNG, JPEG 2000 through the codec registry, GIF through the platform reader.
    testsupport::run("convert -size 20x10 xc:white " + quoted(dir.file("a.png")) + " && convert -size 20x10 xc:red " +
                     quoted(dir.file("c.gif")));
    Image page;
    ASSERT_GT(ImageCodec::Read(dir.file("a.png"), page), 0);
    ASSERT_TRUE(ImageCodec::Write(dir.file("b.jp2"), page, 100));
    launch();
    responder.expect({.title = "Open File...", .paths = {dir.file("a.png"), dir.file("b.jp2"), dir.file("c.gif")}});
    controller.openRequests().openFile();
    testsupport::serveMainUntil([&] { return !files.empty(); }, platform::kModalPanelRunLoopMode, 60s);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files[0]);
    EXPECT_THAT(testsupport::run("pdfinfo " + testsupport::quoted(*files[0])).output,
                testing::ContainsRegex("Pages: +3\n"));
}

// With "Edit each filename" ticked every batch asks for its document's name,
// however its files came: through the open panel, dropped on the window or
// handed to the program. The name given is the one written.
TEST_F(ImportRequestTest, EveryBatchAsksForTheDocumentsNameWhenEachFilenameIsEdited)
{
    testsupport::run("convert -size 20x10 xc:white -fill black -draw 'rectangle 2,2 8,8' " + quoted(dir.file("page.png")));
    launch();
    ui.settings.prefEditFilename->setState(platform::kStateOn);
    platform::Pasteboard drag;
    drag.declareTypes({platform::kFilenamesPboardType});
    drag.setData(platform::kFilenamesPboardType, fileNamesPlist({dir.file("page.png")}));
    const struct {
        const char* why;
        std::function<void()> open;
    } ways[] = {
        {"Open File...",
         [&] {
             responder.expect({.title = "Open File...", .paths = {dir.file("page.png")}});
             controller.openRequests().openFile();
         }},
        {"a drop", [&] { EXPECT_TRUE(controller.openRequests().performDragOperation(drag)); }},
        {"files handed to the program", [&] { EXPECT_TRUE(controller.openRequests().applicationOpenFile(dir.file("page.png"))); }},
    };
    int n = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.why);
        const std::string named = dir.file("named-" + std::to_string(++n) + ".pdf");
        responder.expect({.title = "Save As...", .paths = {named}});
        files.clear();
        way.open();
        testsupport::serveMainUntil([&] { return !files.empty() && !controller.batch().documentsPending(); },
                                    platform::kModalPanelRunLoopMode, 60s);
        const auto asked = responder.records();
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const auto& dialog) { return dialog.title == "Save As..."; }),
                  n)
            << "the batch asked no name";
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], std::optional<std::string>(named));
        EXPECT_THAT(testsupport::run("pdfinfo " + quoted(named)).output, testing::ContainsRegex("Pages: +1\n"));
    }
}

TEST_F(ImportRequestTest, AnImportWaitsForTheOpenScanBatch)
{
    testsupport::run("convert -size 20x10 xc:white " + quoted(dir.file("one.png")));
    launch();
    // A scan's first page opens its batch; its final marker has not come.
    auto page = std::make_unique<Image>();
    ASSERT_GT(ImageCodec::Read(dir.file("one.png"), *page), 0);
    controller.batch().queueImage(std::move(page), 1, 0, 0, false, true, false, std::nullopt);
    controller.openRequests().openFilesWithDelegate({dir.file("one.png")}, &ends);

    // Not an assertion: the scan's batch must end below, or the waiting import
    // would hold the controller's destruction.
    EXPECT_TRUE(testsupport::serveMainFor(200ms, platform::kModalPanelRunLoopMode));
    EXPECT_EQ(ends.done, 0);
    EXPECT_TRUE(controller.batch().batchRunning());
    controller.batch().queueEnd(kRealEndMarker);
    serveUntilDone(1);
    EXPECT_FALSE(controller.batch().batchRunning());
    // The scan's batch wrote its document before the import's.
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(files[0] && files[1]);
    EXPECT_NE(*files[0], *files[1]);
    for (const auto& file : files)
        EXPECT_THAT(testsupport::run("pdfinfo " + quoted(*file)).output, testing::ContainsRegex("Pages: +1\n"));
}

// A batch whose last page is read takes no more pages from the moment its
// final marker is on its way, though its gate stays shut until the marker is
// in the queue: a program that ends then, its client told of the batch's
// end, has nothing to stop (and says nothing of quitting).
TEST_F(ImportRequestTest, ABatchWhoseEndIsOnItsWayTakesNoMorePages)
{
    controller.batch().beginBatch(nullptr);
    EXPECT_TRUE(controller.batch().takingPages());
    // Not launched: no worker has opened the queue, so the marker waits at
    // its door for as long as the test likes.
    std::thread producer([this] { controller.batch().queueEnd(kRealEndMarker); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (controller.batch().takingPages() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(controller.batch().takingPages());
    EXPECT_TRUE(controller.batch().batchRunning());
    controller.batch().queue().open();
    producer.join();
    EXPECT_FALSE(controller.batch().batchRunning());
}

TEST_F(ImportRequestTest, APageThatCannotBeProcessedIsReportedAtOnceAndTheOthersAreWritten)
{
    for (const char* name : {"a.png", "b.png", "c.png"})
        testsupport::run("convert -size 20x10 xc:white " + quoted(dir.file(name)));
    launch();
    outputtest::FailingWriters failing(controller.writers());
    failing.failPages = {2};
    controller.batch().documentOutput().setWriters(failing);
    testing::internal::CaptureStderr();
    controller.openRequests().openFilesWithDelegate({dir.file("a.png"), dir.file("b.png"), dir.file("c.png")}, &ends);
    serveUntilDone(1);
    const std::string errors = testing::internal::GetCapturedStderr();
    controller.batch().documentOutput().setWriters(controller.writers());

    // The client heard of the lost page when it was lost, before the
    // document, which goes on with the other pages.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], std::nullopt);
    ASSERT_TRUE(files[1]);
    EXPECT_THAT(testsupport::run("pdfinfo " + testsupport::quoted(*files[1])).output, testing::ContainsRegex("Pages: +2\n"));
    EXPECT_THAT(errors, HasSubstr("ondrel: " + dir.file("b.png") + " (page 2 of the batch): page 2 refused"));
}

TEST_F(ImportRequestTest, ADocumentWhoseEndThrowsFailsAndItsBatchStillEnds)
{
    testsupport::run("convert -size 20x10 xc:white " + quoted(dir.file("one.png")));
    launch();
    outputtest::FailingWriters failing(controller.writers());
    failing.failFinish = true;
    controller.batch().documentOutput().setWriters(failing);
    testing::internal::CaptureStderr();
    controller.openRequests().openFilesWithDelegate({dir.file("one.png")}, &ends);
    serveUntilDone(1);
    const std::string errors = testing::internal::GetCapturedStderr();
    controller.batch().documentOutput().setWriters(controller.writers());

    EXPECT_THAT(files, ElementsAre(std::nullopt));
    EXPECT_FALSE(controller.batch().batchRunning());
    EXPECT_THAT(errors, HasSubstr("document end refused"));
}

// Imported pages that no step reads or changes (straight tone curves, no
// enhancement, colour kept) are never decoded: a compressed PDF holds the
// JPEG file (one with its resolution; a default one is written into the
// header), the TIFF's Group 4 strip and the grey PNG's compressed rows byte
// for byte, as pdfimages and qpdf extract them. A tone curve that is not
// straight still maps the pages: the JPEG and the PNG are coded again, as
// JPEG, from their mapped pixels.
TEST_F(ImportRequestTest, PagesNoStepChangesPassIntoThePdfAsTheFilesHeldThem)
{
    ASSERT_EQ(testsupport::run("convert -size 320x240 -density 150 -units PixelsPerInch gradient:khaki-skyblue -fill navy "
                               "-draw 'rectangle 10,10 90,40' -quality 85 " + quoted(dir.file("a.jpg")) +
                               " && convert -size 400x300 xc:white -fill black -draw 'circle 200,150 260,190' "
                               "-monochrome -compress Group4 -define tiff:rows-per-strip=300 " +
                               quoted(dir.file("b.tif")) +
                               " && convert -size 300x200 gradient:white-gray30 -fill black -draw 'circle 150,100 "
                               "190,130' -type Grayscale -depth 8 " + quoted(dir.file("c.png")))
                  .status,
              0);
    launch();
    writeAsStored();

    int batches = 0;
    // The document's images by pdfimages -all, and the encoding of each
    // (pdfimages -list: "jpeg", "ccitt", "image" for Flate).
    const auto extract = [&](const std::string& prefix, std::vector<std::string>& encodings) {
        controller.openRequests().openFilesWithDelegate({dir.file("a.jpg"), dir.file("b.tif"), dir.file("c.png")}, &ends);
        serveUntilDone(++batches);
        ASSERT_EQ(files.size(), std::size_t(batches));
        ASSERT_TRUE(files.back());
        ASSERT_EQ(testsupport::run("pdfimages -all " + testsupport::quoted(*files.back()) + " " + quoted(dir.file(prefix))).status, 0);
        std::istringstream list(testsupport::run("pdfimages -list " + testsupport::quoted(*files.back())).output);
        std::string line;
        for (int skip = 0; skip < 2; ++skip)
            std::getline(list, line);
        while (std::getline(list, line)) {
            std::istringstream fields(line);
            std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
            ASSERT_GE(field.size(), 11u) << line;
            encodings.push_back(field[8] + " object " + field[10]);
        }
        ASSERT_EQ(encodings.size(), 3u);
    };
    std::vector<std::string> straight;
    extract("straight", straight);
    EXPECT_EQ(testsupport::run("cmp " + quoted(dir.file("a.jpg")) + " " + quoted(dir.file("straight-000.jpg"))).status,
              0);
    // The fax data is the TIFF's one strip.
    const std::string tiff = testsupport::readFile(dir.file("b.tif"));
    const std::string fax = testsupport::readFile(dir.file("straight-001.ccitt"));
    EXPECT_GT(fax.size(), 100u);
    EXPECT_NE(tiff.find(fax), std::string::npos);
    // The PNG's Flate data is the file's one IDAT chunk, and decodes to its pixels.
    ASSERT_EQ(straight[2].rfind("image object ", 0), 0u) << straight[2];
    const auto flate = testsupport::run("qpdf --show-object=" + straight[2].substr(13) + " --raw-stream-data " +
                                        testsupport::quoted(*files.back()));
    ASSERT_EQ(flate.status, 0);
    EXPECT_GT(flate.output.size(), 100u);
    EXPECT_NE(testsupport::readFile(dir.file("c.png")).find(flate.output), std::string::npos);
    EXPECT_EQ(testsupport::run("compare -metric AE " + quoted(dir.file("c.png")) + " " +
                               quoted(dir.file("straight-002.png")) + " null:", true)
                  .output,
              "0");

    controller.model().changeNumeric(0, Contrast, Sender::value(20.0));
    std::vector<std::string> curved;
    extract("curved", curved);
    EXPECT_NE(testsupport::run("cmp " + quoted(dir.file("a.jpg")) + " " + quoted(dir.file("curved-000.jpg"))).status,
              0);
    const auto judged = testsupport::run("compare -metric AE " + quoted(dir.file("a.jpg")) + " " +
                                             quoted(dir.file("curved-000.jpg")) + " null:",
                                         true);
    EXPECT_GT(std::atof(judged.output.c_str()), 1000) << judged.output;
    EXPECT_EQ(curved[2].rfind("jpeg ", 0), 0u) << curved[2];
}

// A PNG whose compressed rows end early (the file was cut inside its image
// data) is read, as the header describes it, but its page is refused when
// the worker finds it cannot be decoded: never passed into the PDF as the
// file held it, which would write a page no reader can show.
TEST_F(ImportRequestTest, APngCutInsideItsDataIsRefusedNotPassedThrough)
{
    ASSERT_EQ(testsupport::run("convert -size 300x200 plasma:fractal -type Grayscale -depth 8 " +
                               quoted(dir.file("c.png")))
                  .status,
              0);
    std::string png = testsupport::readFile(dir.file("c.png"));
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    size_t length = 0;
    for (size_t at = idat - 4; at < idat; ++at)
        length = length << 8 | uint8_t(png[at]);
    testsupport::writeFile(dir.file("c.png"), png.substr(0, idat + 4 + length / 2));
    launch();
    writeAsStored();

    testing::internal::CaptureStderr();
    controller.openRequests().openFilesWithDelegate({dir.file("c.png")}, &ends);
    serveUntilDone(1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(files, ElementsAre(std::nullopt));
    EXPECT_THAT(errors, HasSubstr(dir.file("c.png") + " (page 1 of the batch)"));
}
