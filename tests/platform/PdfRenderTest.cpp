// The system PDF renderer: page sizes and the pixel limit, poppler's pages
// judged against pdftoppm itself, boxes it cannot use, and stand-in programs
// that hang, fail half-way or lie, which must never leave a partial page.

#include "platform/pdfrender/PdfRender.hpp"

#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include "platform/foundation/Children.hpp"

#include "image/Image.hpp"
#include "platform/foundation/Verbosity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace platform;
using testing::HasSubstr;
using testsupport::quoted;

namespace {

// Three filled squares, so a wrong scale or turn shows in the pixels.
const std::string kDrawing = "0 0 1 rg 36 36 144 144 re f 1 0 0 rg 400 600 100 100 re f 0 g 300 100 10 10 re f";

// The count and the image are judged apart, since a document can report one page and still give no
// image, as it does when page 2 of 1 is asked for.
struct Rendered {
    int pages;
    Image image;
    std::string messages;
};

// Captures stderr around exactly one call, so a failing expectation can print what the renderer
// said. Googletest allows one stderr capture at a time, so a caller must not already be capturing.
// Without a renderer argument the system's own programs run.
Rendered render(const std::string& pdf, int page, const PdfRenderer& renderer = {}, int dpi = 300)
{
    std::istringstream input(pdf);
    Rendered r;
    testing::internal::CaptureStderr();
    r.pages = renderPdfPage(&input, r.image, page, dpi, renderer);
    r.messages = testing::internal::GetCapturedStderr();
    return r;
}

// A shell script standing in for one of poppler's programs.
std::string standIn(const testsupport::TempDir& dir, const std::string& name, const std::string& body)
{
    // The path depends on the name alone, so a second call with the same directory and name
    // replaces the earlier script.
    const std::string path = dir.file(name);
    testsupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
    // The renderer starts this path as a program, which needs the execute bit.
    chmod(path.c_str(), 0755);
    return path;
}

// No page means no size and no buffer either; dimensions left behind without pixels would count as
// a partial page.
void expectEmpty(const Image& image)
{
    EXPECT_EQ(image.w, 0);
    EXPECT_EQ(image.h, 0);
    EXPECT_EQ(image.getRawData(), nullptr);
}

}  // namespace

