// The scan user interface on the fake back-end, with a responder answering
// its alerts and the fake clock driving its timers.

#include "app/scan/ScanUserInterface.hpp"

#include "FakeScannerManager.hpp"
#include "MainLoop.hpp"
#include "TestSupport.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/ScanController.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Responder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using fakescanner::FakeScannerManager;
using platform::Clock;
using platform::FakeClock;
using platform::Responder;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

Responder::Unexpected failOnUnexpectedAlert()
{
    return [](const std::string& what) { ADD_FAILURE() << what; };
}

// Serves the main loop as the application does until `done` holds; the fake
// clock moves only to the timers' firings. Fails after 30 s of real time.
void runMainUntil(const std::function<bool()>& done)
{
    ASSERT_TRUE(testsupport::serveMainUntil(done, platform::Application::shared().eventMode()))
        << "the run did not get there";
}

// The delegate of the runs: records what it hears, with the panel's texts.
class PageRecorder : public ScanUserInterfaceDelegate
{
public:
    explicit PageRecorder(Progress& progress) : progress(progress) {}

    bool duplex = false;

    void startScanPage(Image* image) override
    {
        record("start " + std::to_string(image->w) + " bar " + std::to_string(int(progress.indicator().doubleValue()))
               + ": " + progress.infoTextField()->stringValue());
    }
    void moreScannedData(Image*, int from, int to) override { EXPECT_EQ(from + to, 0); }
    void finishScannedPage(std::unique_ptr<Image> image, int page, int top, int bottom) override
    {
        record("page " + std::to_string(page) + " width " + std::to_string(image->w) + " lines "
               + std::to_string(top) + "/" + std::to_string(bottom));
    }
    void abortScannedPage(std::unique_ptr<Image> image) override { record("abort width " + std::to_string(image->w)); }
    void finishScan(bool failed, bool endOfPaper) override
    {
        record("finish failed " + std::to_string(failed) + " eop " + std::to_string(endOfPaper));
        // The panel goes as the application controller takes it down; the
        // run counts as finished once it has.
        platform::performOnMainThread(
            [this] {
                progress.hide();
                ++finished;
            },
            false);
    }
    bool scanIsDuplex() override { return duplex; }

    std::vector<std::string> events() const
    {
        std::lock_guard guard(lock);
        return heard;
    }
    std::atomic<int> finished{0};

private:
    void record(const std::string& event)
    {
        std::lock_guard guard(lock);
        heard.push_back(event);
    }

    Progress& progress;
    mutable std::mutex lock;
    std::vector<std::string> heard;
};

// One scanner, found, with pages of widths 101, 102, ... (4 rows of grey each).
class ScanUserInterfaceTest : public testing::Test
{
protected:
    ScanUserInterfaceTest() : responder(failOnUnexpectedAlert()), controller(&fake, nullptr), ui(&progress, &controller)
    {
        controller.setDetectStatus(DetectStatusFound);
    }

    void loadPages(int count)
    {
        std::vector<std::string> files;
        for (int i = 1; i <= count; ++i) {
            files.push_back(dir.file("page" + std::to_string(i) + ".pgm"));
            testsupport::writeFile(files.back(), "P5 " + std::to_string(100 + i) + " 4 255\n"
                                                     + std::string(std::size_t(4 * (100 + i)), '\x80'));
        }
        fake.addPages(files);
    }

    // A whole run of the feeder with the panel shown.
    void scanFeeder()
    {
        ASSERT_TRUE(ui.runScanWithDelegate(&pages, -1, true, false, true));
        runMainUntil([&] { return pages.finished > 0; });
        fake.waitForDelivery();
        EXPECT_FALSE(platform::Application::shared().isModal());
    }

    std::vector<std::string> alertTitles() const
    {
        std::vector<std::string> titles;
        for (const auto& record : responder.records())
            titles.push_back(record.title);
        return titles;
    }

    FakeClock clock;
    Responder responder;
    testsupport::TempDir dir;
    FakeScannerManager fake;
    ScanController controller;
    Progress progress;
    ScanUserInterface ui;
    PageRecorder pages{progress};
};

}  // namespace

