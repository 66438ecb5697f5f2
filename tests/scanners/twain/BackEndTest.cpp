// The TWAIN back-end scanning TestSource: selection, detection, the page
// events of memory transfers, and the scan's start and end.

#include "scanners/twain/ScannerManagerTWAIN.hpp"

#include "image/ImageCodec.hpp"
#include "image/PNMCodec.hpp"
#include "platform/ui/Responder.hpp"
#include "platform/ui/TableView.hpp"
#include "platform/ui/Window.hpp"

#include "TwainTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using testing::ElementsAre;
using twaintest::PageSpec;
using twaintest::TestSourceSetup;

// The page events of one scan; each finished page written to a PNM file.
class PageEventsToFiles : public ScanEventDelegate
{
public:
    explicit PageEventsToFiles(std::string folder) : folder(std::move(folder))
    {
        ImageCodec::registerCodec("pnm", &pnm_loader());
    }

    struct Page {
        int startHeight = 0;
        int height = 0;
        int result = -1;
        std::string reason;
        bool stopped = false;
        std::vector<std::uint32_t> validData;  // of every new-data event
        std::string file;
    };
    std::vector<Page> pages;
    std::optional<int> scanResult;
    std::string scanReason;
    bool scanStopped = false;
    // Called at every new-data event, when set.
    std::function<void()> onNewData;

    void scanPageStarted(const std::shared_ptr<ScanState>& state) override
    {
        EXPECT_EQ(state->valid_data, 0u);
        pages.emplace_back().startHeight = state->image->h;
    }
    void scanPageNewData(const std::shared_ptr<ScanState>& state) override
    {
        pages.back().validData.push_back(state->valid_data);
        if (onNewData)
            onNewData();
    }
    void scanPageDone(const std::shared_ptr<ScanState>& state) override
    {
        Page& page = pages.back();
        page.height = state->image->h;
        page.result = state->cancelled;
        page.reason = state->reason;
        page.stopped = state->stopped;
        page.file = folder + "/scanned-" + std::to_string(pages.size()) + ".pnm";
        if (state->image->h > 0) {
            EXPECT_TRUE(ImageCodec::Write(page.file, *state->image));
        }
    }
    void scanDone(const std::shared_ptr<ScanState>& state) override
    {
        EXPECT_EQ(state->image, nullptr);
        EXPECT_FALSE(scanResult) << "a second scanDone";
        scanResult = state->cancelled;
        scanReason = state->reason;
        scanStopped = state->stopped;
    }
    bool waitForEnd() { return twaintest::runMainLoopUntil([this] { return scanResult.has_value(); }); }

private:
    std::string folder;
};

// A back-end on TestSource, detected.
struct Scanning {
    Scanning(const std::vector<PageSpec>& pages, const std::string& quirks,
             const std::vector<std::string>& names = {})
        : setup(pages, quirks, names), events(setup.scratch())
    {
        backend.initScanner();
    }
    // Scans without the source's dialog and waits for the end.
    void scan(bool showUI = false)
    {
        events.scanResult.reset();
        ASSERT_EQ(backend.startScan(&events, -1, showUI), ScanResultOK);
        ASSERT_TRUE(events.waitForEnd());
    }

    TestSourceSetup setup;
    PageEventsToFiles events;
    ScannerManagerTWAIN backend;
};

