// The built-in driver's back-end on the simulated bus, in this process: its
// option objects program the driver, and its page loop delivers each page the
// model scanned, with the feeder's end and the sheets' faults as the scan's
// result.

#include "../CancelChecks.hpp"
#include "../DriverFixture.hpp"
#include "../FilterTestSupport.hpp"

#include "image/ImageCodec.hpp"
#include "scanners/builtin/BuiltinDevice.hpp"
#include "scanners/builtin/ScannerManagerVH.hpp"
#include "scanners/driver/DeviceTable.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "scanners/usb/VeltUsb.hpp"
#include "sim/PanelAnswers.hpp"
#include "sim/ScanEngine.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kAv120Row = 3;  // AV120: plain family, no row words
constexpr auto kScanDeadline = 30s;

// The plain flatbed row's scanner as a sheet feeder.
scannersim::DeviceProfile av120AsFeeder()
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(kAv120Row);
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
        std::shared_ptr<ScanState> done;  // the page as the receiver owns it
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
        {
            std::lock_guard guard(lock);
            pages.back().moved |= state->image->getRawData() != started;
        }
        if (onNewData)
            onNewData();
    }
    void scanPageDone(const std::shared_ptr<ScanState>& state) override
    {
        std::unique_lock guard(lock);
        const Image& image = *state->image;
        Page& page = pages.back();
        page.result = state->cancelled;
        page.rows = image.h;
        page.moved |= image.getRawData() != started;
        page.bytes.assign(reinterpret_cast<const char*>(image.getRawData()), state->valid_data);
        page.done = state;
        guard.unlock();
        if (onPageDone)
            onPageDone();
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
    // Called on the page thread after the page's new data and its end are
    // recorded: a test holds the page thread there.
    std::function<void()> onNewData, onPageDone;
};