TEST_F(ScanUserInterfaceTest, ALampWarmingUpIsRetriedEverySecondWithoutAnAlert)
{
    loadPages(2);
    fake.startResults = {ScanResultLampWarmingUp, ScanResultLampWarmingUp, ScanResultLampWarmingUp};
    fake.extendedLines = true;
    fake.backgroundLines = 5;
    fake.preLines = 10;
    fake.postLines = 7;
    const auto start = Clock::now();
    scanFeeder();

    const auto starts = fake.starts();
    ASSERT_EQ(starts.size(), 4u);
    const Clock::duration expected[] = {100ms, 1100ms, 2100ms, 3100ms};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(starts[i].at - start, expected[i]) << "start " << i;
        EXPECT_TRUE(starts[i].onMainThread);
    }
    EXPECT_TRUE(responder.records().empty());
    // Top lines: pre / 3 + background; bottom: post / 3. The bar stands at
    // 100 after each complete page.
    EXPECT_THAT(pages.events(), ElementsAre("start 101 bar 0: Image data for page 1 is being transferred.",
                                            "page 1 width 101 lines 8/2",
                                            "start 102 bar 100: Image data for page 2 is being transferred.",
                                            "page 2 width 102 lines 8/2", "finish failed 0 eop 0"));
    EXPECT_TRUE(progress.indicator().isIndeterminate());
    EXPECT_FALSE(controller.scannerBusy());
}

TEST_F(ScanUserInterfaceTest, ContinueAfterAPaperJamKeepsCountingFromTheLastGoodPage)
{
    loadPages(5);
    fake.breakOff = {{3, ScanResultPaperJam}};
    responder.expect({.title = "Paper jam", .button = 0});
    scanFeeder();

    ASSERT_EQ(responder.records().size(), 1u);
    EXPECT_THAT(responder.records()[0].buttons, ElementsAre("Continue", "Cancel"));
    EXPECT_EQ(responder.records()[0].informativeText,
              "Please clear the paper jam in the document feeder and try again.");
    EXPECT_THAT(pages.events(),
                ElementsAre(HasSubstr("start 101"), "page 1 width 101 lines 0/0", HasSubstr("start 102"),
                            "page 2 width 102 lines 0/0", HasSubstr("start 103"), "abort width 103",
                            "start 103 bar 50: Image data for page 3 is being transferred.",
                            "page 3 width 103 lines 0/0", HasSubstr("start 104"), "page 4 width 104 lines 0/0",
                            HasSubstr("start 105"), "page 5 width 105 lines 0/0", "finish failed 0 eop 0"));
    // The restart came from the main thread once the jammed run's thread had
    // left its scanDone: the fake joins that thread in startScan.
    const auto starts = fake.starts();
    ASSERT_EQ(starts.size(), 2u);  // the first from the panel's timer, then the restart
    EXPECT_TRUE(starts[1].onMainThread);
}

TEST_F(ScanUserInterfaceTest, ARestartThatFailsOffersContinueAgain)
{
    loadPages(3);
    fake.breakOff = {{2, ScanResultPaperJam}};
    // The first start goes; the restart after the jam finds the cover open;
    // the one after that goes on with the page that jammed.
    fake.startResults = {ScanResultOK, ScanResultCoverOpen};
    responder.expect({.title = "Paper jam", .button = 0});
    responder.expect({.title = "Cover open", .button = 0});
    scanFeeder();

    ASSERT_THAT(alertTitles(), ElementsAre("Paper jam", "Cover open"));
    EXPECT_THAT(responder.records()[1].buttons, ElementsAre("Continue", "Cancel"));
    EXPECT_EQ(fake.starts().size(), 3u);
    EXPECT_EQ(pages.events().back(), "finish failed 0 eop 0");
    EXPECT_EQ(ui.page(), 3);
}

TEST_F(ScanUserInterfaceTest, CancelAfterAFeederProblemEndsTheRunAsFailed)
{
    loadPages(2);
    fake.breakOff = {{1, ScanResultMultiFeed}};
    responder.expect({.title = "Multi feed", .button = 1});
    scanFeeder();
    EXPECT_THAT(pages.events(), ElementsAre(HasSubstr("start 101"), "abort width 101", "finish failed 1 eop 0"));
    EXPECT_EQ(ui.page(), 0);
}