TEST(TwainBackEnd, NeverOffersTheBridgeOrTheExcludedSource)
{
    std::vector<platform::DialogRecord> dialogs;
    {
        platform::Responder responder([](const std::string& what) { ADD_FAILURE() << "a dialog: " << what; });
        Scanning only({}, "", {"Ondrel Bridge", "Avision Scanner"});
        EXPECT_EQ(only.backend.scanForScanner(), ScanResultError);
        EXPECT_EQ(only.backend.getDeviceModel(), nullptr);
        EXPECT_STREQ(only.backend.getInfo(), "");
        dialogs = responder.records();
    }
    EXPECT_TRUE(dialogs.empty());

    // Beside another source the bridge is listed by the manager's dialog, but
    // choosing it gives no scanner.
    platform::Responder responder([](const std::string& what) { ADD_FAILURE() << "a dialog: " << what; });
    auto pick = [](int row) {
        return [row](platform::Window& window) {
            for (const auto& view : window.contentView()->subviews()) {
                if (auto* table = dynamic_cast<platform::TableView*>(view.get()))
                    table->clickRow(row);
            }
        };
    };
    responder.expect({.title = "Select Source", .act = pick(0)});
    {
        Scanning bridge({}, "", {"Ondrel Bridge", "TestSource"});
        EXPECT_EQ(bridge.backend.scanForScanner(), ScanResultError);
    }
    responder.expect({.title = "Select Source", .act = pick(1)});
    Scanning chosen({}, "", {"Ondrel Bridge", "TestSource"});
    EXPECT_EQ(chosen.backend.scanForScanner(), ScanResultOK);
    EXPECT_STREQ(chosen.backend.getDeviceModel(), "TestSource");
    EXPECT_EQ(responder.unused(), 0u);
}

TEST(TwainBackEnd, DetectionOpensTheSourceAndReadsItsOptions)
{
    Scanning scanning({}, "xresolution=range,feeder,duplex=1");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    EXPECT_STREQ(scanning.backend.getDeviceVendor(), "Ondrel Tests");
    EXPECT_STREQ(scanning.backend.getInfo(),
                 "Vendor: Ondrel Tests\nModel: TestSource\nSeries: Test Sources\nVersion: 1.0 test");
    EXPECT_STREQ(scanning.backend.getMessage(), "");
    EXPECT_FALSE(scanning.backend.mustUseUI());
    ASSERT_NE(scanning.backend.getResolution(), nullptr);
    EXPECT_EQ(scanning.backend.getResolution()->GetVal(), 300);
    EXPECT_EQ(scanning.backend.getSource()->numberChoices(), 3);
    EXPECT_EQ(scanning.backend.getGamma(), nullptr);
    // The probe switched the feeder and duplex on.
    EXPECT_THAT(scanning.setup.logLines("set 0x1002"), testing::Contains("set 0x1002 1"));
    EXPECT_EQ(scanning.backend.scanForScanner(), ScanResultOK);  // already open
}

TEST(TwainBackEnd, FeederStateFromTheSource)
{
    const struct {
        const char* quirks;
        int media;
    } cases[] = {{"feeder,feederloaded=1", MediaStatusLoaded},
                 {"feeder,feederloaded=0", MediaStatusEmpty},
                 {"feeder,feederloaded=5", MediaStatusUnknown},
                 {"", MediaStatusEmpty}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quirks);
        Scanning scanning({}, c.quirks);
        ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
        EXPECT_EQ(scanning.backend.checkMedia(), c.media);
    }
}

TEST(TwainBackEnd, APageOfAnnouncedLengthIsCutToTheRowsReceived)
{
    Scanning scanning({{"P5", 64, 100}}, "");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.scan();
    ASSERT_EQ(scanning.events.pages.size(), 1u);
    const PageEventsToFiles::Page& page = scanning.events.pages[0];
    EXPECT_EQ(page.startHeight, 101);
    EXPECT_EQ(page.height, 100);
    EXPECT_EQ(page.result, ScanResultOK);
    EXPECT_EQ(page.validData.back(), 6400u);
    EXPECT_EQ(twaintest::differingPixels(scanning.setup.page(1), page.file), 0);
    EXPECT_EQ(scanning.events.scanResult, ScanResultOK);
    EXPECT_THAT(scanning.setup.logLines("set 0x0103"), ElementsAre("set 0x0103 2"));
    EXPECT_EQ(scanning.setup.log().back(), "disable");
}