// A side in pixels is points / 72 * dpi, cut to a whole number: A4 at 300 dpi gives 595.276 / 72 *
// 300 = 2480.3, so 2480. When the product of both sides passes the limit, the resolution drops in
// whole steps until it fits.
TEST(PdfRender, PageRastersAndThePixelLimit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The A1 row shows that the highest fitting resolution is taken. At 300 dpi the page has 7016
    // x 9933 pixels, above the 8192 x 8192 limit; 295 dpi still gives 6899 x 9767, too many, and
    // 294 gives 6876 x 9734, which fits. Rows with made set to false leave the last three numbers
    // unread.
    const struct {
        const char* why;
        double w, h;
        int dpi;
        bool made;
        int expectDpi, expectW, expectH;
    } cases[] = {
        {"Letter", 612, 792, 300, true, 300, 2550, 3300},
        {"A4 truncates", 595.276, 841.89, 300, true, 300, 2480, 3507},
        {"the largest PDF page is lowered", 14400, 14400, 300, true, 40, 8000, 8000},
        {"A1 just above the limit", 1684, 2384, 300, true, 294, 6876, 9734},
        {"exactly at the limit", 8192 * 72.0 / 300, 8192 * 72.0 / 300, 300, true, 300, 8192, 8192},
        {"empty", 0, 792, 300, false, 0, 0, 0},
        {"negative", -612, 792, 300, false, 0, 0, 0},
        {"not a number", nan, 792, 300, false, 0, 0, 0},
        {"infinite", 612, inf, 300, false, 0, 0, 0},
        {"below one pixel", 0.1, 792, 300, false, 0, 0, 0},
        {"no resolution", 612, 792, 0, false, 0, 0, 0},
        {"too large for 1 dpi", 1e12, 1e12, 300, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The text is thrown away; the capture only keeps messages about refused or lowered pages
        // out of the test log.
        testing::internal::CaptureStderr();
        const auto raster = pageRaster(c.w, c.h, c.dpi);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(raster.has_value(), c.made);
        if (!raster)
            continue;
        EXPECT_EQ(raster->dpi, c.expectDpi);
        EXPECT_EQ(raster->width, c.expectW);
        EXPECT_EQ(raster->height, c.expectH);
        // Both sides are widened before the multiplication, so the product cannot overflow an int
        // and slip under the limit.
        EXPECT_LE(uint64_t(raster->width) * uint64_t(raster->height), kMaxPagePixels);
    }
}

TEST(PdfRender, PagesEqualPdftoppmAtTheirResolution)
{
    testsupport::TempDir dir;
    // A quarter turn swaps the sides, so 612 x 792 points become 3300 x 2550 pixels at 300 dpi,
    // whichever way it turns. At 72 dpi one point is one pixel.
    const struct {
        const char* why;
        std::string entries;
        int dpi, w, h;
    } cases[] = {
        {"upright", "", 300, 2550, 3300},
        {"turned by /Rotate 90", "/Rotate 90", 300, 3300, 2550},
        {"turned by /Rotate -90", "/Rotate -90", 300, 3300, 2550},
        {"/Rotate 45 counts as 0", "/Rotate 45", 300, 2550, 3300},
        {"another resolution", "/Rotate 180", 72, 612, 792},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string pdf = testsupport::onePagePdf("[0 0 612 792]", c.entries, kDrawing);
        const std::string file = dir.file("page.pdf");
        testsupport::writeFile(file, pdf);
        Rendered r = render(pdf, 1, {}, c.dpi);
        ASSERT_EQ(r.pages, 1) << r.messages;
        // An ordinary render must not mention which renderer made the page.
        EXPECT_THAT(r.messages, testing::Not(HasSubstr("rendered by the system renderer")));
        EXPECT_EQ(r.image.w, c.w);
        EXPECT_EQ(r.image.h, c.h);
        EXPECT_EQ(r.image.xres, c.dpi);
        EXPECT_EQ(r.image.yres, c.dpi);

        // pdftoppm's own page at that resolution, pixel for pixel.
        std::string ppm = "P6\n" + std::to_string(r.image.w) + " " + std::to_string(r.image.h) + "\n255\n";
        // P6 data is three bytes per pixel without padding between rows, so the file is valid only
        // while the stride equals 3 * w. The length is passed explicitly because pixel bytes may
        // be zero.
        ppm.append(reinterpret_cast<const char*>(r.image.getRawData()), size_t(r.image.stride()) * r.image.h);
        testsupport::writeFile(dir.file("ours.ppm"), ppm);
        // With -singlefile pdftoppm adds no page number to the name, so the result is peer.ppm.
        ASSERT_EQ(testsupport::run("pdftoppm -r " + std::to_string(c.dpi) + " -singlefile " + quoted(file) + " " +
                                   quoted(dir.file("peer")))
                      .status,
                  0);
        // AE counts the pixels that differ, and null: discards the difference picture. Comparing
        // with exactly "0" also catches a compare that could not run, since its error text is not
        // "0".
        const auto ae = testsupport::run("compare -metric AE " + quoted(dir.file("ours.ppm")) + " " +
                                             quoted(dir.file("peer.ppm")) + " null:",
                                         true);
        EXPECT_EQ(ae.output, "0");
    }
}

TEST(PdfRender, UnusableBoxesAndPagesOutsideTheDocumentGiveNoPage)
{
    // The count survives a page that cannot be given: page 2 or page 0 of a one-page file still
    // reports 1. Input that is no PDF reports 0, even when it starts with a percent sign as a PDF
    // does.
    const struct {
        const char* why;
        std::string pdf;
        int page;
        int pages;
    } cases[] = {
        {"an empty media box", testsupport::onePagePdf("[0 0 0 792]"), 1, 1},
        {"page 2 of 1", testsupport::onePagePdf("[0 0 612 792]"), 2, 1},
        {"page 0", testsupport::onePagePdf("[0 0 612 792]"), 0, 1},
        {"PostScript", "%!PS-Adobe-3.0\nshowpage\n", 1, 0},
        {"garbage after a percent sign", "%garbage\x01\x02\x03", 1, 0},
        {"nothing at all", "", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Rendered r = render(c.pdf, c.page);
        EXPECT_EQ(r.pages, c.pages) << r.messages;
        expectEmpty(r.image);
    }
}

TEST(PdfRender, TheLargestPdfPageIsRenderedWithinTheLimit)
{
    // The lowered resolution is a developer's note.
    platform::setVerbosity(platform::Verbosity::Verbose);
    Rendered r = render(testsupport::onePagePdf("[0 0 14400 14400]"), 1);
    // Set back before the first ASSERT, which leaves the test on failure and would hand the
    // verbose setting to the tests that follow.
    platform::setVerbosity(platform::Verbosity::Normal);
    ASSERT_EQ(r.pages, 1) << r.messages;
    EXPECT_THAT(r.messages, HasSubstr("rendered at 40 dpi"));
    // 14400 points are 200 inches, and 200 * 40 dpi = 8000 pixels. The image must carry the
    // lowered 40 as its resolution, or its physical size would come out wrong.
    EXPECT_EQ(r.image.w, 8000);
    EXPECT_EQ(r.image.h, 8000);
    EXPECT_EQ(r.image.xres, 40);
}

TEST(PdfRender, StandInsThatHangFailOrLieGiveNoPage)
{
    testsupport::TempDir dir;
    const std::string pdf = testsupport::onePagePdf("[0 0 612 792]", "", kDrawing);
    // A 2550 x 3300 page takes 2550 * 3300 * 3 = 25245000 bytes. The row that sends exactly that
    // and then exits with 1 shows that complete data does not excuse a failed program, and the 2 x
    // 2 row that a consistent picture of the wrong size is refused too. In the last row the count
    // from pdfinfo stands although no page comes of it.
    const struct {
        const char* why;
        std::string pdfinfo;   // script body; empty: the real pdfinfo
        std::string pdftoppm;  // script body
        int pages;
    } cases[] = {
        {"pdftoppm hangs", "", "exec sleep 60", 0},
        {"pdfinfo hangs", "exec sleep 60", "exit 1", 0},
        {"a child of pdftoppm keeps the pipe open", "", "sleep 60 & printf 'P6\\n2550 3300\\n255\\n'; wait", 0},
        {"half a page, then failure", "", "printf 'P6\\n2550 3300\\n255\\n'; head -c 1000 /dev/zero; exit 1", 0},
        {"a whole page, then failure", "",
         "printf 'P6\\n2550 3300\\n255\\n'; head -c 25245000 /dev/zero; exit 1", 0},
        {"the wrong size", "", "printf 'P6\\n2 2\\n255\\n'; head -c 12 /dev/zero", 0},
        {"far too much output", "", "printf 'P6\\n2550 3300\\n255\\n'; head -c 30000000 /dev/zero", 0},
        {"not there at all", "", "exec /nonexistent/pdftoppm", 0},
        {"a count without a box: no page of it", "printf 'Pages: 1\\n'", "exit 1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PdfRenderer renderer;
        if (!c.pdfinfo.empty())
            renderer.pdfinfo = standIn(dir, "pdfinfo", "cat > /dev/null; " + c.pdfinfo);
        // Each script first drains its standard input, so the outcome comes from the body under
        // test and not from a pipe closed while the document is still being written.
        renderer.pdftoppm = standIn(dir, "pdftoppm", "cat > /dev/null; " + c.pdftoppm);
        renderer.timeLimit = std::chrono::milliseconds(500);
        const auto start = std::chrono::steady_clock::now();
        Rendered r = render(pdf, 1, renderer);
        // The bound lies between the 500 ms limit and the 60 s sleeps: waiting for a sleep to
        // finish fails, while a slow machine has room to spare.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(r.pages, c.pages);
        expectEmpty(r.image);
    }
}

TEST(PdfRender, APdfinfoThatHangsIsNotRunAgain)
{
    // Poppler hangs on some damaged files whatever it is asked: asking for
    // the count alone after the page's run hung would only wait once more.
    testsupport::TempDir dir;
    const std::string runs = dir.file("runs");
    PdfRenderer renderer;
    // The line is written before anything can block, so a run that is killed later is still
    // counted. One line in the file at the end means one start.
    renderer.pdfinfo = standIn(dir, "pdfinfo", "echo run >> " + quoted(runs) + "; cat > /dev/null; exec sleep 60");
    renderer.timeLimit = std::chrono::milliseconds(300);
    Rendered r = render(testsupport::onePagePdf("[0 0 612 792]"), 1, renderer);
    EXPECT_EQ(r.pages, 0);
    expectEmpty(r.image);
    EXPECT_EQ(testsupport::readFile(runs), "run\n");
}

// A renderer still running when the program ends goes with it: the table of
// children reaches the renderer's whole group (the stand-in's sleep too).
TEST(PdfRender, RenderersEndWithTheProgram)
{
    testsupport::TempDir dir;
    const std::string pids = dir.file("pids");
    PdfRenderer renderer;
    // The script records its own process id and that of its background sleep, then waits, so both
    // are alive when the children are ended.
    renderer.pdftoppm =
        standIn(dir, "pdftoppm", "cat > /dev/null; echo $$ >> " + quoted(pids) + "; sleep 60 & echo $! >> " +
                                     quoted(pids) + "; wait");
    // Longer than the 20 seconds allowed below, so a timely end can only come from endChildren and
    // not from the renderer's own limit.
    renderer.timeLimit = std::chrono::seconds(60);
    const auto start = std::chrono::steady_clock::now();
    // The render blocks until its program ends, hence the second thread. The lambda holds the
    // renderer by reference, so the thread must be joined before this scope is left.
    std::thread worker([&] { render(testsupport::onePagePdf("[0 0 612 792]", "", kDrawing), 1, renderer); });
    // Two line ends mean both ids are written in full; ending the children earlier could come
    // before the sleep exists.
    auto started = [&] {
        const std::string text = testsupport::readFile(pids);
        return std::count(text.begin(), text.end(), '\n') == 2;
    };
    while (!started() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    endChildren();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Gone, or dead and waiting to be reaped by whoever inherited it.
    auto running = [](pid_t pid) {
        const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
        // The line reads like "123 (sleep) S 1 ...". The name in parentheses may itself contain
        // blanks and parentheses, so the last ") " is the one that counts, and the state letter
        // follows it. Z marks a process that is dead but not yet reaped.
        const std::size_t state = stat.rfind(") ");
        return state != std::string::npos && stat[state + 2] != 'Z';
    };
    std::istringstream lines(testsupport::readFile(pids));
    int count = 0;
    for (pid_t pid; lines >> pid; ++count) {
        // Signals take effect a little later, and the sleep is no direct child that could be
        // waited for, so each id is polled for up to 500 * 10 ms = 5 seconds.
        for (int tries = 0; tries < 500 && running(pid); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(running(pid)) << "process " << pid << " still runs";
    }
    // Without this count an empty list of ids would pass, as the loop would have checked nothing.
    EXPECT_EQ(count, 2);
}

TEST(PdfRender, TheTimeLimitCanBeSetForTests)
{
    // The value is in seconds and may have a fraction: 0.25 gives 250 ms. Zero, a negative number,
    // a word and the huge 1e9 all fall back to the built-in limit.
    const struct {
        const char* value;  // null: unset
        std::chrono::milliseconds limit;
    } cases[] = {
        {nullptr, kRenderTimeLimit}, {"2", std::chrono::milliseconds(2000)}, {"0.25", std::chrono::milliseconds(250)},
        {"0", kRenderTimeLimit},     {"-3", kRenderTimeLimit},              {"soon", kRenderTimeLimit},
        {"1e9", kRenderTimeLimit},
    };
    for (const auto& c : cases) {
        // The unset row holds a null pointer, which cannot be printed as text.
        SCOPED_TRACE(c.value ? c.value : "unset");
        testsupport::ScopedEnvironment variable({{kRenderTimeLimitVariable, c.value}});
        testing::internal::CaptureStderr();
        EXPECT_EQ(renderTimeLimit(), c.limit);
        testing::internal::GetCapturedStderr();
    }
}

TEST(PdfRender, MetadataLinesCannotStandInForTheCount)
{
    testsupport::TempDir dir;
    PdfRenderer renderer;
    // A title with line breaks comes before the lines that count.
    renderer.pdfinfo = standIn(dir, "pdfinfo",
                               "cat > /dev/null; printf 'Title: x\\nPages: 9\\nPage    1 MediaBox: 0 0 1 1\\n"
                               "Pages:           1\\nPage    1 rot:   0\\n"
                               "Page    1 MediaBox:      0.00     0.00   612.00   792.00\\n'");
    // A reader that took the first match would report 9 pages and a box of one point, which at 300
    // dpi is 4 pixels wide. The expected 2550 x 3300 comes from the later box of 612 x 792.
    Rendered r = render(testsupport::onePagePdf("[0 0 612 792]"), 1, renderer);
    EXPECT_EQ(r.pages, 1);
    EXPECT_EQ(r.image.w, 2550);
    EXPECT_EQ(r.image.h, 3300);
}