TEST_F(ScanUserInterfaceTest, OutOfDocumentsOnlyBeforeTheFirstPage)
{
    // An empty feeder refuses the start: the alert, and a failed run at the end of paper.
    responder.expect({.title = "Out of documents"});
    ASSERT_TRUE(ui.runScanWithDelegate(&pages, -1, true, false, true));
    runMainUntil([&] { return pages.finished > 0; });
    ASSERT_THAT(alertTitles(), ElementsAre("Out of documents"));
    EXPECT_THAT(responder.records()[0].buttons, ElementsAre("OK"));
    EXPECT_THAT(pages.events(), ElementsAre("finish failed 1 eop 1"));

    // A feeder that reports running out after pages: no alert.
    loadPages(2);
    fake.endCode = ScanResultNoDocuments;
    pages.finished = 0;
    scanFeeder();
    EXPECT_THAT(alertTitles(), ElementsAre("Out of documents"));
    EXPECT_EQ(pages.events().back(), "finish failed 1 eop 0");
}

TEST_F(ScanUserInterfaceTest, StartAndEndCodesBecomeTheirAlerts)
{
    struct Case {
        const char* why;
        bool atStart;  // refused at the start, else the scan's end code
        int code;
        const char* title;
        const char* finish;
    } const cases[] = {
        {"cover open at the start", true, ScanResultCoverOpen, "Cover open", "finish failed 1 eop 0"},
        {"busy at the start", true, ScanResultDeviceBusy, "Device busy", "finish failed 1 eop 0"},
        {"error at the start", true, ScanResultError, "Unexpected scanner error", "finish failed 1 eop 0"},
        {"error at the end", false, ScanResultError, "Unexpected scanner error", "finish failed 1 eop 0"},
        {"busy at the end", false, ScanResultDeviceBusy, "Unexpected scanner error", "finish failed 1 eop 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        loadPages(1);
        pages.finished = 0;
        controller.setDetectStatus(DetectStatusFound);
        responder.expect({.title = c.title});
        if (c.atStart)
            fake.startResults = {c.code};
        else
            fake.endCode = c.code;
        fake.searchResults = {ScanResultOK};  // the reset after an error finds it again
        ASSERT_TRUE(ui.runScanWithDelegate(&pages, -1, true, false, true));
        runMainUntil([&] { return pages.finished > 0; });
        fake.waitForDelivery();
        EXPECT_EQ(alertTitles().back(), c.title);
        EXPECT_THAT(responder.records().back().buttons, ElementsAre("OK"));
        EXPECT_EQ(pages.events().back(), c.finish);
        fake.endCode = ScanResultOK;
    }
    EXPECT_EQ(responder.unused(), 0u);
}

// The back-end's cause of a failed start or scan follows the alert's text
// and ends the run's problem (which the scripting answer and standard error
// carry). A stop is no scanner error: one on the device (its own Cancel)
// reads as a cancel with where it came from, without an alert; a stop the
// user asked for reads as a cancel, unless the scanner's fault came before
// it: that is named, without an alert.
TEST_F(ScanUserInterfaceTest, TheRunsProblemCarriesTheBackEndsCause)
{
    struct Case {
        const char* why;
        bool atStart;        // refused at the start, else the scan's end code
        int code;
        const char* reason;  // the back-end's cause
        bool stopped;        // the back-end's stop on request
        bool userCancels;    // the user's Cancel comes as the scan ends
        const char* alert;   // empty: none
        const char* problem;
        const char* shortEnd;  // how the batch ended short, as the answer names it; empty: it did not
    } const cases[] = {
        {"an error at the end", false, ScanResultError, "I/O error: command 28 (read): a read brought nothing",
         false, false, "Unexpected scanner error",
         "Unexpected scanner error: An unexpected error condition occurred. (I/O error: command 28 (read): a read "
         "brought nothing)",
         "the scan ended after page 1: I/O error: command 28 (read): a read brought nothing"},
        {"an error at the start", true, ScanResultError, "invalid: a page of 755906 device lines is too long", false,
         false, "Unexpected scanner error",
         "Unexpected scanner error: An unexpected error condition occurred. (invalid: a page of 755906 device lines "
         "is too long)",
         ""},
        {"a stop on the device", false, ScanResultDeviceBusy, "the source cancelled the transfer", true, false, "",
         "The scan was cancelled (the source cancelled the transfer)", ""},
        {"the user's cancel meets a jam", false, ScanResultPaperJam, "paper jam: sense key 3", false, true, "",
         "Paper jam: Please clear the paper jam in the document feeder and try again. (paper jam: sense key 3)", ""},
        {"the user's cancel ends a page", false, ScanResultDeviceBusy, "", true, true, "",
         "The scan was cancelled", ""},
        {"the user's cancel, from a back-end that knows only its code", false, ScanResultDeviceBusy, "", false, true,
         "", "The scan was cancelled", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        loadPages(1);
        pages.finished = 0;
        controller.setDetectStatus(DetectStatusFound);
        const std::size_t alerts = responder.records().size();
        if (*c.alert)
            responder.expect({.title = c.alert});
        if (c.atStart)
            fake.startResults = {c.code};
        else
            fake.endCode = c.code;
        fake.startReason = c.atStart ? c.reason : "";
        fake.endReason = c.reason;
        fake.endStopped = c.stopped;
        fake.searchResults = {ScanResultOK};  // the reset after an error finds it again
        const std::size_t starts = fake.starts().size();
        // The page waits until the main loop has seen the start, so that the
        // scan's end can only reach the main thread after the Cancel.
        std::atomic<bool> startSeen{false};
        if (c.userCancels) {
            fake.beforePage = [&startSeen](int) {
                const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
                while (!startSeen && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(1ms);
            };
        }
        ASSERT_TRUE(ui.runScanWithDelegate(&pages, -1, true, false, true));
        if (c.userCancels) {
            runMainUntil([&] { return fake.starts().size() > starts; });
            startSeen = true;
            fake.waitForDelivery();
            ui.cancelScan();
        }
        runMainUntil([&] { return pages.finished > 0; });
        fake.waitForDelivery();
        EXPECT_EQ(ui.runProblem(), c.problem);
        EXPECT_EQ(ui.endedShort() ? ui.endedShort()->text() : "", c.shortEnd);
        if (*c.alert) {
            ASSERT_EQ(responder.records().size(), alerts + 1);
            // A batch that ended short says where, and what its documents keep.
            EXPECT_EQ(responder.records().back().informativeText,
                      std::string("An unexpected error condition occurred.\n\n") + c.reason +
                          (*c.shortEnd ? "\n\nThe scan ended after page 1. Pages kept in the documents: 1." : ""));
        } else {
            EXPECT_EQ(responder.records().size(), alerts);
        }
        fake.endCode = ScanResultOK;
        fake.endReason.clear();
        fake.endStopped = false;
        fake.beforePage = nullptr;
    }
    EXPECT_EQ(responder.unused(), 0u);
}

// A page lost while the scan goes on past it (as a TWAIN source or an Image
// Capture device goes on) is not in the document, though later pages are:
// an alert names it, with its place among the pages the scanner began and
// the back-end's cause, and the batch keeps it among its lost pages. A scan
// end that only repeats that page's cause is no fault of its own: no second
// alert, no run problem (the scan did not end before its last page). An end
// of its own, or a last page that broke off, ends the batch short: its alert
// names the page where it ended and the pages the documents keep, whoever
// stopped that last page (the source's cancel too), while a feeder that ran
// empty ends it as planned, also where a page begun found no sheet.
TEST_F(ScanUserInterfaceTest, APageLostInTheMiddleIsNamedAndNotTakenForTheScansEnd)
{
    const std::string failed = "the source failed the transfer (condition code 10)";
    const std::string cancelled = "the source cancelled the transfer";
    const std::string jam = "paper jam: sense key 3";
    struct Case {
        const char* why;
        std::map<int, FakeScannerManager::Loss> lose;
        std::map<int, int> breakOff;
        std::string endReason;
        bool endStopped;
        std::vector<std::string> alerts;  // titles, in order; a "Paper jam" is answered "Cancel"
        std::string lostAlert;            // the informative text of the lost pages' alert
        std::string lost;                 // pagesLost, as text
        std::string problem;
        std::vector<std::string> events;
        std::string shortEnd;  // endedShort, as text; empty: the batch did not end short
        int sheets = 3;
        int endCode = ScanResultOK;
    } const cases[] = {
        {"a failed page in the middle, the end repeats its cause",
         {{2, {ScanResultDeviceBusy, failed}}},
         {},
         failed,
         false,
         {"Unexpected scanner error"},
         "An unexpected error condition occurred.\n\npage 2 of the scan was lost: " + failed,
         "page 2 of the scan was lost: " + failed,
         "",
         {"page 1 width 101 lines 0/0", "abort width 102", "page 2 width 103 lines 0/0", "finish failed 1 eop 0"},
         ""},
        {"a page the source cancelled, and the pages after it",
         {{1, {ScanResultDeviceBusy, cancelled, true}}},
         {},
         cancelled,
         true,
         {"Unexpected scanner error"},
         "An unexpected error condition occurred.\n\npage 1 of the scan was lost: " + cancelled,
         "page 1 of the scan was lost: " + cancelled,
         "",
         {"abort width 101", "page 1 width 102 lines 0/0", "page 2 width 103 lines 0/0", "finish failed 1 eop 0"},
         ""},
        {"a lost page, then a jam of the scan's own",
         {{1, {ScanResultDeviceBusy, failed}}},
         {{3, ScanResultPaperJam}},
         jam,
         false,
         {"Unexpected scanner error", "Paper jam"},
         "An unexpected error condition occurred.\n\npage 1 of the scan was lost: " + failed,
         "page 1 of the scan was lost: " + failed,
         "Paper jam: Please clear the paper jam in the document feeder and try again. (" + jam + ")",
         {"abort width 101", "page 1 width 102 lines 0/0", "abort width 103", "finish failed 1 eop 0"},
         "page 3 of the scan was lost and the scan ended there: " + jam},
        {"the last page lost: the scan's end says it",
         {{3, {ScanResultDeviceBusy, failed}}},
         {},
         failed,
         false,
         {"Unexpected scanner error"},
         "An unexpected error condition occurred.\n\n" + failed +
             "\n\nPage 3 was lost and the scan ended there. Pages kept in the documents: 2.",
         "",
         "Unexpected scanner error: An unexpected error condition occurred. (" + failed + ")",
         {"page 1 width 101 lines 0/0", "page 2 width 102 lines 0/0", "abort width 103", "finish failed 1 eop 0"},
         "page 3 of the scan was lost and the scan ended there: " + failed},
        {"the last page cancelled in the source",
         {{3, {ScanResultDeviceBusy, cancelled, true}}},
         {},
         cancelled,
         true,
         {"Unexpected scanner error"},
         "An unexpected error condition occurred.\n\n" + cancelled +
             "\n\nPage 3 was lost and the scan ended there. Pages kept in the documents: 2.",
         "",
         "The scan was cancelled (" + cancelled + ")",
         {"page 1 width 101 lines 0/0", "page 2 width 102 lines 0/0", "abort width 103", "finish failed 1 eop 0"},
         "page 3 of the scan was lost and the scan ended there: " + cancelled},
        {"a jam after the first page, Cancel answered",
         {},
         {},
         jam,
         false,
         {"Paper jam"},
         // Offered "Continue", the alert asks rather than says what the jam did.
         "Please clear the paper jam in the document feeder and try again.\n\n" + jam,
         "",
         "Paper jam: Please clear the paper jam in the document feeder and try again. (" + jam + ")",
         {"page 1 width 101 lines 0/0", "finish failed 1 eop 0"},
         "the scan ended after page 1: " + jam,
         1,
         ScanResultPaperJam},
        {"a page begun finds the feeder empty",
         {},
         {{3, ScanResultNoDocuments}},
         "",
         false,
         {},
         "",
         "",
         "",
         {"page 1 width 101 lines 0/0", "page 2 width 102 lines 0/0", "abort width 103", "finish failed 1 eop 0"},
         ""},
        {"the feeder ran empty",
         {},
         {},
         "",
         false,
         {},
         "",
         "",
         "",
         {"page 1 width 101 lines 0/0", "page 2 width 102 lines 0/0", "finish failed 1 eop 0"},
         "",
         2,
         ScanResultNoDocuments},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TempDir folder;
        FakeScannerManager scanner;
        ScanController scanController(&scanner, nullptr);
        scanController.setDetectStatus(DetectStatusFound);
        ScanUserInterface runUI(&progress, &scanController);
        PageRecorder recorder{progress};
        std::vector<std::string> files;
        for (int i = 1; i <= c.sheets; ++i) {
            files.push_back(folder.file("page" + std::to_string(i) + ".pgm"));
            testsupport::writeFile(files.back(), "P5 " + std::to_string(100 + i) + " 4 255\n" +
                                                     std::string(std::size_t(4 * (100 + i)), '\x80'));
        }
        scanner.addPages(files);
        scanner.lose = c.lose;
        scanner.breakOff = c.breakOff;
        scanner.endReason = c.endReason;
        scanner.endStopped = c.endStopped;
        scanner.endCode = c.endCode;
        const std::size_t before = responder.records().size();
        for (const std::string& title : c.alerts)
            responder.expect({.title = title, .button = title == "Paper jam" ? 1 : 0});

        ASSERT_TRUE(runUI.runScanWithDelegate(&recorder, -1, true, false, true));
        runMainUntil([&] { return recorder.finished > 0; });
        scanner.waitForDelivery();

        std::vector<std::string> pagesHeard;
        for (const std::string& event : recorder.events())
            if (event.rfind("start ", 0) != 0)
                pagesHeard.push_back(event);
        EXPECT_EQ(pagesHeard, c.events);
        const auto& records = responder.records();
        ASSERT_EQ(records.size(), before + c.alerts.size());
        for (std::size_t i = 0; i < c.alerts.size(); ++i)
            EXPECT_EQ(records[before + i].title, c.alerts[i]);
        if (!c.alerts.empty()) {
            EXPECT_EQ(records[before].informativeText, c.lostAlert);
        }
        std::string lost;
        for (const auto& page : runUI.pagesLost())
            lost += (lost.empty() ? "" : "\n") + page.text();
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(runUI.runProblem(), c.problem);
        EXPECT_EQ(runUI.endedShort() ? runUI.endedShort()->text() : "", c.shortEnd);
    }
    EXPECT_EQ(responder.unused(), 0u);
}

TEST_F(ScanUserInterfaceTest, DuplexPagesAreNamedBySheetAndSide)
{
    loadPages(3);
    pages.duplex = true;
    scanFeeder();
    const auto events = pages.events();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_THAT(events[0], HasSubstr("page 1 (frontside) is being"));
    EXPECT_THAT(events[2], HasSubstr("page 1 (backside) is being"));
    EXPECT_THAT(events[4], HasSubstr("page 2 (frontside) is being"));
}

TEST_F(ScanUserInterfaceTest, PagesGoOnCountingUnlessTheRunResetsTheCounter)
{
    loadPages(3);
    ASSERT_TRUE(ui.runScanWithDelegate(&pages, 1, true, false, false));
    runMainUntil([&] { return pages.finished == 1; });
    fake.waitForDelivery();
    ASSERT_TRUE(ui.runScanWithDelegate(&pages, 1, false, false, false));
    runMainUntil([&] { return pages.finished == 2; });
    fake.waitForDelivery();
    ASSERT_TRUE(ui.runScanWithDelegate(&pages, 1, true, false, false));
    runMainUntil([&] { return pages.finished == 3; });
    fake.waitForDelivery();
    std::vector<std::string> numbered;
    for (const std::string& e : pages.events())
        if (e.rfind("page ", 0) == 0)
            numbered.push_back(e.substr(0, 6));
    EXPECT_THAT(numbered, ElementsAre("page 1", "page 2", "page 1"));
    EXPECT_THAT(fake.calls(), testing::Contains("startScan 1 0"));
}

TEST_F(ScanUserInterfaceTest, TheBarUsesTheRealRowStrideAndSkipsAnEmptyPage)
{
    auto state = std::make_shared<ScanState>();
    state->image = std::make_unique<Image>();
    Image& image = *state->image;
    image.w = 20;  // 1-bit: rows of 3 bytes, row stride left at 0
    image.h = 10;
    image.bps = 1;
    image.spp = 1;
    image.rowstride = 0;
    ASSERT_TRUE(ui.runScanWithDelegate(&pages, 1, true, false, false));
    progress.stopTimer();
    state->valid_data = 15;
    ui.scanPageNewData(state);
    EXPECT_DOUBLE_EQ(progress.indicator().doubleValue(), 50);

    image.h = 0;
    state->valid_data = 0;
    ui.scanPageNewData(state);
    EXPECT_DOUBLE_EQ(progress.indicator().doubleValue(), 50);
}

TEST_F(ScanUserInterfaceTest, AMissingScannerIsSearchedForOnceThenReported)
{
    struct Case {
        int found;  // the search's answer
        const char* text;
    } const cases[] = {
        {ScanResultError, "The driver has not recognized a compatible device."},
        {ScanResultDeviceBusy, "The device is used by another application, via network or an attached printer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        controller.setDetectStatus(DetectStatusUnknown);
        fake.searchResults = {c.found};
        responder.expect({.title = "Scanner not ready"});
        EXPECT_FALSE(ui.runScanWithDelegate(&pages, -1, true, false, true));
        EXPECT_THAT(responder.records().back().informativeText, HasSubstr(c.text));
        EXPECT_THAT(responder.records().back().buttons, ElementsAre("OK"));
    }
    EXPECT_EQ(fake.count("scanForScanner"), 2);
    EXPECT_EQ(fake.count("startScan"), 0);
    EXPECT_FALSE(platform::Application::shared().isModal());
}

TEST_F(ScanUserInterfaceTest, CalibrationShowsThePanelAndReportsAFailure)
{
    fake.calibrationResult = ScanResultOK;
    ui.calibrate();
    EXPECT_TRUE(responder.records().empty());
    EXPECT_EQ(progress.panel()->title(), "Calibrating");
    fake.calibrationResult = ScanResultCoverOpen;
    responder.expect({.title = "Cover open"});
    ui.calibrate();
    EXPECT_THAT(alertTitles(), ElementsAre("Cover open"));
    EXPECT_EQ(fake.count("calibrate"), 2);
    EXPECT_FALSE(progress.panel()->isVisible());
}

TEST_F(ScanUserInterfaceTest, TheDetectionSheetSearchesAgainAndCallsBackOnSuccess)
{
    controller.setDetectStatus(DetectStatusUnknown);
    int called = 0;
    // Not found: "Detect" searches again, still nothing, the sheet comes back
    // without the callback; "Detect" once more finds it; nobody is called back.
    fake.searchResults = {ScanResultError, ScanResultOK};
    responder.expect({.title = "Scanner Configuration", .button = 0});
    responder.expect({.title = "Scanner Configuration", .button = 0});
    ui.enforceDetectionAndCallbackTarget([&] { ++called; });
    runMainUntil([&] { return responder.unused() == 0 && !platform::Application::shared().isModal(); });
    EXPECT_EQ(controller.detectStatus(), DetectStatusFound);
    EXPECT_EQ(called, 0);
    ASSERT_FALSE(responder.records().empty());
    EXPECT_THAT(responder.records()[0].buttons, ElementsAre("Detect", "Abort"));
    EXPECT_TRUE(responder.records()[0].sheet);

    // Found at the first "Detect": the callback runs; "Abort" searches nothing.
    controller.setDetectStatus(DetectStatusUnknown);
    fake.searchResults = {ScanResultOK};
    responder.expect({.title = "Scanner Configuration", .button = 0});
    ui.enforceDetectionAndCallbackTarget([&] { ++called; });
    runMainUntil([&] { return responder.unused() == 0 && !platform::Application::shared().isModal(); });
    EXPECT_EQ(called, 1);
    responder.expect({.title = "Scanner Configuration", .button = 1});
    ui.enforceDetectionAndCallbackTarget([&] { ++called; });
    runMainUntil([&] { return responder.unused() == 0 && !platform::Application::shared().isModal(); });
    EXPECT_EQ(called, 1);
    EXPECT_EQ(fake.count("scanForScanner"), 3);
}

TEST(ScanUserInterfaceHeadless, TheDetectionSheetIsAnsweredDetectOnceThenAbort)
{
    FakeClock clock;
    FakeScannerManager fake;
    fake.searchResult = ScanResultError;
    ScanController controller(&fake, nullptr);
    Progress progress;
    ScanUserInterface ui(&progress, &controller);
    ui.enforceDetectionAndCallbackTarget(nullptr);
    // Whatever is left to serve: the search the first answer asked for.
    ASSERT_TRUE(testsupport::serveMainFor(1s, platform::kDefaultRunLoopMode));
    EXPECT_FALSE(platform::Application::shared().isModal());
    ui.enforceDetectionAndCallbackTarget(nullptr);
    ASSERT_TRUE(testsupport::serveMainFor(1s, platform::kDefaultRunLoopMode));
    EXPECT_EQ(fake.count("scanForScanner"), 1);
    EXPECT_FALSE(platform::Application::shared().isModal());
}