TEST(TwainBackEnd, PaddedRowsAreCompactedChunkByChunk)
{
    // 100-byte rows sent as 104 bytes; chunks of 7 padded rows.
    Scanning scanning({{"P5", 100, 30}, {"P6", 20, 9, 16}}, "pad=4");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.scan();
    ASSERT_EQ(scanning.events.pages.size(), 2u);
    const PageEventsToFiles::Page& page = scanning.events.pages[0];
    for (std::size_t i = 0; i < page.validData.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page.validData[i] % 100, 0u);
        if (i > 0) {
            EXPECT_GT(page.validData[i], page.validData[i - 1]);
        }
    }
    EXPECT_EQ(page.validData.back(), 3000u);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(twaintest::differingPixels(scanning.setup.page(n), scanning.events.pages[std::size_t(n - 1)].file), 0);
    }
}

TEST(TwainBackEnd, APageOfUnknownLengthIsReadWhole)
{
    Scanning scanning({{"P5", 40, 57}, {"P4", 33, 20}}, "unknown-length");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.scan();
    ASSERT_EQ(scanning.events.pages.size(), 2u);
    EXPECT_EQ(scanning.events.pages[0].height, 57);
    EXPECT_EQ(scanning.events.pages[1].height, 20);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(scanning.events.pages[std::size_t(n - 1)].result, ScanResultOK);
        EXPECT_EQ(twaintest::differingPixels(scanning.setup.page(n), scanning.events.pages[std::size_t(n - 1)].file), 0);
    }
}

// A source that claims a whole buffer more than it wrote: what it wrote is
// the page, the buffer's end is as far as the count goes.
TEST(TwainBackEnd, BytesWrittenNeverCountsBeyondTheBufferOffered)
{
    Scanning scanning({{"P5", 40, 30}}, "overcount");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.scan();
    ASSERT_EQ(scanning.events.pages.size(), 1u);
    const PageEventsToFiles::Page& page = scanning.events.pages[0];
    EXPECT_EQ(page.result, ScanResultOK);
    EXPECT_EQ(page.height, 30);
    EXPECT_EQ(page.validData.back(), 30u * 40u);
    EXPECT_EQ(twaintest::differingPixels(scanning.setup.page(1), page.file), 0);
}

TEST(TwainBackEnd, VanillaPagesAreInvertedAndTheFlavourCarriesOver)
{
    // The second page answers a flavour that is neither: still inverted.
    Scanning scanning({{"P4", 30, 10}, {"P5", 16, 8}}, "vanilla");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.scan();
    ASSERT_EQ(scanning.events.pages.size(), 2u);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(twaintest::differingPixels(scanning.setup.page(n), scanning.events.pages[std::size_t(n - 1)].file), 0);
    }
}

TEST(TwainBackEnd, AnEmptyChunkSendsNoNewData)
{
    Scanning scanning({{"P5", 10, 5}}, "empty-chunk");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.scan();
    ASSERT_EQ(scanning.events.pages.size(), 1u);
    EXPECT_THAT(scanning.events.pages[0].validData, ElementsAre(50u));
}

