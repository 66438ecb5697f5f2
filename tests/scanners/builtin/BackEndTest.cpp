// The built-in driver's back-end on the simulated bus, in this process: its
// option objects program the driver, and its page loop delivers each page the
// model scanned, with the feeder's end and the sheets' faults as the scan's
// result.

#include "../DriverFixture.hpp"

#include "scanners/builtin/ScannerManagerVH.hpp"
#include "sim/ScanEngine.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kPlainFlatbedRow = 3;  // AV120: plain family, no row words
constexpr auto kScanDeadline = 30s;

// The plain flatbed row's scanner as a sheet feeder.
scannersim::DeviceProfile plainFeeder()
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(kPlainFlatbedRow);
    profile.traits.kind = scannersim::ScannerTraits::Kind::Sheetfed;
    profile.traits.adf = true;
    return profile;
}

// The pages and the end of a scan, as the back-end's thread reports them.
class Recorder : public ScanEventDelegate
{
public:
    struct Page {
        int result = -1;
        int rows = 0, rowsAtStart = 0;
        std::string bytes;
        bool moved = false;  // the pixel buffer was not where the page started
    };

    void scanPageStarted(const std::shared_ptr<ScanState>& state) override
    {
        std::lock_guard guard(lock);
        started = state->image->getRawData();
        pages.push_back({});
        pages.back().rowsAtStart = state->image->h;
    }
    void scanPageNewData(const std::shared_ptr<ScanState>& state) override
    {
        std::lock_guard guard(lock);
        pages.back().moved |= state->image->getRawData() != started;
    }
    void scanPageDone(const std::shared_ptr<ScanState>& state) override
    {
        std::lock_guard guard(lock);
        const Image& image = *state->image;
        Page& page = pages.back();
        page.result = state->cancelled;
        page.rows = image.h;
        page.moved |= image.getRawData() != started;
        page.bytes.assign(reinterpret_cast<const char*>(image.getRawData()), state->valid_data);
    }
    void scanDone(const std::shared_ptr<ScanState>& state) override
    {
        std::lock_guard guard(lock);
        result = state->cancelled;
        ended.notify_all();
    }

    // Forgets the last scan.
    void reset()
    {
        std::lock_guard guard(lock);
        pages.clear();
        result.reset();
    }

    std::optional<int> waitForScanDone()
    {
        std::unique_lock guard(lock);
        ended.wait_for(guard, kScanDeadline, [this] { return result.has_value(); });
        return result;
    }

    std::mutex lock;
    std::condition_variable ended;
    std::vector<Page> pages;
    std::optional<int> result;
    const std::uint8_t* started = nullptr;
};

// The side's raster: the model's PNM without its three header lines.
std::string rasterOf(const std::string& pnm)
{
    std::size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line)
        at = pnm.find('\n', at) + 1;
    return pnm.substr(at);
}

bool chooseTitle(MultipleChoiceOption* option, const char* title)
{
    for (int i = 0; option && i < option->numberChoices(); ++i) {
        if (std::strcmp(option->titleOfChoice(i), title) == 0) {
            option->choose(i);
            return option->choosen() == i;
        }
    }
    return false;
}

class BuiltinBackEndTest : public DriverTest
{
protected:
    // Plugs the scanner, lets the back-end find it and programs a small grey
    // window from `source`.
    void open(const scannersim::DeviceProfile& profile, int sheets, const char* source)
    {
        // The back-end takes the first scanner the driver finds: this one.
        unplugKeptScsi();
        plugged = &plugUsb(1, profile);
        model = &plugged->target();
        model->change([sheets](scannersim::ScannerSettings& kept) { kept.sheets = sheets; });
        backEnd.initScanner();
        ASSERT_EQ(backEnd.scanForScanner(), ScanResultOK);
        ASSERT_TRUE(chooseTitle(backEnd.getSource(), source)) << source;
        ASSERT_TRUE(chooseTitle(backEnd.getColors(), "Gray"));
        backEnd.getResolution()->SetValue(75);
        backEnd.getTlx()->SetValue(10);
        backEnd.getTly()->SetValue(12);
        backEnd.getBrx()->SetValue(50);
        backEnd.getBry()->SetValue(42);
    }

    void TearDown() override
    {
        backEnd.closeScanner();
        DriverTest::TearDown();
    }

    ScannerManagerVH backEnd;
    scannersim::UsbScanner* plugged = nullptr;
    scannersim::ScsiTarget* model = nullptr;
    Recorder recorder;
};