// The side's raster: the model's PNM without its three header lines.
std::string sideRaster(const std::string& pnm)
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
    // Plugs the scanner, lets the back-end find it and programs a small
    // window of `mode` from `source`. `prepare`, when given, changes the
    // driver's record of the scanner before the back-end opens it.
    void open(const scannersim::DeviceProfile& profile, int sheets, const char* source, const char* mode = "Gray",
              const std::function<void(device_record*)>& prepare = {})
    {
        // The back-end takes the first scanner the driver finds: this one.
        unplugKeptScsi();
        plugged = &plugUsb(1, profile);
        model = &plugged->target();
        model->change([sheets](scannersim::ScannerSettings& kept) { kept.sheets = sheets; });
        if (prepare) {
            device_record* dev = start(plugged->name());
            ASSERT_NE(dev, nullptr);
            prepare(dev);
        }
        backEnd.initScanner();
        ASSERT_EQ(backEnd.scanForScanner(), ScanResultOK);
        ASSERT_TRUE(chooseTitle(backEnd.getSource(), source)) << source;
        ASSERT_TRUE(chooseTitle(backEnd.getColors(), mode)) << mode;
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
            open(av120AsFeeder(), 3, "ADF Front");
        else
            open(scannersim::profileForRow(kAv120Row), 1, "Normal");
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
            EXPECT_EQ(page.bytes, sideRaster(sides[i].pnm)) << "page " << i + 1;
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
        open(av120AsFeeder(), 3, "ADF Front");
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

// A line-art page is black where the model's sheet is, whether the device
// sent the bits or the driver thresholded the grey it scanned: the page as
// our codec writes it is the model's side, judged by ImageMagick.
TEST_F(BuiltinBackEndTest, LineArtPagesAreBlackWhereTheSheetIsBlack)
{
    registerStandardCodecs();
    const struct {
        const char* why;
        bool driverThresholds;
    } cases[] = {{"the device's bits", false}, {"bits the driver thresholds", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        open(scannersim::profileForRow(kAv120Row), 1, "Normal", "Lineart", [&](device_record* dev) {
            if (c.driverThresholds)
                ownRow(dev).feature_word1 |= kWord1LineartAsGrey;
        });
        recorder.reset();
        ASSERT_EQ(backEnd.startScan(&recorder, 1, false), ScanResultOK);
        ASSERT_EQ(recorder.waitForScanDone(), ScanResultOK);
        ASSERT_EQ(recorder.pages.size(), 1u);
        Image& page = *recorder.pages[0].done->image;
        ASSERT_EQ(page.bps, 1);
        const testsupport::TempDir folder;
        ASSERT_TRUE(ImageCodec::Write(folder.file("page.pbm"), page, 0, ""));
        const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
        ASSERT_EQ(sides.size(), 1u);
        testsupport::writeFile(folder.file("side.pnm"), sides[0].pnm);
        // Where the driver thresholds, the reference is the grey the device
        // scanned, thresholded as the driver does: 128 or more is white.
        const std::string threshold = c.driverThresholds ? "-threshold 50%" : "";
        const std::string side = testsupport::quoted(folder.file("side.pnm"));
        const std::string reference = testsupport::quoted(folder.file("side.pbm"));
        const filtertest::Judged judged = filtertest::judge(
            "convert " + side + " " + threshold + " " + reference + " && compare -metric AE " +
            testsupport::quoted(folder.file("page.pbm")) + " " + reference + " null:");
        EXPECT_EQ(judged.status, 0) << judged.output;
        EXPECT_EQ(judged.output, "0");
        backEnd.closeScanner();
        unplug(*plugged);
    }
}

// A sheet shorter than the window: its page is cut where the driver's data
// ended and counts as a page; the feeder's sheets after it still come.
TEST_F(BuiltinBackEndTest, AShortSheetIsCutAndCounts)
{
    open(av120AsFeeder(), 3, "ADF Front");
    // A page of many reads, so that the sheet ends in one of them.
    backEnd.getResolution()->SetValue(150);
    backEnd.getBry()->SetValue(250);
    model->scanning().addFault({scannersim::FaultKind::ShortSheet, 2});
    ASSERT_EQ(backEnd.startScan(&recorder, -1, false), ScanResultOK);
    EXPECT_EQ(recorder.waitForScanDone(), ScanResultOK);
    const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
    ASSERT_EQ(recorder.pages.size(), 3u);
    ASSERT_EQ(sides.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const Recorder::Page& page = recorder.pages[i];
        EXPECT_EQ(page.result, ScanResultOK);
        const std::string side = sideRaster(sides[i].pnm);
        if (i != 1) {
            EXPECT_EQ(page.bytes, side);
            continue;
        }
        // The model sends the first half of the sheet's lines, the last
        // block it was asked for filled up blank.
        const std::size_t lineBytes = side.size() / std::size_t(page.rowsAtStart);
        const std::string arrived = side.substr(0, std::size_t(page.rowsAtStart / 2) * lineBytes);
        EXPECT_LT(page.rows, page.rowsAtStart);
        EXPECT_GE(page.rows, page.rowsAtStart / 2);
        EXPECT_EQ(page.bytes.size(), std::size_t(page.rows) * lineBytes);
        EXPECT_EQ(page.bytes.substr(0, arrived.size()), arrived);
        EXPECT_EQ(page.bytes.find_first_not_of('\0', arrived.size()), std::string::npos);
    }
}

// The extended scan asks the driver for at most 32 background lines,
// whatever more it allows, and tells the application so; off, it asks for
// none.
TEST_F(BuiltinBackEndTest, TheExtendedScanAsksForAtMost32BackgroundLines)
{
    const auto withBackground = [](device_record* dev) { dev->has_background_raster = true; };
    const SANE_Range forty{0, 40, 0};
    for (const SANE_Range* limit : {&forty, static_cast<const SANE_Range*>(nullptr)}) {
        SCOPED_TRACE(limit ? "at most 40" : "the driver's own limit");
        open(av120AsFeeder(), 1, "ADF Front", "Gray", withBackground);
        ASSERT_TRUE(backEnd.haveExtendedScan());
        driver_handle* handle = builtinDevice().device;
        const int option = builtinOptionNumber("background-lines");
        if (limit) {
            handle->opt[option].constraint.range = limit;
            ScannerOptionVH::signalReread();
        }
        const struct {
            bool on;
            int lines;
        } settings[] = {{true, 32}, {false, 0}};
        for (const auto& setting : settings) {
            int background = -1, pre = -1, post = -1;
            backEnd.setExtendedScan(setting.on);
            EXPECT_EQ(backEnd.extendedScanWithBackgroundLines(&background, &pre, &post), setting.on);
            EXPECT_EQ(background, setting.lines);
            EXPECT_EQ(getWord(handle, option), setting.lines);
        }
        backEnd.closeScanner();
        unplug(*plugged);
    }
}

// With the extended scan the device's background lines come ahead of each
// page of the feeder, and the sheet follows whole.
TEST_F(BuiltinBackEndTest, BackgroundLinesComeAheadOfEachPage)
{
    constexpr int kBackground = 32;
    open(av120AsFeeder(), 2, "ADF Front", "Gray", [](device_record* dev) { dev->has_background_raster = true; });
    backEnd.setExtendedScan(true);
    ASSERT_EQ(backEnd.startScan(&recorder, -1, false), ScanResultOK);
    ASSERT_EQ(recorder.waitForScanDone(), ScanResultOK);
    const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
    ASSERT_EQ(recorder.pages.size(), 2u);
    ASSERT_EQ(sides.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const Recorder::Page& page = recorder.pages[i];
        const std::string side = sideRaster(sides[i].pnm);
        EXPECT_EQ(page.result, ScanResultOK);
        EXPECT_EQ(page.rows, page.rowsAtStart);
        const std::size_t lineBytes = page.bytes.size() / std::size_t(page.rows);
        ASSERT_EQ(page.rows, int(side.size() / lineBytes) + kBackground);
        EXPECT_EQ(page.bytes.substr(std::size_t(kBackground) * lineBytes), side);
    }
}

// A second search after a close takes the reopened device's values and
// keeps the defaults of the first.
TEST_F(BuiltinBackEndTest, AReopenRefreshesTheOptionsKeepingTheirDefaults)
{
    open(scannersim::profileForRow(kAv120Row), 1, "Normal");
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
// The handle is never freed while a driver call is inside it. A close
// asked for by something the call's wait serves (here a call performed in
// the mode the interrupt read waits in, where a Quit once reached the wait
// in the default mode) waits until the call has returned: the message read
// of a scanner whose buttons come on the interrupt pipe (row 5) finishes on
// the open handle and answers the button, and the device is closed after it.
TEST_F(BuiltinBackEndTest, ACloseDuringADriverCallWaitsForTheCallToReturn)
{
    open(scannersim::profileForRow(5), 1, "ADF Front", "Gray", [](device_record* dev) {
        dev->has_buttons = true;
        dev->button_count = 3;
    });
    velt_usb_set_timeout(5000);
    bool closed = false;
    platform::RunLoop::current().perform(
        [&] {
            backEnd.closeScanner();
            closed = true;
            EXPECT_NE(builtinDevice().device, nullptr);  // still inside the read
            scannersim::queueButton(*plugged, {0x81, 1});
        },
        "velt-usb-read");
    const char* message = backEnd.getMessage();
    EXPECT_TRUE(closed);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "scan");
    EXPECT_EQ(builtinDevice().device, nullptr);
    velt_usb_set_timeout(30000);
}

TEST_F(BuiltinBackEndTest, ACancelEndsAWaitingRead)
{
    open(av120AsFeeder(), 3, "ADF Front");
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

// The back-end's tone curve is the driver's table of the open scanner: a
// curve written there reaches the scanner with the next page (the plain
// family's grey table, data type 0x81, once per channel), falling where the
// written curve falls. A table the driver lacks is empty and refuses a write.
TEST_F(BuiltinBackEndTest, AToneCurveWrittenReachesTheScanner)
{
    open(scannersim::profileForRow(kAv120Row), 1, "Normal");
    TableOption* curve = backEnd.getGamma();
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->getLength(), 256);
    EXPECT_EQ(curve->getMax(), 255);
    for (int i = 0; i < 256; ++i)
        curve->getTable()[i] = 255 - i;
    EXPECT_TRUE(curve->write());
    ASSERT_EQ(backEnd.startScan(&recorder, 1, false), ScanResultOK);
    ASSERT_EQ(recorder.waitForScanDone(), ScanResultOK);
    const scannersim::ScannerSettings kept = model->settings();
    ASSERT_TRUE(kept.gamma.count({0x81, 0}));
    const scannersim::Bytes& sent = kept.gamma.at({0x81, 0});
    ASSERT_GE(sent.size(), 256u);
    EXPECT_EQ(sent.front(), 255);
    EXPECT_EQ(sent.back(), 0);
    EXPECT_TRUE(std::is_sorted(sent.rbegin(), sent.rend()));

    TableVH missing("no-such-table");
    EXPECT_EQ(missing.getLength(), 0);
    EXPECT_FALSE(missing.write());
}

// A thread held at a point of a test's choosing until the test lets it go;
// both waits have deadlines.
class Gate
{
public:
    // On the held thread.
    void pass()
    {
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait_for(guard, kScanDeadline, [this] { return open; });
    }
    bool reachedInTime()
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, kScanDeadline, [this] { return reached; });
    }
    void release()
    {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false, open = false;
};

// Where a user's Cancel meets a scan.
enum class Hold {
    InTheStart,         // startScan waits on the device (it runs on a thread of its own)
    InTheNextPagesStart,  // the page thread starts page 2 and waits on the device
    BetweenPages,       // the page thread has delivered page 1 and not yet started page 2
    WhileDraining,      // the page thread reads the page as it comes
    OnAFullPipe,        // the page thread does not read: the driver's reader waits for room
    OnASilentDevice,    // the device stops answering in the middle of page 1
};

struct CancelPoint {
    const char* where;
    Hold hold;
    scannersim::DeviceProfile profile;
    const char* source;
    std::function<void(device_record*)> prepare;
    // The command after which the device falls silent: the page or start
    // waits there until the cancel cuts it off.
    std::function<bool(const scannersim::Bytes&)> silentAfter;
    std::size_t pagesPerSheet = 1;
    // Transfers the device leaves unanswered from there: a second one is
    // the cancel's own first command.
    int silentTransfers = 1;
};

// The plain feeder with a readable lamp that is not lit at first.
scannersim::DeviceProfile lampFeeder()
{
    scannersim::DeviceProfile profile = av120AsFeeder();
    profile.traits.lampReadable = true;
    return profile;
}

scannersim::DeviceProfile calibratingFeeder()
{
    scannersim::DeviceProfile profile = av120AsFeeder();
    profile.traits.extendedProtocol = true;
    return profile;
}

scannersim::DeviceProfile duplexFeeder()
{
    scannersim::DeviceProfile profile = av120AsFeeder();
    profile.traits.duplex = true;
    profile.traits.extendedProtocol = true;
    return profile;
}

// A command block matcher: READ(10) of `dataType`, the `nth` one from now.
std::function<bool(const scannersim::Bytes&)> nthRead(std::uint8_t dataType, int nth)
{
    auto seen = std::make_shared<int>(0);
    return [=](const scannersim::Bytes& cdb) { return cdb[0] == 0x28 && cdb[2] == dataType && ++*seen == nth; };
}

// Cancelling at every point a user can press Cancel: the cancel returns
// within a second, no thread and no descriptor is left, no rear side stays
// on the disk, and the next scan on the same device works. The silent
// device leaves the cancel's own release unanswered too, which the cancel
// gives up in time; it answers again afterwards (it had taken the release,
// so its sheet is out).
TEST_F(BuiltinBackEndTest, ACancelAnywhereReturnsWithinASecondAndLeavesNothingBehind)
{
    using cancelcheck::descriptorsLeft;
    using cancelcheck::filesWithData;
    using cancelcheck::openDescriptors;
    using cancelcheck::returnsWithin;
    using cancelcheck::threads;
    constexpr int kSheets = 2;
    const CancelPoint points[] = {
        {"the two-call start", Hold::InTheStart, av120AsFeeder(), "ADF Front", {},
         [](const scannersim::Bytes& cdb) { return cdb[0] == 0x24; }},
        {"the lamp wait", Hold::InTheStart, lampFeeder(), "ADF Front", {}, nthRead(0xA0, 1)},
        {"the calibration of the next page", Hold::InTheNextPagesStart, calibratingFeeder(), "ADF Front",
         [this](device_record* dev) {
             dev->must_calibrate = true;
             ownRow(dev).feature_word2 |= 1u << 21;  // calibrates every feeder page
         },
         nthRead(0x60, 2)},
        {"between the pages of a duplex batch", Hold::BetweenPages, duplexFeeder(), "ADF Duplex", {}, {}, 2},
        {"the middle of a page the page thread reads", Hold::WhileDraining, av120AsFeeder(), "ADF Front", {}, {}},
        {"the middle of a page, the pipe full", Hold::OnAFullPipe, av120AsFeeder(), "ADF Front", {}, {}},
        {"the middle of a page of a device silent for a while", Hold::OnASilentDevice, av120AsFeeder(), "ADF Front",
         {}, nthRead(0x00, 2), 1, 2},
    };
    for (const CancelPoint& point : points) {
        SCOPED_TRACE(point.where);
        open(point.profile, kSheets, point.source, "Gray", point.prepare);
        if (point.hold == Hold::WhileDraining || point.hold == Hold::OnAFullPipe) {
            // A page that takes a while to read and is far larger than the pipe.
            backEnd.getResolution()->SetValue(300);
            backEnd.getBrx()->SetValue(200);
            backEnd.getBry()->SetValue(280);
        }
        if (point.profile.traits.lampReadable)
            model->scanning().addFault({scannersim::FaultKind::LampWarming, 1});
        const auto descriptors = openDescriptors();
        const int running = threads();
        recorder.reset();

        Gate held;
        std::atomic<bool> silenced{false};
        if (point.silentAfter) {
            model->watch([&, this](const scannersim::Bytes& cdb) {
                if (!silenced && point.silentAfter(cdb)) {
                    silenced = true;
                    plugged->inject(scannersim::kBulkIn,
                                    std::vector<scannersim::Fault>(std::size_t(point.silentTransfers),
                                                                   scannersim::Fault::Silence));
                }
            });
        }
        std::atomic<bool> firstData{true};
        if (point.hold == Hold::BetweenPages)
            recorder.onPageDone = [&] {
                if (recorder.pages.size() == 1)
                    held.pass();
            };
        if (point.hold == Hold::WhileDraining || point.hold == Hold::OnAFullPipe)
            recorder.onNewData = [&] {
                if (!firstData.exchange(false))
                    return;
                // Draining, the page thread only says where it is and reads on.
                if (point.hold == Hold::WhileDraining)
                    held.release();
                held.pass();
            };

        std::future<int> started;
        if (point.hold == Hold::InTheStart)
            started = std::async(std::launch::async, [this] { return backEnd.startScan(&recorder, -1, false); });
        else
            ASSERT_EQ(backEnd.startScan(&recorder, -1, false), ScanResultOK);
        // The scan reaches its point.
        const auto deadline = std::chrono::steady_clock::now() + kScanDeadline;
        if (point.silentAfter) {
            while (!silenced && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(silenced) << "the device never reached the command";
            std::this_thread::sleep_for(100ms);
        } else {
            ASSERT_TRUE(held.reachedInTime());
        }
        if (point.hold == Hold::OnAFullPipe) {
            driver_handle* handle = builtinDevice().device;
            int fd = -1;
            {
                std::lock_guard state(handle->state_lock);
                fd = handle->read_fd;
            }
            EXPECT_GE(cancelcheck::waitForAFullPipe(fd, deadline), fcntl(fd, F_GETPIPE_SZ) / 2)
                << "the pipe did not fill";
        }

        returnsWithin(1s, "the cancel", [this] {
            backEnd.cancelScan();
            return 0;
        });
        held.release();
        if (point.hold == Hold::InTheStart) {
            ASSERT_EQ(started.wait_for(1s), std::future_status::ready);
            EXPECT_NE(started.get(), ScanResultOK);
        } else {
            const std::optional<int> result = recorder.waitForScanDone();
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, ScanResultDeviceBusy);
            if (point.hold == Hold::BetweenPages) {
                EXPECT_EQ(recorder.pages.size(), 1u) << "a page was started after the cancel";
            }
        }
        model->watch({});
        recorder.onNewData = recorder.onPageDone = nullptr;
        // The page thread ends once it has sent the scan's end.
        EXPECT_EQ(cancelcheck::threadsAfterSettling(running, 2s), running);
        EXPECT_EQ(descriptorsLeft(descriptors), std::vector<std::string>{});
        EXPECT_EQ(filesWithData(temporary.path()), std::vector<std::string>{});

        // The next scan, of a feeder filled again.
        model->change([](scannersim::ScannerSettings& kept) { kept.sheets = kSheets; });
        recorder.reset();
        int next = ScanResultLampWarmingUp;
        for (int tries = 0; next == ScanResultLampWarmingUp && tries < 10; ++tries) {
            if (tries > 0)
                std::this_thread::sleep_for(1s);  // as the scan interface retries a warming lamp
            next = backEnd.startScan(&recorder, -1, false);
        }
        ASSERT_EQ(next, ScanResultOK);
        EXPECT_EQ(recorder.waitForScanDone(), ScanResultOK);
        EXPECT_EQ(recorder.pages.size(), kSheets * point.pagesPerSheet);
        backEnd.closeScanner();
        unplug(*plugged);
    }
}

}  // namespace