// The page and the scan carry why: a Cancel in the source's own dialog is a
// stop on request, a failed transfer the source's fault.
TEST(TwainBackEnd, ACancelledOrFailedTransferEndsThePageAndTheBatchWith6)
{
    const struct {
        const char* quirks;
        const char* reason;
        bool stopped;
    } cases[] = {
        {"cancel@1", "the source cancelled the transfer", true},
        {"failure@1", "the source failed the transfer (condition code 10)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quirks);
        Scanning scanning({{"P5", 50, 40}, {"P5", 10, 10}}, c.quirks);
        ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
        scanning.scan();
        ASSERT_EQ(scanning.events.pages.size(), 2u);
        EXPECT_EQ(scanning.events.pages[0].result, 6);
        EXPECT_EQ(scanning.events.pages[0].height, 7);  // the first chunk's rows
        EXPECT_EQ(scanning.events.pages[0].reason, c.reason);
        EXPECT_EQ(scanning.events.pages[0].stopped, c.stopped);
        EXPECT_EQ(scanning.events.pages[1].result, ScanResultOK);
        EXPECT_EQ(scanning.events.scanResult, 6);
        EXPECT_EQ(scanning.events.scanReason, c.reason);
        EXPECT_EQ(scanning.events.scanStopped, c.stopped);
    }
}

// Pages lost on the way, each with its cause, while the batch goes on with
// the source's next page: the last page failing or cancelled by the source
// after its first chunk of 7 rows, a page announcing more pixels than can be
// held (never transferred: the source skips it), a page the source ends at
// its first chunk without a row. The pages kept are the source's, pixel for
// pixel; the scan ends with the first lost page's code and cause, and the
// source is disabled.
TEST(TwainBackEnd, ALostPageIsSaidWithItsCauseAndTheBatchGoesOn)
{
    const struct {
        const char* quirks;
        int lost;          // the page lost, from 1
        int lostRows;      // the rows it kept
        const char* reason;
        bool stopped;      // a stop on request, not a fault
    } cases[] = {
        {"failure@5", 5, 7, "the source failed the transfer (condition code 10)", false},
        {"cancel@5", 5, 7, "the source cancelled the transfer", true},
        {"huge@2", 2, 0, "a page of 100000 x 100000 pixels cannot be held", false},
        {"norows@3", 3, 0, "the source ended the page without sending any rows", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quirks);
        Scanning scanning({{"P5", 50, 40}, {"P5", 30, 20}, {"P6", 20, 30}, {"P5", 40, 10}, {"P4", 70, 40}},
                          c.quirks);
        ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
        testing::internal::CaptureStderr();
        scanning.scan();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(scanning.events.pages.size(), 5u);
        for (int n = 1; n <= 5; ++n) {
            SCOPED_TRACE(n);
            const PageEventsToFiles::Page& page = scanning.events.pages[std::size_t(n - 1)];
            if (n == c.lost) {
                EXPECT_EQ(page.result, ScanResultDeviceBusy);
                EXPECT_EQ(page.height, c.lostRows);
                EXPECT_EQ(page.reason, c.reason);
                EXPECT_EQ(page.stopped, c.stopped);
            } else {
                EXPECT_EQ(page.result, ScanResultOK);
                EXPECT_EQ(twaintest::differingPixels(scanning.setup.page(n), page.file), 0);
            }
        }
        EXPECT_EQ(scanning.events.scanResult, ScanResultDeviceBusy);
        EXPECT_EQ(scanning.events.scanReason, c.reason);
        EXPECT_EQ(scanning.events.scanStopped, c.stopped);
        EXPECT_THAT(said, testing::HasSubstr(c.reason));
        EXPECT_EQ(scanning.setup.log().back(), "disable");
    }
}

// A source that cannot end a page's transfer breaks the batch off: the scan
// ends with that fault's cause, which a page that failed before it does not
// hide, and the page that failed is still said with its own.
TEST(TwainBackEnd, AFaultThatBreaksTheBatchOffIsTheEndsCauseAfterAFailedPage)
{
    Scanning scanning({{"P5", 50, 40}, {"P5", 10, 10}, {"P5", 10, 10}}, "failure@1,endxfer-failure@2");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    testing::internal::CaptureStderr();
    scanning.scan();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(scanning.events.pages.size(), 2u);
    EXPECT_EQ(scanning.events.pages[0].result, 6);
    EXPECT_EQ(scanning.events.pages[0].reason, "the source failed the transfer (condition code 10)");
    EXPECT_EQ(scanning.events.pages[1].result, ScanResultOK);
    const std::string fault = "the source did not end the transfer of page 2: MSG_ENDXFER failed (condition code 11)";
    EXPECT_EQ(scanning.events.scanResult, ScanResultError);
    EXPECT_EQ(scanning.events.scanReason, fault);
    EXPECT_FALSE(scanning.events.scanStopped);
    EXPECT_THAT(said, testing::HasSubstr("TWAIN: " + fault + "\n"));
}

// The application's cancel in the middle of a page resets the source, whose
// next chunk then fails: that failure is the stop asked for, not the
// source's fault, and the page and the scan say so.
TEST(TwainBackEnd, TheApplicationsCancelInTheMiddleOfAPageIsAStop)
{
    Scanning scanning({{"P5", 50, 40}, {"P5", 10, 10}}, "");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.events.onNewData = [&scanning] {
        scanning.events.onNewData = nullptr;
        scanning.backend.cancelScan();
    };
    testing::internal::CaptureStderr();
    scanning.scan();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(scanning.events.pages.size(), 1u);
    EXPECT_EQ(scanning.events.pages[0].height, 7);
    EXPECT_EQ(scanning.events.pages[0].reason, "cancelled");
    EXPECT_TRUE(scanning.events.pages[0].stopped);
    EXPECT_TRUE(scanning.events.scanStopped);
    EXPECT_EQ(scanning.events.scanReason, "cancelled");
    EXPECT_THAT(said, testing::HasSubstr("TWAIN: a page ended after 7 of 40 rows: cancelled\n"));
}

TEST(TwainBackEnd, AnUnknownPageCountGoesOnUntilTheSourceSaysNone)
{
    Scanning scanning({{"P5", 8, 4}, {"P5", 8, 4}, {"P5", 8, 4}}, "pending-unknown");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.scan();
    EXPECT_EQ(scanning.events.pages.size(), 3u);
    EXPECT_EQ(scanning.events.scanResult, ScanResultOK);
}

// A source that cannot end page 2's transfer (TWCC_SEQERROR, left in the
// middle of it) sends no further page: the scan ends there with an error
// naming the page and what the source did, with the pages it sent whole.
// The source is reset and disabled from where it stopped, so it scans again
// and closes; with its dialog up the scan ends at once too, not at the
// dialog's close.
TEST(TwainBackEnd, AFailedEndOfTransferBreaksTheBatchOffSayingSo)
{
    Scanning scanning({{"P5", 8, 4}, {"P5", 8, 4}, {"P5", 8, 4}, {"P5", 8, 4}, {"P5", 8, 4}},
                      "endxfer-failure@2,close-request");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    const std::string fault = "the source did not end the transfer of page 2: MSG_ENDXFER failed (condition code 11)";
    for (const bool dialog : {false, false, true}) {
        SCOPED_TRACE(dialog ? "with the source's dialog" : "without it");
        scanning.events.pages.clear();
        scanning.scan(dialog);
        ASSERT_EQ(scanning.events.pages.size(), 2u);
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(scanning.events.pages[std::size_t(n - 1)].result, ScanResultOK);
            EXPECT_EQ(twaintest::differingPixels(scanning.setup.page(n), scanning.events.pages[std::size_t(n - 1)].file),
                      0);
        }
        EXPECT_EQ(scanning.events.scanResult, ScanResultError);
        EXPECT_EQ(scanning.events.scanReason, fault);
        EXPECT_FALSE(scanning.events.scanStopped);
        const std::vector<std::string> log = scanning.setup.log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_THAT(std::vector<std::string>(log.end() - 2, log.end()), ElementsAre("reset", "disable"));
    }
    scanning.backend.closeScanner();
    EXPECT_EQ(scanning.setup.log().back(), "close");
}