// A flatbed page and a feeder of three: each page is the side the model
// scanned, whole, in a buffer that never moved; the scan ends with 0.
TEST_F(BuiltinBackEndTest, PagesAreTheModelsSides)
{
    const struct {
        bool feeder;
        int expected;
        std::size_t pages;
    } cases[] = {{false, 1, 1}, {true, -1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feeder ? "feeder" : "flatbed");
        if (c.feeder)
            open(plainFeeder(), 3, "ADF Front");
        else
            open(scannersim::profileForRow(kPlainFlatbedRow), 1, "Normal");
        recorder.reset();
        ASSERT_EQ(backEnd.startScan(&recorder, c.expected, false), ScanResultOK);
        ASSERT_EQ(recorder.waitForScanDone(), ScanResultOK);
        const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
        ASSERT_EQ(recorder.pages.size(), c.pages);
        ASSERT_EQ(sides.size(), c.pages);
        for (std::size_t i = 0; i < c.pages; ++i) {
            const Recorder::Page& page = recorder.pages[i];
            EXPECT_EQ(page.result, ScanResultOK);
            EXPECT_EQ(page.rows, page.rowsAtStart) << "the page was not allocated whole";
            EXPECT_FALSE(page.moved);
            EXPECT_EQ(page.bytes, rasterOf(sides[i].pnm)) << "page " << i + 1;
        }
        backEnd.closeScanner();
        unplug(*plugged);
    }
}

// Faults of the second of three sheets: a jam before it ends the scan with 4
// after the first page; a jam inside it delivers its rows so far with 4.
TEST_F(BuiltinBackEndTest, JamsEndTheScanAfterThePagesBefore)
{
    using scannersim::FaultKind;
    const struct {
        FaultKind fault;
        std::size_t pages;
        int lastPage;
    } cases[] = {{FaultKind::JamBefore, 1, ScanResultOK}, {FaultKind::Jam, 2, ScanResultPaperJam}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fault));
        open(plainFeeder(), 3, "ADF Front");
        model->scanning().addFault({c.fault, 2});
        recorder.reset();
        ASSERT_EQ(backEnd.startScan(&recorder, -1, false), ScanResultOK);
        EXPECT_EQ(recorder.waitForScanDone(), ScanResultPaperJam);
        ASSERT_EQ(recorder.pages.size(), c.pages);
        EXPECT_EQ(recorder.pages.back().result, c.lastPage);
        if (c.fault == FaultKind::Jam) {
            const Recorder::Page& jammed = recorder.pages.back();
            EXPECT_GT(jammed.rows, 0);
            EXPECT_LT(jammed.rows, jammed.rowsAtStart);
        }
        backEnd.closeScanner();
        unplug(*plugged);
    }
}

// A second search after a close takes the reopened device's values and
// keeps the defaults of the first.
TEST_F(BuiltinBackEndTest, AReopenRefreshesTheOptionsKeepingTheirDefaults)
{
    open(scannersim::profileForRow(kPlainFlatbedRow), 1, "Normal");
    IntOption& resolution = *backEnd.getResolution();
    const int def = resolution.GetDefault();
    resolution.SetValue(def == 150 ? 100 : 150);
    backEnd.closeScanner();
    ASSERT_EQ(backEnd.scanForScanner(), ScanResultOK);
    EXPECT_EQ(backEnd.getResolution(), &resolution);
    EXPECT_EQ(resolution.GetVal(), def);
    EXPECT_EQ(resolution.GetDefault(), def);
}

// A cancel while the page thread waits for data ends the scan promptly.
TEST_F(BuiltinBackEndTest, ACancelEndsAWaitingRead)
{
    open(plainFeeder(), 3, "ADF Front");
    backEnd.getResolution()->SetValue(300);
    backEnd.getBrx()->SetValue(200);
    backEnd.getBry()->SetValue(280);
    ASSERT_EQ(backEnd.startScan(&recorder, -1, false), ScanResultOK);
    std::this_thread::sleep_for(20ms);
    const auto cancelled = std::chrono::steady_clock::now();
    backEnd.cancelScan();
    const std::optional<int> result = recorder.waitForScanDone();
    ASSERT_TRUE(result.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);
    EXPECT_EQ(*result, ScanResultDeviceBusy);
    EXPECT_EQ(recorder.pages.size(), 1u);
}

// Without an open device the tables are empty and refuse a write.
TEST_F(BuiltinBackEndTest, ATableTheDriverLacksIsEmpty)
{
    TableVH missing("no-such-table");
    EXPECT_EQ(missing.getLength(), 0);
    EXPECT_FALSE(missing.write());
}

}  // namespace