TEST(TwainBackEnd, TheSecondDialogScanReopensAndReappliesTheSettings)
{
    Scanning scanning({{"P5", 8, 4}}, "close-request,feeder,duplex=1");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.backend.getResolution()->SetValue(150);
    scanning.scan(true);
    // The dialog scan ended with the source's close request.
    EXPECT_EQ(scanning.events.scanResult, ScanResultOK);
    EXPECT_EQ(scanning.setup.logLines("enable"), (std::vector<std::string>{"enable 1"}));
    EXPECT_EQ(scanning.setup.logLines("open").size(), 1u);

    const std::size_t before = scanning.setup.log().size();
    scanning.scan(true);
    const std::vector<std::string> log = scanning.setup.log();
    std::vector<std::string> second(log.begin() + std::ptrdiff_t(before), log.end());
    // Closed, opened, then resolution (both axes), colour mode (pixel type,
    // depth), paper source (feeder, duplex) and the four edges, then enabled.
    const auto closed = std::find(second.begin(), second.end(), "close");
    const auto opened = std::find(closed, second.end(), "open");
    ASSERT_NE(opened, second.end());
    std::vector<std::string> applied(opened + 1, std::find(opened, second.end(), "enable 1"));
    // Transfer mechanism, indicators and gamma are set for every scan.
    std::erase_if(applied, [](const std::string& line) {
        return line.starts_with("set 0x0103") || line.starts_with("set 0x100b") || line.starts_with("set 0x1108");
    });
    EXPECT_THAT(applied, ElementsAre("set 0x1118 150", "set 0x1119 150", "set 0x0101 2", "set 0x112b 8",
                                     "set 0x1002 1", "set 0x1013 1", testing::StartsWith("layout "),
                                     testing::StartsWith("layout "), testing::StartsWith("layout "),
                                     testing::StartsWith("layout ")));
}

TEST(TwainBackEnd, ClosingTheDialogBeforeAnyPageEndsTheScan)
{
    // No pages: the source's dialog is closed at once.
    Scanning scanning({}, "");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    scanning.scan(true);
    EXPECT_TRUE(scanning.events.pages.empty());
    EXPECT_EQ(scanning.events.scanResult, ScanResultOK);
    EXPECT_EQ(scanning.setup.log().back(), "disable");
}

TEST(TwainBackEnd, ACancelBeforeAnyPageEndsTheScan)
{
    Scanning scanning({{"P5", 8, 4}}, "");
    ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
    ASSERT_EQ(scanning.backend.startScan(&scanning.events, -1, false), ScanResultOK);
    scanning.backend.cancelScan();
    EXPECT_EQ(scanning.events.scanResult, ScanResultOK);
    // The source's ready message, still on its way, fetches nothing.
    twaintest::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(scanning.events.pages.empty());
    EXPECT_EQ(scanning.setup.log().back(), "disable");
}

}  // namespace

// A source is input the program does not control. One that pads every row
// with a megabyte asks for buffers larger than what is left of a page: the
// page ends where no further row fits, with its rows kept, or with none, and
// the scan answers at once with an error and a line saying why, never a
// success with nothing scanned.
TEST(TwainBackEnd, ASourcePaddingRowsWithAMegabyteEndsThePageWithTheReason)
{
    constexpr int kPad = 1 << 20;
    struct Case {
        const char* why;
        PageSpec page;
        bool someRows;  // else none
    };
    const Case cases[] = {
        {"a page smaller than one padded row", {"P5", 64, 100}, false},
        {"a page whose last rows do not fit", {"P5", 2000, 1500}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Scanning scanning({c.page}, "pad=" + std::to_string(kPad));
        ASSERT_EQ(scanning.backend.scanForScanner(), ScanResultOK);
        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        scanning.scan();
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_LT(took, std::chrono::seconds(5)) << "the page's chunks were paced by the main loop";
        ASSERT_EQ(scanning.events.pages.size(), 1u);
        const PageEventsToFiles::Page& page = scanning.events.pages[0];
        EXPECT_EQ(page.result, ScanResultDeviceBusy);
        if (c.someRows) {
            EXPECT_GT(page.height, 0);
        } else {
            EXPECT_EQ(page.height, 0);
        }
        EXPECT_LT(page.height, c.page.height);
        EXPECT_NE(scanning.events.scanResult, ScanResultOK);
        const std::string minimum = std::to_string(std::size_t(c.page.width) + kPad);
        EXPECT_THAT(said, testing::HasSubstr("TWAIN: a page ended after " + std::to_string(page.height) + " of " +
                                             std::to_string(c.page.height) + " rows: the source failed the transfer "
                                             "(condition code 10); it asks for buffers of at least " + minimum +
                                             " bytes"));
        EXPECT_EQ(scanning.setup.log().back(), "disable");
    }
}
