// Pages through the built-in driver on the simulated bus: started, read to
// their end and compared with the sides the scanner model scanned, and
// cancelled in the middle.

#include "CancelChecks.hpp"
#include "DriverFixture.hpp"
#include "FilterTestSupport.hpp"

#include "scanners/driver/Cancel.hpp"
#include "scanners/driver/Commands.hpp"
#include "scanners/driver/DeviceServices.hpp"
#include "scanners/driver/DeviceTable.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Reader.hpp"
#include "scanners/driver/Scan.hpp"
#include "scanners/driver/Transport.hpp"
#include "sim/DriverClient.hpp"
#include "sim/ScanEngine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using scannersim::Side;

constexpr int kPlainFlatbedRow = 3;  // AV120: plain family, no row words
constexpr int kScsiRow = 166;        // HP ScanJet 5300C over SCSI
constexpr auto kPageDeadline = 20s;
constexpr int kFujitsuRow = 205;     // fi-132B
constexpr int kPanasonicRow = 396;
constexpr int kCanonDrRow = 149;

// The plain flatbed row's scanner as a sheet feeder.
scannersim::DeviceProfile plainFeeder()
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(kPlainFlatbedRow);
    profile.traits.kind = scannersim::ScannerTraits::Kind::Sheetfed;
    profile.traits.adf = true;
    return profile;
}

// The raster of a PNM image as the model writes it: its header is two
// lines (P4) or three.
std::string rasterOf(const std::string& pnm)
{
    std::size_t at = 0;
    for (int line = pnm.compare(0, 2, "P4") == 0 ? 2 : 3; line > 0 && at != std::string::npos; --line)
        at = pnm.find('\n', at == 0 ? 0 : at + 1);
    return at == std::string::npos ? std::string() : pnm.substr(at + 1);
}

using cancelcheck::descriptorsLeft;
using cancelcheck::openDescriptors;
using cancelcheck::returnsWithin;
using cancelcheck::threads;
using cancelcheck::threadsAfterSettling;

using Page = driverclient::Page;

// Reads the page until the driver answers something else than 0; a page
// that stops coming within the deadline fails the test and is cancelled.
Page readPage(driver_handle* handle, std::size_t stopAfter = 0)
{
    Page page = driverclient::readPage(handle, kPageDeadline, stopAfter);
    if (page.stalled)
        ADD_FAILURE() << "the page stopped coming";
    return page;
}

// Cancels the page while `waiting`, a read of it on another thread, waits:
// the cancel returns within a second, the read ends with 2 (cancelled), and
// the threads and descriptors are those of before the page (`running`,
// `descriptors`).
void cancelTheWaitingRead(driver_handle* handle, std::future<Page>& waiting, int running,
                          const std::set<std::string>& descriptors)
{
    EXPECT_EQ(returnsWithin(1s, "the cancel", [handle] { return sane_scsiscan_cancel(handle); }).first,
              SANE_STATUS_CANCELLED);
    ASSERT_EQ(waiting.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(waiting.get().status, SANE_STATUS_CANCELLED);
    EXPECT_EQ(threadsAfterSettling(running), running);
    EXPECT_EQ(descriptorsLeft(descriptors), std::vector<std::string>{});
}

// Waits until the reader has filled the page's pipe and waits for room:
// what it holds no longer grows and is at least half of it.
void waitForAFullPipe(driver_handle* handle)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> state(handle->state_lock);
        fd = handle->read_fd;
    }
    ASSERT_GE(fd, 0);
    const int held = cancelcheck::waitForAFullPipe(fd, std::chrono::steady_clock::now() + kPageDeadline);
    ASSERT_GE(held, fcntl(fd, F_GETPIPE_SZ) / 2) << "the pipe never filled";
}

// The page as a PNM file of the handle's parameters (16-bit samples put
// into the file's big-endian order).
std::string pnmOf(const driver_handle* handle, const std::string& bytes)
{
    const SANE_Parameters& p = handle->params;
    std::string header;
    std::string raster = bytes;
    if (p.depth == 1) {
        header = "P4\n" + std::to_string(p.pixels_per_line) + " " + std::to_string(p.lines) + "\n";
    } else {
        header = std::string(p.format == SANE_FRAME_RGB ? "P6" : "P5") + "\n" + std::to_string(p.pixels_per_line) +
                 " " + std::to_string(p.lines) + "\n" + (p.depth == 16 ? "65535" : "255") + "\n";
        if (p.depth == 16) {
            for (std::size_t i = 0; i + 1 < raster.size(); i += 2)
                std::swap(raster[i], raster[i + 1]);
        }
    }
    return header + raster;
}

// One level of 255, as ImageMagick's fuzz: a pixel apart by a level in
// every channel still counts as equal, one apart by two does not.
constexpr const char* kOneLevel = "0.4%";

class ScanTest : public DriverTest
{
protected:
    // Opens the USB scanner of `row`, or the SCSI side of a SCSI row.
    driver_handle* openRowOn(int row, bool scsi)
    {
        const scannersim::DeviceProfile profile = scannersim::profileForRow(row);
        if (!scsi) {
            driver_handle* handle = openScanner(profile);
            model = &scanner().target();
            return handle;
        }
        scannersim::ScsiScanner& device = keptScsi(profile);
        EXPECT_NE(start(device.name()), nullptr);
        driver_handle* handle = nullptr;
        EXPECT_EQ(sane_scsiscan_open(device.name().c_str(), &handle), SANE_STATUS_GOOD);
        model = &device.target();
        return handle;
    }

    // Opens the USB scanner of `profile` with `sheets` in its feeder and
    // chooses `source`; null (the test failing) when that fails.
    driver_handle* openFeeder(const scannersim::DeviceProfile& profile, int sheets, const char* source)
    {
        driver_handle* handle = openScanner(profile);
        if (!handle)
            return nullptr;
        model = &scanner().target();
        model->change([sheets](scannersim::ScannerSettings& kept) { kept.sheets = sheets; });
        EXPECT_EQ(setText(handle, OPT_SOURCE, source), SANE_STATUS_GOOD);
        return handle;
    }

    // A small window: `dpi`, from 10 mm to the right and down, 40 by 30 mm.
    void smallWindow(driver_handle* handle, const char* mode, int dpi)
    {
        ASSERT_EQ(setText(handle, OPT_MODE, mode), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_RESOLUTION, dpi), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_TL_X, SANE_FIX(10)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_TL_Y, SANE_FIX(12)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_BR_X, SANE_FIX(50)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_BR_Y, SANE_FIX(42)), SANE_STATUS_GOOD);
    }

    // Ends the batch, closes the handle and the driver, and unplugs the
    // scanner openScanner() plugged with its second USB device: the next
    // row of a table plugs its own.
    void closeAndUnplug(driver_handle* handle)
    {
        sane_scsiscan_cancel(handle);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
        if (secondDevice())
            unplug(*secondDevice());
    }

    // Both starts of a batch's first page.
    void startPage(driver_handle* handle)
    {
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
    }

    // A batch of the front sides of `sheets` sheets: each page the next
    // sheet, the side the model scanned for it; then the empty feeder ends
    // the batch with no documents (7) at the next start.
    void expectFeederBatch(driver_handle* handle, int sheets)
    {
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        for (int sheet = 1; sheet <= sheets; ++sheet) {
            SCOPED_TRACE("sheet " + std::to_string(sheet));
            ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
            const Page page = readPage(handle);
            EXPECT_EQ(page.status, SANE_STATUS_EOF);
            const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
            ASSERT_EQ(sides.size(), static_cast<std::size_t>(sheet));
            EXPECT_EQ(sides.back().sheet, sheet);
            EXPECT_EQ(differingPixels(handle, page, sides.back()), "0");
        }
        EXPECT_EQ(sane_scsiscan_start(handle), SANE_STATUS_NO_DOCS);
    }

    // How far the page is from the model's side, as ImageMagick counts:
    // the pixels apart, or apart by more than `fuzz`.
    std::string differingPixels(driver_handle* handle, const Page& page, const scannersim::ScannedSide& side,
                                const std::string& fuzz = "0")
    {
        return differingPixels(handle, page.bytes, side, fuzz);
    }
    std::string differingPixels(driver_handle* handle, const std::string& raster, const scannersim::ScannedSide& side,
                                const std::string& fuzz)
    {
        testsupport::writeFile(folder.file("ours.pnm"), pnmOf(handle, raster));
        testsupport::writeFile(folder.file("model.pnm"), side.pnm);
        return filtertest::judge("compare -metric AE -fuzz " + fuzz + " " + folder.file("ours.pnm") + " " +
                                 folder.file("model.pnm") + " null: 2>&1")
            .output;
    }

    // A calibrated page is the sheet within `fuzz`; one whose calibration
    // was skipped has more than half its pixels more than a level off.
    void expectCalibrationShows(driver_handle* handle, const Page& page, const scannersim::ScannedSide& side,
                                bool calibrated, const char* fuzz)
    {
        const std::string apart = differingPixels(handle, page, side, calibrated ? fuzz : kOneLevel);
        if (calibrated) {
            EXPECT_EQ(apart, "0");
        } else {
            const long pixels = static_cast<long>(handle->params.pixels_per_line) * handle->params.lines;
            EXPECT_GT(std::atol(apart.c_str()), pixels / 2) << apart;
        }
    }

    // The batch's first page, read with an identity gamma (the rows whose
    // gamma comes in software would otherwise change the sensor's levels),
    // against the one side the model scanned for it.
    void expectFirstPageShowsCalibration(driver_handle* handle, bool calibrated, const char* fuzz)
    {
        for (auto& table : handle->gamma_table)
            for (int i = 0; i < kGammaEntries; ++i)
                table[i] = i;
        startPage(handle);
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, SANE_STATUS_EOF);
        const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
        ASSERT_EQ(sides.size(), 1u);
        expectCalibrationShows(handle, page, sides.back(), calibrated, fuzz);
    }

    scannersim::ScsiTarget* model = nullptr;
    testsupport::TempDir folder;
};

// Grey and colour flatbed pages of a plain row over USB and of a SCSI row:
// the pixels the model scanned, none apart. The first start of the batch
// sends nothing to a flatbed without a lamp to check.
TEST_F(ScanTest, FlatbedPagesAreTheModelsSides)
{
    const struct {
        int row;
        bool scsi;
        const char* mode;
        int dpi;
    } cases[] = {
        {kPlainFlatbedRow, false, "Gray", 150},
        {kPlainFlatbedRow, false, "Color", 100},
        {kScsiRow, true, "Gray", 150},
        {kScsiRow, true, "Color", 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.mode);
        driver_handle* handle = openRowOn(c.row, c.scsi);
        ASSERT_NE(handle, nullptr);
        smallWindow(handle, c.mode, c.dpi);
        const std::size_t before = model->commands().size();
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        EXPECT_EQ(model->commands().size(), before) << "the batch's first start sent a command";
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, SANE_STATUS_EOF);
        const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
        ASSERT_FALSE(sides.empty());
        EXPECT_EQ(sides.back().side, Side::Front);
        EXPECT_EQ(page.bytes.size(), static_cast<std::size_t>(handle->params.bytes_per_line) *
                                         static_cast<std::size_t>(handle->params.lines));
        EXPECT_EQ(differingPixels(handle, page, sides.back()), "0");
        EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        if (!c.scsi)
            unplug(scanner());
    }
}

// A feeder of three sheets gives three pages, each the sheet the model fed,
// and then no documents (7) at the next start.
TEST_F(ScanTest, AFeederOfThreeGivesThreePagesThenNoDocuments)
{
    driver_handle* handle = openFeeder(plainFeeder(), 3, "ADF Front");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Gray", 75);
    expectFeederBatch(handle, 3);
    EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
}

// A Panasonic feeder gives the scanner a pause before the batch's first page
// only. The pause is stretched here to 3 s, so that it cannot hide in the
// time a page takes: the first page takes at least that, the others far
// less.
TEST_F(ScanTest, APanasonicFeederPausesBeforeItsFirstPageOnly)
{
    struct Stretched {
        const double kept = cancel_signal::pause_fraction.exchange(15);
        ~Stretched() { cancel_signal::pause_fraction = kept; }
    } stretched;
    driver_handle* handle = openFeeder(scannersim::profileForRow(kPanasonicRow), 3, "ADF Front");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Gray", 75);
    ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
    for (int sheet = 1; sheet <= 3; ++sheet) {
        SCOPED_TRACE(sheet);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        EXPECT_EQ(readPage(handle).status, SANE_STATUS_EOF);
        const auto took = std::chrono::steady_clock::now() - began;
        if (sheet == 1)
            EXPECT_GE(took, 3s);
        else
            EXPECT_LT(took, 1500ms);
    }
    EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
}

// A cancel that comes just as a read has filled its buffer: the read no
// longer drains the pipe and waits for the state lock to see the cancel,
// while the reader waits on the full pipe. The cancel lets the lock go
// before it waits for the reader, so the read can close its end and the
// reader ends; holding the lock, the three would wait for each other for
// ever. The read is played here by a thread that does what its end does.
TEST_F(ScanTest, ACancelAsAReadFillsItsBufferEndsTheReader)
{
    driver_handle* handle = openFeeder(plainFeeder(), 1, "ADF Front");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Gray", 300);  // 472 x 354: more than a pipe holds
    startPage(handle);
    {
        std::lock_guard state(handle->state_lock);
        handle->pipe_reading = true;  // a read took the pipe, then its buffer was full
    }
    std::this_thread::sleep_for(300ms);  // the reader fills the pipe meanwhile
    std::thread readEnd([handle] {
        std::this_thread::sleep_for(200ms);  // the cancel takes the lock first
        std::lock_guard state(handle->state_lock);
        handle->pipe_reading = false;
        if (!handle->scanning && handle->read_fd >= 0) {
            close(handle->read_fd);
            handle->read_fd = -1;
        }
    });
    auto cancelled = std::async(std::launch::async, [handle] { return sane_scsiscan_cancel(handle); });
    const bool ended = cancelled.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the cancel waits for a reader that waits for the read that waits for the cancel";
    if (!ended)
        close(handle->read_fd);  // frees the reader, and so the test's threads
    EXPECT_EQ(cancelled.get(), SANE_STATUS_CANCELLED);
    readEnd.join();
}

// What each fault of the first sheet makes of the page: the start's status,
// else the page's, and for a jam or an overrun the rows before it.
TEST_F(ScanTest, SheetFaultsEndTheStartOrThePage)
{
    using scannersim::FaultKind;
    const struct {
        FaultKind fault;
        SANE_Status start;
        SANE_Status page;
        bool whole;     // the page has all its rows
        bool complete;  // ... and all of them show the sheet
    } cases[] = {
        {FaultKind::NoDocs, SANE_STATUS_NO_DOCS, SANE_STATUS_GOOD, false, false},
        {FaultKind::CoverOpen, SANE_STATUS_COVER_OPEN, SANE_STATUS_GOOD, false, false},
        {FaultKind::JamBefore, SANE_STATUS_JAMMED, SANE_STATUS_GOOD, false, false},
        {FaultKind::MultiFeed, SANE_STATUS_MULTI_FEED, SANE_STATUS_GOOD, false, false},
        {FaultKind::Jam, SANE_STATUS_GOOD, SANE_STATUS_JAMMED, false, false},
        // The read that meets the sheet's end ends the page, with the blank
        // rest of the block the device filled.
        {FaultKind::ShortSheet, SANE_STATUS_GOOD, SANE_STATUS_EOF, false, false},
        {FaultKind::Busy, SANE_STATUS_GOOD, SANE_STATUS_EOF, true, true},
        // More than asked, which the bus reports as an overrun: the data
        // are out of step from there.
        {FaultKind::Overrun, SANE_STATUS_GOOD, SANE_STATUS_IO_ERROR, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        driver_handle* handle = openFeeder(plainFeeder(), 2, "ADF Front");
        ASSERT_NE(handle, nullptr);
        model->scanning().addFault({c.fault, 1});
        smallWindow(handle, "Gray", 75);
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_scsiscan_start(handle), c.start);
        if (c.start == SANE_STATUS_GOOD) {
            const Page page = readPage(handle);
            EXPECT_EQ(page.status, c.page);
            const std::string side = rasterOf(model->scanning().sides().back().pnm);
            const std::size_t whole = static_cast<std::size_t>(handle->params.bytes_per_line) *
                                      static_cast<std::size_t>(handle->params.lines);
            EXPECT_EQ(page.bytes.size() == whole, c.whole) << page.bytes.size() << " of " << whole;
            // The rows the device sent before the fault.
            const std::size_t line = static_cast<std::size_t>(handle->params.bytes_per_line);
            const std::size_t sent = c.complete ? whole : std::min(page.bytes.size(), side.size() / line / 2 * line);
            EXPECT_GT(sent, 0u);
            EXPECT_EQ(side.compare(0, sent, page.bytes, 0, sent), 0) << "the rows before the fault differ";
        }
        EXPECT_EQ(handle->reader_thread, nullptr);
        sane_scsiscan_cancel(handle);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// What a device does at the edges of a page, over the transports that
// carry it: a short sheet that ends inside a read with its residue (SCSI
// delivers only the bytes left; the Canon DR framings say how many of the
// block count), transfers that end inside a line (SCSI's residue, the Canon
// DR framings with a length or a count: the reader keeps the partial line
// and completes it with the next transfer), a hardware error in the middle
// of the data (the read it strikes in ends with it), and the device
// unplugged there (its node stays, failing
// every request as a gone device's does). Each page ends with the status
// the device's sense names (5 at the sheet's end, 9 for the hardware error)
// or, unplugged, 9 saying the scanner is gone from the bus; a page of the
// flatbed (the SCSI row's), which has no length detection, that ends before
// its lines broke off: 9. Each holds
// exactly the rows the device sent: the short
// sheet's first half, the whole side across the ragged transfers, at most
// the rows before the error, every row that came before the device went.
// No reader thread or descriptor is left behind. The next page of the batch
// is the next sheet, whole (never the rest of a sheet that broke off), or,
// once the device is gone, the start says so at once.
TEST_F(ScanTest, ThePageEndsAsTheDeviceSaysAtItsEdges)
{
    using scannersim::FaultKind;
    enum class Bus { Scsi, CanonDr, CanonDrSized, CanonDrCounted, PlainUsb };
    // Sent: what came before the device went, at least half the sheet.
    enum Rows { Half, Whole, AtMostHalf, Sent };
    enum Next { NextSheet, DeviceGone };
    const struct {
        const char* why;
        Bus bus;
        FaultKind fault;
        SANE_Status page;
        Rows rows;
        Next next;
        std::optional<FaultKind> also = std::nullopt;  // a second fault of the same sheet
    } cases[] = {
        {"short sheet over SCSI", Bus::Scsi, FaultKind::ShortSheet, SANE_STATUS_IO_ERROR, Half, NextSheet},
        {"short sheet, Canon DR", Bus::CanonDr, FaultKind::ShortSheet, SANE_STATUS_EOF, Half, NextSheet},
        {"short sheet, Canon DR with a length", Bus::CanonDrSized, FaultKind::ShortSheet, SANE_STATUS_EOF, Half,
         NextSheet},
        {"transfers ending inside lines over SCSI", Bus::Scsi, FaultKind::PartialTransfers, SANE_STATUS_EOF, Whole,
         NextSheet},
        {"transfers ending inside lines, Canon DR with a length", Bus::CanonDrSized, FaultKind::PartialTransfers,
         SANE_STATUS_EOF, Whole, NextSheet},
        {"transfers ending inside lines, Canon DR with a count", Bus::CanonDrCounted, FaultKind::PartialTransfers,
         SANE_STATUS_EOF, Whole, NextSheet},
        // The last transfer completes the line the one before left partial.
        {"short sheet in transfers ending inside lines, Canon DR with a length", Bus::CanonDrSized,
         FaultKind::ShortSheet, SANE_STATUS_EOF, Half, NextSheet, FaultKind::PartialTransfers},
        {"hardware error in transfers ending inside lines, Canon DR with a length", Bus::CanonDrSized,
         FaultKind::DeviceError, SANE_STATUS_IO_ERROR, AtMostHalf, NextSheet, FaultKind::PartialTransfers},
        {"hardware error over SCSI", Bus::Scsi, FaultKind::DeviceError, SANE_STATUS_IO_ERROR, AtMostHalf, NextSheet},
        {"hardware error over USB", Bus::PlainUsb, FaultKind::DeviceError, SANE_STATUS_IO_ERROR, AtMostHalf,
         NextSheet},
        {"hardware error, Canon DR", Bus::CanonDr, FaultKind::DeviceError, SANE_STATUS_IO_ERROR, AtMostHalf,
         NextSheet},
        {"unplugged mid-page over USB", Bus::PlainUsb, FaultKind::Unplug, SANE_STATUS_IO_ERROR, Sent, DeviceGone},
        {"unplugged mid-page over SCSI", Bus::Scsi, FaultKind::Unplug, SANE_STATUS_IO_ERROR, Sent, DeviceGone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = nullptr;
        if (c.bus == Bus::Scsi) {
            handle = openRowOn(kScsiRow, true);
        } else if (c.bus == Bus::PlainUsb) {
            handle = openFeeder(plainFeeder(), 2, "ADF Front");
        } else {
            // feature_word3 bit 0: data behind a length header; bit 1: a
            // count query first. The row is attached as it is and both sides
            // then speak the framing the bit names.
            const std::uint32_t framed = c.bus == Bus::CanonDrSized ? 1u : c.bus == Bus::CanonDrCounted ? 2u : 0u;
            const int link = c.bus == Bus::CanonDrSized     ? CONN_USB_CANONDR_SIZED
                             : c.bus == Bus::CanonDrCounted ? CONN_USB_CANONDR_COUNTED
                                                            : CONN_USB_CANONDR;
            handle = openScanner(scannersim::profileForRow(kCanonDrRow), [this, framed, link](device_record* dev) {
                ownRow(dev).feature_word3 |= framed;
                dev->link_type = link;
                scanner().speakCanonDr(scannersim::framingOf(dev->table_row->feature_word1, framed));
            });
            model = &scanner().target();
            model->change([](scannersim::ScannerSettings& kept) { kept.sheets = 2; });
            ASSERT_NE(handle, nullptr);
            ASSERT_EQ(handle->connection.type, link);
            ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
            // The row's gamma comes in software: an identity leaves the page alone.
            for (int i = 0; i < 256; ++i)
                handle->gamma_table[0][i] = i;
        }
        ASSERT_NE(handle, nullptr);
        smallWindow(handle, "Gray", 150);
        const int broken = model->scanning().nextSheet();
        model->scanning().addFault({c.fault, broken});
        if (c.also)
            model->scanning().addFault({*c.also, broken});
        const auto descriptors = openDescriptors();
        const int running = threads();
        startPage(handle);
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, c.page);
        const std::string side = rasterOf(model->scanning().sides().back().pnm);
        const std::size_t line = static_cast<std::size_t>(handle->params.bytes_per_line);
        const std::size_t lines = static_cast<std::size_t>(handle->params.lines);
        ASSERT_EQ(side.size(), line * lines);
        const std::size_t half = lines / 2 * line;
        switch (c.rows) {
        case Half: EXPECT_EQ(page.bytes.size(), half); break;
        case Whole: EXPECT_EQ(page.bytes.size(), side.size()); break;
        case AtMostHalf: EXPECT_LE(page.bytes.size(), half); break;
        case Sent:
            EXPECT_EQ(page.bytes.size(), side.size() - model->scanning().pending()) << "rows sent were lost";
            EXPECT_GE(page.bytes.size(), half);
            EXPECT_LT(page.bytes.size(), side.size());
            break;
        }
        EXPECT_EQ(page.bytes.size() % line, 0u) << "a partial row";
        EXPECT_EQ(side.compare(0, page.bytes.size(), page.bytes), 0) << "the rows differ from the sheet's";
        EXPECT_EQ(handle->reader_thread, nullptr);
        EXPECT_EQ(threadsAfterSettling(running), running);
        EXPECT_EQ(descriptorsLeft(descriptors), std::vector<std::string>{});

        if (c.next == NextSheet) {
            ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
            const Page next = readPage(handle);
            EXPECT_EQ(next.status, SANE_STATUS_EOF);
            EXPECT_EQ(model->scanning().sides().back().sheet, broken + 1);
            EXPECT_TRUE(next.bytes == rasterOf(model->scanning().sides().back().pnm)) << "not the next sheet";
        } else {
            EXPECT_THAT(handle->fault, testing::HasSubstr("the scanner is gone from the bus"));
            // Every command fails at once on a gone device: no time-out is
            // waited for.
            const SANE_Status started = returnsWithin(5s, "the start after the unplug", [handle] {
                                            return sane_scsiscan_start(handle);
                                        }).first;
            EXPECT_EQ(started, SANE_STATUS_IO_ERROR);
            EXPECT_EQ(handle->reader_thread, nullptr);
            EXPECT_EQ(model->scanning().sides().back().sheet, broken) << "a sheet was fed";
            EXPECT_EQ(threadsAfterSettling(running), running);
            EXPECT_EQ(descriptorsLeft(descriptors), std::vector<std::string>{});
        }
        sane_scsiscan_cancel(handle);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        if (c.bus != Bus::Scsi)
            unplug(scanner());
        else if (c.fault == FaultKind::Unplug)
            unplugKeptScsi();  // its node fails for good: later tests plug a fresh one
    }
}

// Row 57's scanner as a duplex feeder with the extended protocol, whose
// window asks for the sides: the rear comes through its second USB device,
// each READ's bytes half from each device.
scannersim::DeviceProfile secondDeviceDuplexFeeder()
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(57);
    profile.traits.kind = scannersim::ScannerTraits::Kind::Sheetfed;
    profile.traits.adf = profile.traits.duplex = true;
    profile.traits.extendedProtocol = true;
    return profile;
}

// The transfer of the rear's bytes on the second USB device (row 57, ADF
// Duplex) at the read past the sheet's middle goes wrong as the scanner's
// own device's can: it stays silent until the host's time-out (30 s) and
// the bytes come to the next transfer, or it ends after three bytes and the
// rest never comes. The silent transfer is read on as one of the scanner's
// own device is: both pages are the model's sides, nothing said of them.
// The cut one ends the front page with an I/O error naming what the scanner
// sent against what was asked and what its second device sent of its half
// (the read's bytes, half from each device, the second's 3 behind the
// first's).
TEST_F(ScanTest, ATransferOfTheSecondUsbDeviceIsReadOnOrNamedAsTheScannersOwn)
{
    using scannersim::FaultKind;
    const struct {
        const char* why;
        FaultKind fault;
        bool pagesWhole;
    } cases[] = {
        {"a silent transfer, its bytes late", FaultKind::SilentRearRead, true},
        {"a transfer cut short", FaultKind::CutRearRead, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openFeeder(secondDeviceDuplexFeeder(), 1, "ADF Duplex");
        ASSERT_NE(handle, nullptr);
        // The host's time-out that ends the silent transfer, as the
        // configuration (read as the driver starts) can limit it: 1.5 s
        // instead of the transport's 30 s.
        max_usb_timeout = 1500;
        ASSERT_NE(secondDevice(), nullptr);
        model->scanning().addFault({c.fault, 1});
        smallWindow(handle, "Gray", 150);
        // 200 mm long: a side takes several reads.
        ASSERT_EQ(setWord(handle, OPT_BR_Y, SANE_FIX(212)), SANE_STATUS_GOOD);
        for (auto& table : handle->gamma_table)
            for (int i = 0; i < kGammaEntries; ++i)
                table[i] = i;
        testing::internal::CaptureStderr();
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        for (std::size_t page = 0; page < (c.pagesWhole ? 2u : 1u); ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
            const Page read = driverclient::readPage(handle, 45s);
            EXPECT_FALSE(read.stalled);
            if (!c.pagesWhole) {
                EXPECT_EQ(read.status, SANE_STATUS_IO_ERROR);
                std::smatch said;
                ASSERT_TRUE(std::regex_search(handle->fault, said,
                                              std::regex("command 28 \\(read\\): the scanner sent ([0-9,]+) of "
                                                         "([0-9,]+) bytes, its second USB device 3 of its ([0-9,]+)$")))
                    << handle->fault;
                const auto number = [](std::string digits) {
                    std::erase(digits, ',');
                    return std::stol(digits);
                };
                EXPECT_EQ(number(said[1]), number(said[3]) + 3);
                EXPECT_EQ(number(said[2]), 2 * number(said[3]));
                continue;
            }
            EXPECT_EQ(read.status, SANE_STATUS_EOF);
            const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
            ASSERT_EQ(sides.size(), 2u);
            EXPECT_EQ(differingPixels(handle, read, sides[page]), "0");
        }
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.pagesWhole) {
            EXPECT_THAT(said, testing::Not(testing::HasSubstr("scsiscan: page"))) << "a page was said to fail";
        }
        closeAndUnplug(handle);
    }
}

// A scanner with a second USB device (row 57, whose rear side comes through
// it) is pulled out while the driver has it open, and plugged back in; the
// program closes the scanner it lost and starts the driver again, in the same
// process, and the scanner opens and scans a sheet whose pages are the
// model's sides, as it did before it was pulled out. The USB layer still
// offers every device where it saw it: back in the same ports; in other
// ports, the old ones then naming devices that are gone; and the scanner
// back alone, its second device gone, which opens as a scanner whose second
// device was never seen and scans the front.
TEST_F(ScanTest, AScannerPluggedBackInOpensAndScansAgain)
{
    constexpr std::uint8_t kPaperCheck = 0x08;  // the plain family's READ(6) of the paper sensor
    const struct {
        const char* why;
        int port;
        int secondPort;  // 0: the second device stays out
        const char* source;
    } cases[] = {
        {"both back in their ports", 1, 2, "ADF Duplex"},
        {"both in other ports", 3, 4, "ADF Duplex"},
        {"the scanner back without its second device", 1, 0, "ADF Front"},
    };
    const scannersim::DeviceProfile profile = secondDeviceDuplexFeeder();
    ASSERT_NE(profile.secondProduct, 0);
    // One sheet from `source`: each page the side the model scanned.
    const auto scanOneSheet = [this](driver_handle* handle, const char* source) {
        model->change([](scannersim::ScannerSettings& kept) { kept.sheets = 1; });
        ASSERT_EQ(setText(handle, OPT_SOURCE, source), SANE_STATUS_GOOD);
        smallWindow(handle, "Gray", 150);
        for (auto& table : handle->gamma_table)
            for (int i = 0; i < kGammaEntries; ++i)
                table[i] = i;
        const std::size_t pages = std::string(source) == "ADF Duplex" ? 2 : 1;
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        for (std::size_t page = 0; page < pages; ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
            const Page read = readPage(handle);
            EXPECT_EQ(read.status, SANE_STATUS_EOF);
            const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
            ASSERT_GT(sides.size(), page);
            EXPECT_EQ(differingPixels(handle, read, sides[page]), "0");
        }
        sane_scsiscan_cancel(handle);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openFeeder(profile, 1, "ADF Duplex");
        ASSERT_NE(handle, nullptr);
        scanOneSheet(handle, "ADF Duplex");
        // Pulled out: the scanner leaves the bus at the program's next
        // question (its feeder's paper, as the program's monitor asks), and
        // its node fails every request until the driver lets it go.
        scannersim::ScsiReply pulledOut = scannersim::good();
        pulledOut.unplugged = true;
        model->script(kPaperCheck, pulledOut);
        EXPECT_NE(sane_scsiscan_media_check(handle), SANE_STATUS_GOOD);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(*secondDevice());
        unplug(scanner());

        scannersim::UsbScanner& back = plugUsb(c.port, profile);
        scannersim::UsbScanner* second = c.secondPort ? &plugSecondUsb(back, c.secondPort) : nullptr;
        ASSERT_NE(start(back.name()), nullptr);
        handle = nullptr;
        ASSERT_EQ(sane_scsiscan_open(back.name().c_str(), &handle), SANE_STATUS_GOOD);
        EXPECT_EQ(handle->connection.usb_device2 >= 0, second != nullptr);
        model = &back.target();
        scanOneSheet(handle, c.source);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        if (second)
            unplug(*second);
        unplug(back);
    }
}

// The cable pulled in the middle of a page: the scanner (row 3's feeder)
// leaves the bus while the driver holds it open and its reader waits for
// room in a full pipe, in the middle of the sheet's data. The page ends
// with an I/O error that says the scanner is gone, holding every row it sent
// before; the next start says so at once, and no reader thread or
// descriptor is left behind. Plugged back into the same port, the scanner
// opens again and scans a page whole.
TEST_F(ScanTest, AScannerPulledOutMidPageEndsThePageAndScansOncePluggedBack)
{
    driver_handle* handle = openFeeder(plainFeeder(), 2, "ADF Front");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Gray", 300);  // 472 x 354: more than a pipe holds
    const auto descriptors = openDescriptors();
    const int running = threads();
    startPage(handle);
    waitForAFullPipe(handle);
    // What the scanner sent before it went; its model goes with it.
    const std::string side = rasterOf(model->scanning().sides().back().pnm);
    const std::size_t sent = side.size() - model->scanning().pending();
    ASSERT_LT(sent, side.size()) << "the whole page was sent before the cable was pulled";
    unplug(scanner());
    model = nullptr;

    const Page page = readPage(handle);
    EXPECT_EQ(page.status, SANE_STATUS_IO_ERROR);
    EXPECT_THAT(handle->fault, testing::HasSubstr("the scanner is gone from the bus"));
    EXPECT_EQ(page.bytes.size(), sent) << "rows sent were lost";
    EXPECT_EQ(side.compare(0, page.bytes.size(), page.bytes), 0) << "the rows differ from the sheet's";
    EXPECT_EQ(handle->reader_thread, nullptr);
    const SANE_Status started =
        returnsWithin(5s, "the start after the unplug", [handle] { return sane_scsiscan_start(handle); }).first;
    EXPECT_EQ(started, SANE_STATUS_IO_ERROR);
    EXPECT_EQ(threadsAfterSettling(running), running);
    sane_scsiscan_cancel(handle);
    sane_scsiscan_close(handle);
    sane_scsiscan_exit();
    EXPECT_EQ(descriptorsLeft(descriptors), std::vector<std::string>{});

    scannersim::UsbScanner& back = plugUsb(1, plainFeeder());
    ASSERT_NE(start(back.name()), nullptr);
    handle = nullptr;
    ASSERT_EQ(sane_scsiscan_open(back.name().c_str(), &handle), SANE_STATUS_GOOD);
    model = &back.target();
    model->change([](scannersim::ScannerSettings& kept) { kept.sheets = 1; });
    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
    smallWindow(handle, "Gray", 150);
    startPage(handle);
    const Page again = readPage(handle);
    EXPECT_EQ(again.status, SANE_STATUS_EOF);
    ASSERT_EQ(model->scanning().sides().size(), 1u);
    EXPECT_EQ(differingPixels(handle, again, model->scanning().sides().back()), "0");
    sane_scsiscan_cancel(handle);
    sane_scsiscan_close(handle);
    sane_scsiscan_exit();
    unplug(back);
}

// A device that answers the reads of a sheet badly, over USB (row 3's
// feeder) and SCSI (the flatbed of row 166): every read with a check
// condition of random sense, or one read with more than was asked, which
// the bus reports as an overrun; over USB one read with a third of what
// was asked, twice as much, or one byte more, and one read whose transfer
// ends after three bytes, the rest never coming (in the middle of the
// sheet, and at its last read). The page never ends as a whole one (5):
// it ends with the status the fault makes, the handle's fault names the
// cause (a bad answer by what the device sent against what was asked), and
// standard error says it with the page.
TEST_F(ScanTest, ABadAnswerToAReadEndsThePageWithItsCause)
{
    using scannersim::FaultKind;
    const struct {
        const char* why;
        bool scsi;
        FaultKind fault;
        const char* cause;
    } cases[] = {
        {"random sense on every read over USB", false, FaultKind::SenseEveryRead, "command 28 (read): sense"},
        {"random sense on every read over SCSI", true, FaultKind::SenseEveryRead, "command 28 (read): sense"},
        {"an overrun over USB", false, FaultKind::Overrun,
         "command 28 (read): the scanner sent more than the 7,680 bytes asked (the bus reported an overrun)"},
        {"an overrun over SCSI", true, FaultKind::Overrun, "command 28 (read): the bus failed the transfer"},
        {"a third over USB", false, FaultKind::ThirdRead, "command 28 (read): the scanner sent 2,560 of 7,680 bytes"},
        {"twice what was asked over USB", false, FaultKind::LongRead,
         "command 28 (read): the scanner sent more than the 7,680 bytes asked"},
        {"one byte more over USB", false, FaultKind::ByteOverRead,
         "command 28 (read): the scanner sent more than the 7,680 bytes asked (a byte "},
        {"a transfer cut short over USB", false, FaultKind::CutRead,
         "command 28 (read): the scanner sent 3 of 7,680 bytes"},
        {"the last read's transfer cut short over USB", false, FaultKind::CutLastRead,
         "command 28 (read): the scanner sent 3 of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle =
            c.scsi ? openRowOn(kScsiRow, true) : openFeeder(plainFeeder(), 2, "ADF Front");
        ASSERT_NE(handle, nullptr);
        model->scanning().addFault({c.fault, model->scanning().nextSheet()});
        smallWindow(handle, "Gray", 150);
        testing::internal::CaptureStderr();
        startPage(handle);
        const Page page = readPage(handle);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(page.status, SANE_STATUS_EOF);
        EXPECT_NE(page.status, SANE_STATUS_GOOD);
        EXPECT_LT(page.bytes.size(), static_cast<std::size_t>(handle->params.bytes_per_line) *
                                         static_cast<std::size_t>(handle->params.lines));
        EXPECT_THAT(handle->fault, testing::HasSubstr(c.cause));
        EXPECT_THAT(said, testing::HasSubstr("scsiscan: page 1 ended: " +
                                             std::string(sane_status_text(page.status)) + ": " + handle->fault + "\n"));
        sane_scsiscan_cancel(handle);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        if (!c.scsi)
            unplug(scanner());
    }
}

// A scan past a bound ends naming the value and the bound, in the handle's
// fault and on standard error: a start that computes it ends before the
// device is programmed for it, a window the device cannot be sent ends the
// batch's second start, and the lines a colour line gap keeps back end the
// page before its reader reads. The devices' answers that make such scans:
// resolutions up to 9600 dpi on a scanner that scans at listed resolutions
// only (row 5, up to 4800); 2,000,000 dpi from a sensor of 60000 over an
// area of 32767 mm, whose 77402360 device pixels (77402362 rounded down to
// the 8-pixel multiple that fits) scale to 2580078666, more than an int
// counts; a Canon DR contact sensor of 100,000 and of 2,000,000,000 pixels,
// which it sends whole; a window of no width, which has no line to send;
// a colour line gap of 4000 lines on a bed 2 m long,
// which holds back 8002 lines of 5328 bytes (1776 pixels, 150 mm at 300 dpi
// rounded up to 8, in colour). And sensor lines the scanners announce in
// their identity answers: a Canon DR contact sensor of 4294967295 pixels
// at 600 dpi (taken as the 2147483647 an int holds); a Fujitsu sensor of
// 2,000,000,000 pixels at 300 dpi, which its read mode and window (row 205)
// would tell the device as 8,000,000,000 1/1200 inch, past the 32 bits they
// have; a plain scanner's line of 65535/300 inch at 4800
// dpi (1048560 pixels), whose background lines it reads at 4800 dpi, the
// line times the resolution more than an int counts.
TEST_F(ScanTest, AScanPastABoundEndsNamingTheValueAndTheBound)
{
    enum Ends { AtTheFirstStart, AtTheSecondStart, WithThePage };
    // A scanner announcing a sensor line of `pixels` at `dpi`, its optical
    // and highest resolution.
    const auto sensorLine = [](std::uint32_t pixels, int dpi) {
        return [pixels, dpi](scannersim::ScannerTraits& traits) {
            traits.opticalDpi = traits.maxDpi = dpi;
            traits.sensorLinePixels = pixels;
        };
    };
    // A Canon DR contact sensor (row 144 sends its whole width) of `pixels`.
    const auto contactSensor = [](int pixels) {
        return [pixels](device_record* dev) {
            dev->optical_dpi = 600;
            dev->line_width = pixels;
        };
    };
    const struct {
        const char* why;
        int row;
        std::function<void(device_record*)> answered;
        const char* mode;
        int dpi;
        double width, length;  // mm, of the window from the bed's corner
        Ends ends;
        const char* fault;
        // What the scanner announces besides its row's own, and the
        // background lines the scan asks for.
        std::function<void(scannersim::ScannerTraits&)> announces = {};
        int backgroundLines = 0;
    } cases[] = {
        {"9600 dpi, listed resolutions up to 4800", 5, [](device_record* dev) { dev->max_dpi = 19200; }, "Gray", 9600,
         25.4, 25.4, AtTheFirstStart, "a resolution of 9600 dpi is more than the scanner scans at (at most 4800)"},
        {"lines no int counts", 125,
         [](device_record* dev) {
             dev->optical_dpi = 60000;
             dev->max_dpi = 2000000;
             dev->area_width[AREA_FLATBED] = dev->area_length[AREA_FLATBED] = 32767;
         },
         "Gray", 2000000, 32767, 1, AtTheFirstStart,
         "an image line of 2580078666 pixels is more than a scanner sends (at most 67200)"},
        {"a contact sensor of 100000 pixels", 144, contactSensor(100000), "Gray", 600, 25.4, 25.4, AtTheSecondStart,
         "a full-width line of 100000 pixels is more than a scanner sends (at most 67200)"},
        {"a contact sensor no int multiplies", 144, contactSensor(2000000000), "Gray", 600, 25.4, 25.4,
         AtTheSecondStart,
         "a full-width line of 2000000000 pixels is more than a scanner sends (at most 67200)"},
        {"a window of no width", 125, [](device_record*) {}, "Gray", 300, 0, 25.4, AtTheSecondStart,
         "a device line of 0 pixels holds no image (at least 1)"},
        {"a colour line gap of 4000 lines", 125,
         [](device_record* dev) {
             dev->optical_dpi = 300;
             dev->pack_colors = true;
             dev->channel_line_gap = 4000;
             dev->area_length[AREA_FLATBED] = 2000;
         },
         "Color", 300, 150, 25.4, WithThePage,
         "a colour line gap of 4000 lines holds 42634656 bytes back, more than a scanner needs (at most 33554432)"},
        {"a contact sensor announced of 4294967295 pixels", 144, [](device_record*) {}, "Gray", 600, 25.4, 25.4,
         AtTheSecondStart, "a full-width line of 2147483647 pixels is more than a scanner sends (at most 67200)",
         sensorLine(4294967295u, 600)},
        {"a Fujitsu sensor line past 32 bits of 1/1200 inch", 205, [](device_record*) {}, "Gray", 300, 25.4, 25.4,
         AtTheFirstStart, "a sensor line of 8000000000 pixels at 1200 dpi is more than a scanner sends (at most 67200)",
         sensorLine(2000000000, 300)},
        {"background lines no int multiplies", kPlainFlatbedRow, [](device_record*) {}, "Gray", 4800, 25.4, 25.4,
         AtTheSecondStart, "a sensor line of 1048560 pixels at 4800 dpi is more than a scanner sends (at most 67200)",
         [&sensorLine](scannersim::ScannerTraits& traits) {
             sensorLine(1048560, 4800)(traits);
             traits.extendedProtocol = true;  // for a resolution past 25500 dpi
             traits.backgroundRaster = true;
         },
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        scannersim::DeviceProfile profile = scannersim::profileForRow(c.row);
        if (c.announces)
            c.announces(profile.traits);
        driver_handle* handle = openScanner(profile, c.answered);
        ASSERT_NE(handle, nullptr);
        if (c.backgroundLines) {
            ASSERT_EQ(setWord(handle, OPT_BACKGROUND, c.backgroundLines), SANE_STATUS_GOOD);
        }
        ASSERT_EQ(setText(handle, OPT_MODE, c.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_RESOLUTION, c.dpi), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_TL_X, 0), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_TL_Y, 0), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_BR_X, SANE_FIX(c.width)), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_BR_Y, SANE_FIX(c.length)), SANE_STATUS_GOOD);
        const std::size_t commands = scanner().target().commands().size();
        testing::internal::CaptureStderr();
        SANE_Status status = sane_scsiscan_start(handle);
        if (c.ends != AtTheFirstStart && status == SANE_STATUS_GOOD)
            status = sane_scsiscan_start(handle);
        if (c.ends == WithThePage && status == SANE_STATUS_GOOD)
            status = readPage(handle).status;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, SANE_STATUS_INVALID);
        EXPECT_EQ(handle->fault, c.fault);
        EXPECT_THAT(said, testing::HasSubstr(std::string(c.ends == WithThePage ? "scsiscan: page 1 ended: invalid: "
                                                                               : "scsiscan: page 1 did not start: "
                                                                                 "invalid: ") +
                                             c.fault + "\n"));
        if (c.ends == AtTheFirstStart) {
            EXPECT_EQ(scanner().target().commands().size(), commands) << "the device was programmed for it";
        }
        sane_scsiscan_cancel(handle);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// A start refused before its batch fed a sheet leaves the feeder as the
// user loaded it, on a scanner whose row clears its feeder when a batch is
// cancelled (row 5, feature_word2 bit 7): a resolution past the scanner's,
// refused at the first start, and a window of no width, refused at the
// second once the batch was prepared, send neither SCAN nor RELEASE UNIT,
// and a scan with good settings then takes both sheets, each page the
// model's side. A start that fails once it has asked for the sheet (a jam
// as the SCAN feeds it) still ends its batch by pushing the sheets left out.
TEST_F(ScanTest, AStartRefusedBeforeItsFirstSheetLeavesTheFeederAlone)
{
    constexpr std::uint8_t kScan = 0x1B;
    constexpr std::uint8_t kReleaseUnit = 0x17;
    const struct {
        const char* why;
        int dpi;
        double width;  // mm
        bool jam;
        int startsBeforeRefusal;
        int sheetsLeft;
    } cases[] = {
        {"9600 dpi", 9600, 40, false, 0, 2},
        {"a window of no width", 150, 0, false, 1, 2},
        {"a jam as the sheet is fed", 150, 40, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        scannersim::DeviceProfile profile = scannersim::profileForRow(5);
        profile.traits.adf = true;
        // It announces 9600 dpi and scans at its listed resolutions, up to 4800.
        profile.traits.opticalDpi = profile.traits.maxDpi = 9600;
        driver_handle* handle = openFeeder(profile, 2, "ADF Front");
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(handle->dev->table_row->feature_word2 & kWord2FlushReleasesUnit1);
        if (c.jam)
            model->scanning().addFault({scannersim::FaultKind::JamBefore, 1});
        smallWindow(handle, "Gray", 150);
        for (auto& table : handle->gamma_table)
            for (int i = 0; i < kGammaEntries; ++i)
                table[i] = i;
        ASSERT_EQ(setWord(handle, OPT_RESOLUTION, c.dpi), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_BR_X, SANE_FIX(10 + c.width)), SANE_STATUS_GOOD);
        const auto sent = [this](std::uint8_t opcode) {
            const std::vector<scannersim::Bytes> commands = model->commands();
            return std::count_if(commands.begin(), commands.end(),
                                 [opcode](const scannersim::Bytes& cdb) { return cdb[0] == opcode; });
        };
        for (int start = 0; start < c.startsBeforeRefusal; ++start)
            ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sane_scsiscan_start(handle), c.jam ? SANE_STATUS_JAMMED : SANE_STATUS_INVALID);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(model->settings().sheets, c.sheetsLeft);
        if (c.jam) {
            closeAndUnplug(handle);
            continue;
        }
        EXPECT_EQ(sent(kScan), 0);
        EXPECT_EQ(sent(kReleaseUnit), 0);
        EXPECT_TRUE(model->scanning().sides().empty());

        ASSERT_EQ(setWord(handle, OPT_RESOLUTION, 150), SANE_STATUS_GOOD);
        ASSERT_EQ(setWord(handle, OPT_BR_X, SANE_FIX(50)), SANE_STATUS_GOOD);
        expectFeederBatch(handle, 2);
        closeAndUnplug(handle);
    }
}

// A lamp that is not lit makes the first start answer 12, asking the device
// at most once a second, until it is lit; only then is the batch prepared.
TEST_F(ScanTest, TheFirstStartWaitsForTheLamp)
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(kPlainFlatbedRow);
    profile.traits.lampReadable = true;
    driver_handle* handle = openScanner(profile);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->dev->lamp_readable);
    model = &scanner().target();
    model->scanning().addFault({scannersim::FaultKind::LampWarming, 1});
    smallWindow(handle, "Gray", 75);
    auto lampReads = [this] {
        int reads = 0;
        for (const scannersim::Bytes& cdb : model->commands())
            reads += cdb.size() == 10 && cdb[0] == 0x28 && cdb[2] == 0xA0;
        return reads;
    };
    std::vector<SANE_Status> answers;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    SANE_Status status = SANE_STATUS_LAMP_WARMING;
    while (status == SANE_STATUS_LAMP_WARMING && std::chrono::steady_clock::now() < deadline) {
        status = sane_scsiscan_start(handle);
        answers.push_back(status);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(status, SANE_STATUS_GOOD);
    EXPECT_EQ(lampReads(), 1 + scannersim::kLampChecks);
    EXPECT_GT(answers.size(), static_cast<std::size_t>(1 + scannersim::kLampChecks)) << "the device was asked each time";
    EXPECT_TRUE(handle->prepared);
    EXPECT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
    EXPECT_EQ(readPage(handle).status, SANE_STATUS_EOF);
}

// A Fujitsu feeder without paper fails where the paper is loaded: 7, not 5.
TEST_F(ScanTest, AnEmptyFujitsuFeederHasNoDocuments)
{
    driver_handle* handle = openFeeder(scannersim::profileForRow(kFujitsuRow), 0, "ADF Front");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Gray", 150);
    ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
    EXPECT_EQ(sane_scsiscan_start(handle), SANE_STATUS_NO_DOCS);
    bool loaded = false;
    for (const scannersim::Bytes& cdb : model->commands())
        loaded |= cdb[0] == 0x31 && cdb[1] == 1;
    EXPECT_TRUE(loaded) << "no OBJECT POSITION";
}

// The model's feeder keeps a sheet nobody released in its paper path: the
// next SCAN answers a paper jam until RELEASE UNIT ejects it, as a device of
// the families that eject that way does. The driver releases each page's
// sheet at its end, so a feeder batch feeds every sheet.
TEST_F(ScanTest, AnUnreleasedSheetKeepsTheNextFromFeeding)
{
    driver_handle* handle = openFeeder(plainFeeder(), 3, "ADF Front");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Gray", 75);
    startPage(handle);
    ASSERT_EQ(readPage(handle).status, SANE_STATUS_EOF);
    const std::uint8_t scan[6] = {0x1B, 0, 0, 0, 1, 0};
    const std::uint8_t release[6] = {0x17, 0, 0, 0, 0, 0};
    EXPECT_EQ(scsi_cmd(&handle->connection, scan, sizeof scan, nullptr, 0, nullptr, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(scsi_cmd(&handle->connection, scan, sizeof scan, nullptr, 0, nullptr, nullptr), SANE_STATUS_JAMMED);
    EXPECT_EQ(scsi_cmd(&handle->connection, release, sizeof release, nullptr, 0, nullptr, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(scsi_cmd(&handle->connection, scan, sizeof scan, nullptr, 0, nullptr, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(model->scanning().nextSheet(), 4);
}

// The acceleration table of a device whose target speed is its start speed
// holds that speed throughout (each entry one less, as sent).
TEST(AccelerationTable, EqualSpeedsGiveAFlatTable)
{
    acceleration_info info{};
    info.total_steps = 12;
    info.stable_steps = 5;
    info.table_units = 1;
    info.base_units = 1;
    info.start_speed = info.target_speed = 40;
    info.table_count = 1;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(info.total_steps) + 1000, 0xEE);
    ASSERT_EQ(build_acceleration_table(info, table.data()), SANE_STATUS_GOOD);
    for (int i = 0; i < info.total_steps; ++i)
        EXPECT_EQ(table[static_cast<std::size_t>(i)], 39) << i;

    info.target_speed = 50;  // faster than the start
    EXPECT_EQ(build_acceleration_table(info, table.data()), SANE_STATUS_INVALID);
}

// The plain feeder scanning both sides in one pass.
scannersim::DeviceProfile plainDuplexFeeder()
{
    scannersim::DeviceProfile profile = plainFeeder();
    profile.traits.duplex = true;
    profile.traits.extendedProtocol = true;
    return profile;
}

// A duplex sheet in one stream: the front page is the sheet's front, the
// next page its back, replayed from the rear file with no device command;
// then the next sheet.
TEST_F(ScanTest, DuplexPagesAreTheSheetsSides)
{
    driver_handle* handle = openFeeder(plainDuplexFeeder(), 2, "ADF Duplex");
    ASSERT_NE(handle, nullptr);
    for (const char* mode : {"Gray", "Color"}) {
        SCOPED_TRACE(mode);
        smallWindow(handle, mode, 100);
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        for (const Side side : {Side::Front, Side::Back}) {
            const std::size_t commands = model->commands().size();
            ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
            const Page page = readPage(handle);
            EXPECT_EQ(page.status, SANE_STATUS_EOF);
            if (side == Side::Back) {
                EXPECT_EQ(model->commands().size(), commands) << "the back page asked the device";
            }
            const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
            ASSERT_GE(sides.size(), 2u);
            const scannersim::ScannedSide& expected = sides[sides.size() - (side == Side::Front ? 2 : 1)];
            EXPECT_EQ(expected.side, side);
            EXPECT_EQ(differingPixels(handle, page, expected), "0");
        }
        EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
    }
}

// Row 33 (0638:0A94) scans colour duplex in one pass with the sides' colour
// lines 12 optical lines apart, so each side's page takes the device lines
// of its window (a multiple of the lines a read moves) and 2 x 3 lines more
// at 150 dpi: no multiple. The device sends the sides in groups of a read's
// lines and then each side's last, shorter group. Both pages hold exactly
// the lines their parameters announce.
TEST_F(ScanTest, ALineShiftedDuplexSheetGivesEachSideTheLinesItAnnounces)
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(33);
    profile.traits.kind = scannersim::ScannerTraits::Kind::Sheetfed;
    profile.traits.adf = true;
    profile.traits.extendedProtocol = profile.traits.duplex = true;
    driver_handle* handle = openFeeder(profile, 1, "ADF Duplex");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Color", 150);
    ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
    for (const Side side : {Side::Front, Side::Back}) {
        SCOPED_TRACE(side == Side::Front ? "front" : "back");
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        const scan_geometry& g = handle->geometry;
        ASSERT_TRUE(g.interlaced);
        ASSERT_NE(g.line_shift, 0);
        const int sideLines = g.dev_lines + 2 * std::abs(g.line_shift);
        ASSERT_NE(sideLines % handle->dev->read_granularity, 0) << "each side's lines fill whole reads";
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, SANE_STATUS_EOF);
        EXPECT_EQ(page.bytes.size(), static_cast<std::size_t>(handle->params.bytes_per_line) *
                                         static_cast<std::size_t>(handle->params.lines));
    }
    sane_scsiscan_cancel(handle);
}

// The plain flatbed speaking the extended protocol, which calibrates at
// the start when the device asks for it.
scannersim::DeviceProfile plainExtended()
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(kPlainFlatbedRow);
    profile.traits.extendedProtocol = true;
    return profile;
}

// Uncalibrated, the sensor's columns (each of its own gain and dark level)
// stripe the page; calibrated at the start, with the gains the driver
// uploads, the page is the sheet within one level.
TEST_F(ScanTest, ACalibratedPageIsTheSheetWithinALevel)
{
    for (const char* mode : {"Gray", "Color"}) {
        for (const bool calibrates : {false, true}) {
            SCOPED_TRACE(std::string(mode) + (calibrates ? " calibrated" : " uncalibrated"));
            driver_handle* handle =
                openScanner(plainExtended(), [calibrates](device_record* dev) { dev->must_calibrate = calibrates; });
            ASSERT_NE(handle, nullptr);
            model = &scanner().target();
            model->change([](scannersim::ScannerSettings& kept) { kept.unevenSensor = true; });
            smallWindow(handle, mode, 150);
            startPage(handle);
            const Page page = readPage(handle);
            EXPECT_EQ(page.status, SANE_STATUS_EOF);
            const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
            ASSERT_EQ(sides.size(), 1u);
            EXPECT_EQ(model->settings().shading.empty(), !calibrates);
            expectCalibrationShows(handle, page, sides.back(), calibrates, kOneLevel);
            EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
            sane_scsiscan_close(handle);
            sane_scsiscan_exit();
            unplug(scanner());
        }
    }
}

// A feeder with a background raster: its forty lines, read at the batch's
// first page, come ahead of each page, the front's before the front and
// the rear's before the back, then the sheet's side.
TEST_F(ScanTest, BackgroundLinesComeAheadOfThePage)
{
    driver_handle* handle = openScanner(plainDuplexFeeder(), [this](device_record* dev) {
        ownRow(dev).feature_word2 |= 1u << 11;  // background lines as wide as the device's
        dev->has_background_raster = true;
    });
    ASSERT_NE(handle, nullptr);
    model = &scanner().target();
    model->change([](scannersim::ScannerSettings& kept) { kept.sheets = 1; });
    ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Duplex"), SANE_STATUS_GOOD);
    smallWindow(handle, "Gray", 100);
    ASSERT_EQ(setWord(handle, OPT_BACKGROUND, 40), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
    for (const Side side : {Side::Front, Side::Back}) {
        SCOPED_TRACE(side == Side::Front ? "front" : "back");
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        SANE_Parameters announced{};
        ASSERT_EQ(sane_scsiscan_get_parameters(handle, &announced), SANE_STATUS_GOOD);
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, SANE_STATUS_EOF);
        const std::size_t line = static_cast<std::size_t>(handle->params.bytes_per_line);
        ASSERT_EQ(page.bytes.size(), line * static_cast<std::size_t>(announced.lines));
        ASSERT_EQ(announced.lines, handle->params.lines + 40);
        const char background = static_cast<char>(side == Side::Front ? scannersim::kFrontBackground
                                                                       : scannersim::kRearBackground);
        EXPECT_EQ(page.bytes.substr(0, 40 * line), std::string(40 * line, background));
        const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
        ASSERT_EQ(sides.size(), 2u);
        EXPECT_EQ(differingPixels(handle, page.bytes.substr(40 * line), sides[side == Side::Front ? 0 : 1], "0"), "0");
    }
    int backgroundReads = 0;
    for (const scannersim::Bytes& cdb : model->commands())
        backgroundReads += cdb[0] == 0x28 && cdb[2] == 0x9B;
    EXPECT_EQ(backgroundReads, 2) << "the front's and the rear's forty lines, once";
    EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
}

// A Canon DR feeder on the uneven sensor, whose columns alone are up to a
// quarter apart: its first page calibrates, with the device's own lines
// (feature_word3 bit 3) or by the gain search and the driver's dark and
// white lines (bit 2), and the driver's shading evens the columns out; or
// the device shades what it sends itself after the gain search, by the
// shading tables the driver uploads (bit 4) or by its own plate (bit 6).
// The page is the sheet within one level (two with the driver's byte-wide
// dark and plate lines of bit 2 and the byte-wide tables of bit 4). The same row that skips its calibration
// (none of bits 2, 3 and 4 in the driver's row) gives a page of which more
// than half the pixels are more than a level off. A sensor that sends its
// line mirrored (row 129's front) is shaded in the order it reads the line,
// and one that sends its colour lines a channel after the other (row 129)
// by the calibration lines it sends so too.
TEST_F(ScanTest, CanonDrShadingEvensOutTheSensor)
{
    constexpr std::uint32_t kCalibrationBits = (1u << 2) | (1u << 3) | (1u << 4);
    const struct {
        const char* method;
        std::uint32_t word3;
        const char* fuzz;
        int row = kCanonDrRow;
        const char* mode = "Gray";
    } cases[] = {
        {"device lines", 1u << 3, kOneLevel},
        // Two levels: the driver's dark and plate lines come as bytes too.
        {"gain search, software shading", 1u << 2, "0.8%"},
        // Two levels near white: the tables carry the white as 25600 / its
        // byte, a step of up to 0.8 % there.
        {"gain search, shading tables", 1u << 4, "0.8%"},
        {"gain search, the device's plate", (1u << 2) | (1u << 6), kOneLevel},
        {"gain search, software shading, a mirrored front", 1u << 2, "0.8%", 129},
        {"gain search, software shading, colour", 1u << 2, "0.8%", kCanonDrRow, "Color"},
        {"gain search, software shading, colour a channel after the other, a mirrored front", 1u << 2, "0.8%", 129,
         "Color"},
    };
    for (const auto& c : cases) {
        for (const bool calibrates : {true, false}) {
            SCOPED_TRACE(std::string(c.method) + (calibrates ? "" : ", calibration skipped"));
            scannersim::DeviceProfile profile = scannersim::profileForRow(c.row);
            profile.word3 = c.word3;
            const std::uint32_t word3 = calibrates ? c.word3 : c.word3 & ~kCalibrationBits;
            driver_handle* handle = openScanner(profile, [this, word3](device_record* dev) {
                ownRow(dev);
                row.feature_word3 = word3;
            });
            ASSERT_NE(handle, nullptr);
            model = &scanner().target();
            model->change([](scannersim::ScannerSettings& kept) {
                kept.sheets = 1;
                kept.unevenSensor = true;
            });
            ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
            ASSERT_EQ(setText(handle, OPT_MODE, c.mode), SANE_STATUS_GOOD);
            ASSERT_EQ(setWord(handle, OPT_RESOLUTION, 600), SANE_STATUS_GOOD);
            ASSERT_EQ(setWord(handle, OPT_TL_X, 0), SANE_STATUS_GOOD);
            ASSERT_EQ(setWord(handle, OPT_TL_Y, 0), SANE_STATUS_GOOD);
            ASSERT_EQ(setWord(handle, OPT_BR_X, SANE_FIX(40)), SANE_STATUS_GOOD);
            ASSERT_EQ(setWord(handle, OPT_BR_Y, SANE_FIX(20)), SANE_STATUS_GOOD);
            expectFirstPageShowsCalibration(handle, calibrates, c.fuzz);
            EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
            sane_scsiscan_close(handle);
            sane_scsiscan_exit();
            unplug(scanner());
        }
    }
}

// A Canon DR row whose words ask for no calibration (none of feature_word3
// bits 2 to 4, row 149) is sent no gains and no calibration scan: its
// device evens out its uneven sensor itself, and the driver leaves its
// grey and colour pages as they come, the sheet within a level.
TEST_F(ScanTest, AnUncalibratedCanonDrRowsDeviceEvensOutItsOwnSensor)
{
    for (const char* mode : {"Gray", "Color"}) {
        SCOPED_TRACE(mode);
        driver_handle* handle = openFeeder(scannersim::profileForRow(kCanonDrRow), 1, "ADF Front");
        ASSERT_NE(handle, nullptr);
        model->change([](scannersim::ScannerSettings& kept) { kept.unevenSensor = true; });
        smallWindow(handle, mode, 150);
        expectFirstPageShowsCalibration(handle, true, kOneLevel);
        for (const scannersim::Bytes& cdb : model->commands())
            EXPECT_NE(cdb[0], 0xE1) << "gains set for a row that asks for no calibration";
        EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// Shading arrays narrower than the page's line (left by a calibration at
// another window) are left out of a Canon DR page rather than read past
// their end: the page is the model's even side as it scanned it, where the
// arrays' own four values (a quarter of the range taken off, then doubled)
// would have changed its first pixels.
TEST_F(ScanTest, NarrowerShadingArraysAreLeftOut)
{
    driver_handle* handle = openFeeder(scannersim::profileForRow(149), 1, "ADF Front");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Gray", 150);
    // The row's gamma comes in software: an identity leaves the page alone.
    for (int i = 0; i < 256; ++i)
        handle->gamma_table[0][i] = i;
    handle->dark_data.assign(4, 0x4000);
    handle->white_data.assign(4, 0x8000);
    startPage(handle);
    const Page page = readPage(handle);
    EXPECT_EQ(page.status, SANE_STATUS_EOF);
    const std::vector<scannersim::ScannedSide> sides = scanner().target().scanning().sides();
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_EQ(differingPixels(handle, page, sides.back()), "0");
    sane_scsiscan_cancel(handle);
}

// A rear file that cannot be opened ends the duplex page with an I/O error
// instead of losing the back side without a word; a cancel inside a duplex
// page leaves no rear side on the disk.
TEST_F(ScanTest, TheRearFileFailsLoudlyAndIsEmptiedByACancel)
{
    driver_handle* handle = openFeeder(plainDuplexFeeder(), 5, "ADF Duplex");
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Color", 300);

    const std::string kept = handle->rear_filename;
    handle->rear_filename = folder.file("no-such-folder/rear");
    startPage(handle);
    EXPECT_EQ(readPage(handle).status, SANE_STATUS_IO_ERROR);
    sane_scsiscan_cancel(handle);
    handle->rear_filename = kept;

    startPage(handle);
    EXPECT_EQ(readPage(handle, 200000).status, SANE_STATUS_GOOD);
    EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_CANCELLED);
    EXPECT_EQ(testsupport::readFile(kept), "");
}

// A cancel in the middle of a page, from the caller's thread after a part
// of it and from another thread while the caller waits in a read, returns
// within a second and leaves no reader thread and no descriptor behind.
TEST_F(ScanTest, CancelInsideAPageLeavesNothingBehind)
{
    driver_handle* handle = openRowOn(kPlainFlatbedRow, false);
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Color", 300);
    const auto descriptors = openDescriptors();
    const int running = threads();

    startPage(handle);
    const Page part = readPage(handle, 4096);
    ASSERT_EQ(part.status, SANE_STATUS_GOOD);
    EXPECT_EQ(returnsWithin(1s, "the cancel", [handle] { return sane_scsiscan_cancel(handle); }).first,
              SANE_STATUS_CANCELLED);
    EXPECT_EQ(handle->reader_thread, nullptr);
    EXPECT_EQ(threadsAfterSettling(running), running);
    EXPECT_EQ(descriptorsLeft(descriptors), std::vector<std::string>{});

    // The device stays busy: the reader keeps asking while the caller waits.
    model->script(0x28, scannersim::busy(), 100000);
    startPage(handle);
    auto waiting = std::async(std::launch::async, [handle] { return readPage(handle); });
    std::this_thread::sleep_for(200ms);
    cancelTheWaitingRead(handle, waiting, running, descriptors);
}

// A reader whose pipe nobody reads any more stops when cancelled, and the
// program goes on (SIGPIPE is ignored from the driver's start on). The
// driver leaves every other signal's action alone.
TEST_F(ScanTest, AReaderOnAnAbandonedPipeEndsQuietly)
{
    struct sigaction mine {};
    mine.sa_handler = [](int) {};
    struct sigaction before {};
    sigaction(SIGTERM, &mine, &before);
    // The action the program starts with (a shell may hand on "ignored").
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    struct sigaction pipeBefore {};
    sigaction(SIGPIPE, &byDefault, &pipeBefore);

    driver_handle* handle = openRowOn(kPlainFlatbedRow, false);
    ASSERT_NE(handle, nullptr);
    struct sigaction pipeAction {};
    sigaction(SIGPIPE, nullptr, &pipeAction);
    EXPECT_EQ(pipeAction.sa_handler, SIG_IGN);

    // A page larger than the pipe holds, never read: the reader fills the
    // pipe and waits for room, and the cancel, which leaves the read end
    // open until the reader has gone, must still reach it.
    smallWindow(handle, "Color", 300);
    startPage(handle);
    waitForAFullPipe(handle);
    EXPECT_EQ(returnsWithin(1s, "the cancel", [handle] { return sane_scsiscan_cancel(handle); }).first,
              SANE_STATUS_CANCELLED);

    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, mine.sa_handler);
    sigaction(SIGPIPE, nullptr, &pipeAction);
    EXPECT_EQ(pipeAction.sa_handler, SIG_IGN);
    sigaction(SIGTERM, &before, nullptr);
    sigaction(SIGPIPE, &pipeBefore, nullptr);
}

// A device busy for good ends the page with 3 once the reader's limit has
// passed, instead of being asked forever.
TEST_F(ScanTest, ADeviceBusyForGoodEndsThePage)
{
    driver_handle* handle = openRowOn(kPlainFlatbedRow, false);
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Gray", 75);
    const int limit = reader_busy_limit_ms;
    reader_busy_limit_ms = 300;
    model->script(0x28, scannersim::busy(), 100000);
    startPage(handle);
    EXPECT_EQ(readPage(handle).status, SANE_STATUS_DEVICE_BUSY);
    reader_busy_limit_ms = limit;
}

// Closing a handle in the middle of a page stops its reader before the
// connection and the handle go.
TEST_F(ScanTest, ClosingInsideAPageStopsTheReaderFirst)
{
    driver_handle* handle = openRowOn(kPlainFlatbedRow, false);
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Color", 300);
    const int running = threads();
    startPage(handle);
    ASSERT_EQ(readPage(handle, 4096).status, SANE_STATUS_GOOD);
    std::this_thread::sleep_for(300ms);  // the reader fills the pipe and waits
    sane_scsiscan_close(handle);
    EXPECT_EQ(threadsAfterSettling(running), running);
}

// Commands of two threads on one handle never mix on the wire: each holds
// the handle's lock from its command packet to its status.
TEST_F(ScanTest, CommandsOfTwoThreadsDoNotInterleave)
{
    driver_handle* handle = openRowOn(kPlainFlatbedRow, false);
    ASSERT_NE(handle, nullptr);
    std::atomic<int> failures{0};
    auto ask = [&](bool page) {
        for (int i = 0; i < 150; ++i) {
            SANE_Status status = SANE_STATUS_GOOD;
            if (page) {
                std::uint8_t accessories[8] = {};
                std::size_t length = sizeof accessories;
                status = read_data(&handle->connection, 0x64, 0, accessories, &length);
            } else {
                status = wait_ready(&handle->connection, 0);
            }
            failures += status != SANE_STATUS_GOOD;
        }
    };
    std::thread other(ask, true);
    ask(false);
    other.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// The read held by the test between draining the pipe and taking the
// handle's state back (read_drained_hook), and its release.
std::promise<void>* readDrained = nullptr;
std::shared_future<void>* readMayGoOn = nullptr;

void holdTheRead(driver_handle*)
{
    if (readDrained) {
        readDrained->set_value();
        readDrained = nullptr;
        readMayGoOn->wait();
    }
}

// The order a cancel once froze in: the caller's read has drained its
// buffer's worth of the pipe and is about to take the handle's state back,
// the reader waits for room in the full pipe, and the cancel comes from
// another thread. The cancel returns within a second, the read ends with 2
// and nothing is left behind.
TEST_F(ScanTest, ACancelMeetsAReadBetweenItsDrainAndItsState)
{
    driver_handle* handle = openRowOn(kPlainFlatbedRow, false);
    ASSERT_NE(handle, nullptr);
    smallWindow(handle, "Color", 300);  // a page far larger than the pipe
    const auto descriptors = openDescriptors();
    const int running = threads();
    startPage(handle);

    std::promise<void> drained, goOn;
    std::shared_future<void> mayGoOn = goOn.get_future().share();
    readDrained = &drained;
    readMayGoOn = &mayGoOn;
    read_drained_hook = holdTheRead;
    auto reading = std::async(std::launch::async, [handle] {
        std::vector<std::uint8_t> buffer(4096);
        int length = 0;
        const SANE_Status first = sane_scsiscan_read(handle, buffer.data(), static_cast<int>(buffer.size()), &length);
        const SANE_Status second = sane_scsiscan_read(handle, buffer.data(), static_cast<int>(buffer.size()), &length);
        return std::make_pair(first, second);
    });
    ASSERT_EQ(drained.get_future().wait_for(kPageDeadline), std::future_status::ready);
    waitForAFullPipe(handle);
    auto cancelled = std::async(std::launch::async, [handle] {
        return returnsWithin(1s, "the cancel", [handle] { return sane_scsiscan_cancel(handle); });
    });
    // The read goes on once the cancel has taken the page away.
    const auto under = std::chrono::steady_clock::now() + kPageDeadline;
    for (bool taken = false; !taken && std::chrono::steady_clock::now() < under;) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard<std::mutex> state(handle->state_lock);
        taken = handle->cancelling;
    }
    goOn.set_value();
    read_drained_hook = nullptr;
    EXPECT_EQ(cancelled.get().first, SANE_STATUS_CANCELLED);
    ASSERT_EQ(reading.wait_for(1s), std::future_status::ready);
    const auto [first, second] = reading.get();
    EXPECT_EQ(second, SANE_STATUS_CANCELLED) << "the read before it answered " << first;
    EXPECT_EQ(threadsAfterSettling(running), running);
    EXPECT_EQ(descriptorsLeft(descriptors), std::vector<std::string>{});
}

// A device that stops answering in the middle of a page, over USB and over
// SCSI: the cancel cuts off the transfer the reader waits on and returns
// within a second; the read waiting meanwhile ends with 2; no thread or
// descriptor stays. The next scan resets the device first and brings the
// model's side whole.
TEST_F(ScanTest, ACancelEndsAPageOfASilentDevice)
{
    for (const bool scsi : {false, true}) {
        SCOPED_TRACE(scsi ? "SCSI" : "USB");
        driver_handle* handle = openRowOn(scsi ? kScsiRow : kPlainFlatbedRow, scsi);
        ASSERT_NE(handle, nullptr);
        smallWindow(handle, "Gray", 300);
        const auto descriptors = openDescriptors();
        const int running = threads();
        // The device answers the page's first image reads, then nothing.
        std::atomic<int> imageReads{0};
        scannersim::ScsiScanner* scsiDevice = scsi ? &keptScsi(scannersim::profileForRow(kScsiRow)) : nullptr;
        scannersim::UsbScanner* usbDevice = scsi ? nullptr : &scanner();
        model->watch([&imageReads, scsiDevice, usbDevice](const scannersim::Bytes& cdb) {
            if (cdb[0] != 0x28 || cdb[2] != 0x00 || ++imageReads != 2)
                return;
            if (scsiDevice)
                scsiDevice->silence(1);
            else
                usbDevice->inject(scannersim::kBulkIn, {scannersim::Fault::Silence});
        });
        startPage(handle);
        auto waiting = std::async(std::launch::async, [handle] { return readPage(handle); });
        const auto silent = std::chrono::steady_clock::now() + kPageDeadline;
        while (imageReads < 2 && std::chrono::steady_clock::now() < silent)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the page did not wait for the device";
        cancelTheWaitingRead(handle, waiting, running, descriptors);
        model->watch({});

        startPage(handle);
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, SANE_STATUS_EOF);
        EXPECT_EQ(differingPixels(handle, page, model->scanning().sides().back()), "0");
        EXPECT_EQ(sane_scsiscan_cancel(handle), SANE_STATUS_GOOD);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        if (!scsi)
            unplug(scanner());
    }
}

// A sheet fed with no data sent for it (the Fujitsu and Panasonic rows):
// the page ends with an I/O error instead of
// an empty page, so a caller that reads page after page while the feeder
// has paper stops there.
TEST_F(ScanTest, AFeederPageWithoutDataEndsWithAnError)
{
    for (const int row : {kFujitsuRow, kPanasonicRow}) {
        SCOPED_TRACE(row);
        driver_handle* handle = openFeeder(scannersim::profileForRow(row), 3, "ADF Front");
        ASSERT_NE(handle, nullptr);
        model->scanning().addFault({scannersim::FaultKind::NoData, 1});
        smallWindow(handle, "Gray", 75);
        startPage(handle);
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, SANE_STATUS_IO_ERROR);
        EXPECT_EQ(page.bytes, "");
        sane_scsiscan_cancel(handle);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// A device whose JPEG transfer brings random bytes (scanner-sim's noise)
// instead of JPEG data: the data cannot be decoded, so the page ends with an
// I/O error, said on standard error, and not as a complete page of nothing.
// On the glass of a plain flatbed given the JPEG transfer, where no rule
// about feeder pages without data steps in; and on row 205's feeder.
TEST_F(ScanTest, APageThatCannotBeDecodedEndsWithAnError)
{
    for (const bool feeder : {false, true}) {
        SCOPED_TRACE(feeder);
        driver_handle* handle =
            feeder ? openFeeder(scannersim::profileForRow(kFujitsuRow), 2, "ADF Front")
                   : openScanner(scannersim::profileForRow(3), [](device_record* dev) { dev->has_jpeg_transfer = true; });
        ASSERT_NE(handle, nullptr);
        scanner().target().scanning().addFault({scannersim::FaultKind::Noise, 1});
        smallWindow(handle, "Gray", 75);
        testing::internal::CaptureStderr();
        startPage(handle);
        EXPECT_TRUE(handle->jpeg_transfer);
        const Page page = readPage(handle);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(page.status, SANE_STATUS_IO_ERROR);
        EXPECT_EQ(page.bytes, "");
        EXPECT_NE(said.find("scsiscan: page 1 ended: I/O error: the page's image data cannot be decoded\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(handle->fault, "the page's image data cannot be decoded");
        sane_scsiscan_cancel(handle);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// A Canon DR feeder row that polls the panel at the end of a page
// (feature_word2 bit 4): a stop pressed meanwhile ends the page with 2 and
// is read away; without the poll the page ends with 5 and the stop waits.
TEST_F(ScanTest, APanelStopEndsTheCanonDrPageThatPollsForIt)
{
    const scannersim::Bytes stop = {0x40, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        bool polls;
        bool stopPressed;
        SANE_Status page;
    } cases[] = {
        {true, true, SANE_STATUS_CANCELLED},
        {true, false, SANE_STATUS_EOF},
        {false, true, SANE_STATUS_EOF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.polls ? "polls" : "no poll") + (c.stopPressed ? ", stop pressed" : ""));
        driver_handle* handle = openScanner(scannersim::profileForRow(kCanonDrRow), [&](device_record* dev) {
            if (c.polls)
                ownRow(dev).feature_word2 |= 1u << 4;
        });
        ASSERT_NE(handle, nullptr);
        model = &scanner().target();
        model->change([](scannersim::ScannerSettings& kept) { kept.sheets = 2; });
        ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
        smallWindow(handle, "Gray", 150);
        startPage(handle);
        if (c.stopPressed)
            model->change([&](scannersim::ScannerSettings& kept) { kept.buttons.push_back(stop); });
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, c.page);
        EXPECT_EQ(model->settings().buttons.empty(), c.polls || !c.stopPressed);
        sane_scsiscan_close(handle);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

}  // namespace

namespace {

// The shapes a page of the table comes in, and how it is judged against the
// model's side: the same pixels; within 45 dB of djpeg's reading of the
// JPEG the model sent (grey pages: of the mean of its channels); the
// model's side scaled by pamscale -linear, within 45 dB; or the model's
// grey side thresholded at half the range by pamthreshold, the same pixels
// (white the driver's 1); or, for pages the driver shades in software,
// the same pixels within a level.
// Models that scan their whole sensor send lines wider than the window: the
// page is the window cut out of the model's side, the same pixels (Cut).
enum class Judge { Same, Jpeg, Scaled, Thresholded, Shaded, Cut };

struct TableRow {
    const char* name;
    int row;
    const char* source;
    const char* mode;
    int dpi;
    Judge judge;
    // Changes the row's scanner (its sensor's layout) before it is plugged.
    void (*sensor)(scannersim::ScannerTraits&) = nullptr;
    // The scanner offers no "ADF Back" (the Panasonic family): the handle
    // is set to that source, to take the driver's road for it.
    bool backUnoffered = false;
};

// A plain scanner speaking the extended protocol, whose window tells the
// feeder's sides.
void extended(scannersim::ScannerTraits& traits)
{
    traits.extendedProtocol = true;
}

// ... and of one pass duplex.
void extendedDuplex(scannersim::ScannerTraits& traits)
{
    traits.extendedProtocol = traits.duplex = true;
}

// A plain scanner of one pass duplex without the extended protocol: only
// the lines its window asks for (twice the window's length) tell it to
// scan both sides.
void duplexWithoutExtendedProtocol(scannersim::ScannerTraits& traits)
{
    traits.duplex = true;
}

// A scanner of one pass duplex.
void onePassDuplex(scannersim::ScannerTraits& traits)
{
    traits.duplex = true;
}

// ... whose sides end exactly where a read ends: the read after a side's
// last data gets no bytes, the residue and the end of the medium.
void sidesEndingAtReadBoundary(scannersim::ScannerTraits& traits)
{
    traits.duplex = true;
    traits.sidesEndAtReadBoundary = true;
}

// ... and that answer comes again to every later read of a finished side.
void residueRepeatedAtReadBoundary(scannersim::ScannerTraits& traits)
{
    sidesEndingAtReadBoundary(traits);
    traits.residueRepeated = true;
}

// A plain scanner of one pass duplex whose device memory holds the sides'
// x offsets (1/600 inch), which a whole-sensor model crops its lines at.
void withOffsets(scannersim::ScannerTraits& traits)
{
    extendedDuplex(traits);
    traits.nvram = true;
    traits.xOffsetFront = 8;
    traits.xOffsetRear = 16;
}

// ... with x offsets that are whole bytes of a lineart line at 150 dpi: the
// driver crops lines by bytes.
void withByteOffsets(scannersim::ScannerTraits& traits)
{
    withOffsets(traits);
    traits.xOffsetFront = 32;
    traits.xOffsetRear = 64;
}

// A Canon contact sensor of 5088 pixels at 600 dpi: its whole width at
// 150 dpi, 1272 pixels, is read by segments of whole pixels.
void contactSensor(scannersim::ScannerTraits& traits)
{
    traits.widthMm = 5088 * 25.4 / 600;
}

// ... one letter wide, 5100 pixels at 600 dpi: its whole width is 1275
// pixels at 150 dpi and 2550 at 300, no multiple of 8, so a lineart line of
// the whole sensor ends inside a byte (the device pads it to whole bytes).
void letterContactSensor(scannersim::ScannerTraits& traits)
{
    traits.widthMm = 215.9;
}

// A side the plain family's window cannot name: the back alone of a plain
// scanner without the extended protocol, both sides of one that turns the
// sheet for its back (a duplex accessory), and the back alone of a
// ScanPartner, whose window names no side even with the extended protocol.
// The start is refused with why, before a command goes to the device or a
// sheet is fed; the handle then scans the sheet's front as the model
// scanned it.
TEST_F(ScanTest, ASideTheWindowCannotNameIsRefusedAtTheStart)
{
    constexpr std::uint32_t kScanPartner = 1u << 1;
    const struct {
        const char* name;
        int row;
        const char* source;
        void (*traits)(scannersim::ScannerTraits&);
        bool scanPartner;
        const char* why;
    } cases[] = {
        {"duplex accessory, both sides", kScsiRow, "ADF Duplex", duplexWithoutExtendedProtocol, false,
         "this scanner cannot scan both sides without the extended protocol (it turns the sheet for its back): "
         "choose \"ADF Front\""},
        {"duplex accessory, the back alone", kScsiRow, "ADF Back", duplexWithoutExtendedProtocol, false,
         "this scanner cannot scan the back alone without the extended protocol: choose \"ADF Front\""},
        {"one pass, the back alone", kPlainFlatbedRow, "ADF Back", duplexWithoutExtendedProtocol, false,
         "this scanner cannot scan the back alone without the extended protocol: choose \"ADF Duplex\" for both "
         "sides"},
        {"ScanPartner, the back alone", kPlainFlatbedRow, "ADF Back", extendedDuplex, true,
         "this scanner cannot scan the back alone: choose \"ADF Duplex\" for both sides"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scannersim::DeviceProfile profile = scannersim::profileForRow(c.row);
        profile.traits.kind = scannersim::ScannerTraits::Kind::Sheetfed;
        profile.traits.adf = true;
        c.traits(profile.traits);
        if (c.scanPartner)
            profile.word1 |= kScanPartner;
        driver_handle* handle = openScanner(profile, [this, &c](device_record* dev) {
            if (c.scanPartner)
                ownRow(dev).feature_word1 |= kScanPartner;
        });
        ASSERT_NE(handle, nullptr);
        model = &scanner().target();
        model->change([](scannersim::ScannerSettings& kept) { kept.sheets = 2; });
        ASSERT_EQ(setText(handle, OPT_SOURCE, c.source), SANE_STATUS_GOOD);
        smallWindow(handle, "Gray", 100);
        const std::size_t before = model->commands().size();
        EXPECT_EQ(sane_scsiscan_start(handle), SANE_STATUS_UNSUPPORTED);
        EXPECT_EQ(handle->fault, c.why);
        EXPECT_EQ(model->commands().size(), before) << "the refused start asked the device";
        EXPECT_EQ(model->settings().sheets, 2) << "the refused start fed a sheet";

        ASSERT_EQ(setText(handle, OPT_SOURCE, "ADF Front"), SANE_STATUS_GOOD);
        startPage(handle);
        const Page page = readPage(handle);
        EXPECT_EQ(page.status, SANE_STATUS_EOF);
        const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
        ASSERT_EQ(sides.size(), 1u);
        EXPECT_EQ(sides[0].sheet, 1);
        EXPECT_EQ(sides[0].side, Side::Front);
        EXPECT_EQ(differingPixels(handle, page, sides[0]), "0");
        closeAndUnplug(handle);
    }
}

// A Canon contact sensor of segment layout I (row 144) announcing a line
// of 5101 pixels at 600 dpi, which splits into whole groups of its
// segments' pixels at no resolution: the device takes no grey or colour
// window, so those scans are refused at the batch's first start, saying
// why, before a command goes to the device or a sheet is fed. Lineart,
// whose lines come in order, still scans the sheet.
TEST_F(ScanTest, AContactSensorOfNoWholeSegmentGroupsIsRefusedAtTheStart)
{
    scannersim::DeviceProfile profile = scannersim::profileForRow(144);
    profile.traits.sensorLinePixels = 5101;
    driver_handle* handle = openFeeder(profile, 1, "ADF Front");
    ASSERT_NE(handle, nullptr);
    for (const char* mode : {"Gray", "Color"}) {
        SCOPED_TRACE(mode);
        smallWindow(handle, mode, 150);
        const std::size_t before = model->commands().size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(sane_scsiscan_start(handle), SANE_STATUS_INVALID);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string why = "a contact sensor line of 5101 pixels at 600 dpi splits into whole groups of its "
                                "segments' pixels at no resolution from 150 to 600 dpi";
        EXPECT_EQ(handle->fault, why);
        EXPECT_THAT(said, testing::HasSubstr("scsiscan: page 1 did not start: invalid: " + why + "\n"));
        EXPECT_EQ(model->commands().size(), before) << "the refused start asked the device";
        EXPECT_EQ(model->settings().sheets, 1) << "the refused start fed a sheet";
    }
    smallWindow(handle, "Lineart", 150);
    startPage(handle);
    EXPECT_EQ(readPage(handle).status, SANE_STATUS_EOF);
    EXPECT_EQ(model->scanning().sides().size(), 1u);
    closeAndUnplug(handle);
}

class LayoutTable : public ScanTest
{
protected:
    // The model's side as the reference file for `judge`, in the folder.
    std::string reference(const scannersim::ScannedSide& side, Judge how, const driver_handle* handle, int dpi)
    {
        const std::string model = folder.file("model.pnm");
        testsupport::writeFile(model, side.pnm);
        const std::string ref = folder.file("reference.pnm");
        const SANE_Parameters& p = handle->params;
        std::string command;
        switch (how) {
        case Judge::Same:
        case Judge::Shaded: return model;
        case Judge::Cut: {
            // The window's left edge, 10 mm, in the model's whole-width side;
            // lineart lines are cropped by whole bytes, at the byte that
            // holds the edge.
            int left = static_cast<int>(10 * dpi / 25.4);
            if (p.depth == 1)
                left = left / 8 * 8;
            command = "pamcut -left " + std::to_string(left) + " -width " +
                      std::to_string(p.pixels_per_line) + " " + model;
            break;
        }
        case Judge::Scaled:
            command = "pamscale -linear -width " + std::to_string(p.pixels_per_line) + " -height " +
                      std::to_string(p.lines) + " " + model;
            break;
        case Judge::Thresholded:
            // The driver's own thresholding marks white with 1 (the back-end
            // turns such pages round), a PBM file black.
            command = "pamthreshold -simple -threshold 0.5 " + model + " | pamtopnm | pnminvert";
            break;
        case Judge::Jpeg: {
            std::string pieces;
            for (std::size_t i = 0; i < side.jpegs.size(); ++i) {
                const std::string piece = folder.file("piece-" + std::to_string(i) + ".jpg");
                testsupport::writeFile(piece, side.jpegs[i]);
                pieces += " <(djpeg " + piece + ")";
            }
            command = "pnmcat -tb" + pieces;
            if (p.format == SANE_FRAME_GRAY) {
                const std::string joined = folder.file("joined.pnm");
                command += " > " + joined + " && convert " + joined + " -grayscale Average pgm:-";
            }
            break;
        }
        }
        const filtertest::Judged made = filtertest::judge("bash -c '" + command + "' > " + ref + " 2>/dev/null");
        EXPECT_EQ(made.status, 0) << command;
        return ref;
    }

    // What ImageMagick makes of the page against the reference: the pixels
    // apart, or the PSNR in dB.
    void expectEqual(driver_handle* handle, const Page& page, const scannersim::ScannedSide& side, Judge how, int dpi)
    {
        const std::string ours = folder.file("ours.pnm");
        testsupport::writeFile(ours, pnmOf(handle, page.bytes));
        const std::string ref = reference(side, how, handle, dpi);
        const bool lossless = how != Judge::Jpeg && how != Judge::Scaled;
        const std::string metric = !lossless ? "PSNR" : how == Judge::Shaded ? std::string("AE -fuzz ") + kOneLevel : "AE";
        const std::string verdict =
            filtertest::judge("compare -metric " + metric + " " + ours + " " + ref + " null: 2>&1").output;
        if (lossless) {
            EXPECT_EQ(verdict, "0") << "pixels apart";
        } else if (verdict != "inf") {
            EXPECT_GE(std::atof(verdict.c_str()), 45.0) << verdict;
        }
    }
};

// Every family and every layout the driver's reader undoes, scanning a feeder
// of two sheets (both sides where the row has duplex) through the simulated
// bus: each page is the model's side, judged by ImageMagick, djpeg and
// netpbm; the two sheets are taken, and no other: the empty feeder then
// ends the batch with no_docs.
TEST_F(LayoutTable, EveryFamilyAndLayoutGivesTheModelsSides)
{
    const TableRow rows[] = {
        {"plain grey", kPlainFlatbedRow, "ADF Front", "Gray", 150, Judge::Same},
        {"plain colour", kPlainFlatbedRow, "ADF Front", "Color", 100, Judge::Same},
        {"plain lineart", kPlainFlatbedRow, "ADF Front", "Lineart", 150, Judge::Same},
        {"plain line gap", kPlainFlatbedRow, "ADF Front", "Color", 150, Judge::Same,
         [](scannersim::ScannerTraits& t) { t.lineGap = 8; }},
        {"plain planar", kPlainFlatbedRow, "ADF Front", "Color", 150, Judge::Same,
         [](scannersim::ScannerTraits& t) { t.planarLines = true; }},
        {"plain mirrored grey", kPlainFlatbedRow, "ADF Front", "Gray", 150, Judge::Same,
         [](scannersim::ScannerTraits& t) { t.mirrored = true; }},
        {"plain mirrored colour", kPlainFlatbedRow, "ADF Front", "Color", 150, Judge::Same,
         [](scannersim::ScannerTraits& t) { t.mirrored = true; }},
        {"plain mirrored lineart", kPlainFlatbedRow, "ADF Front", "Lineart", 150, Judge::Same,
         [](scannersim::ScannerTraits& t) { t.mirrored = true; }},
        {"plain half-line duplex grey", 5, "ADF Duplex", "Gray", 150, Judge::Same, extended},
        {"plain half-line duplex colour", 284, "ADF Duplex", "Color", 150, Judge::Same, extended},
        {"plain 250 dpi", 5, "ADF Front", "Gray", 250, Judge::Scaled},
        {"Canon DR lineart", 149, "ADF Front", "Lineart", 150, Judge::Thresholded},
        {"Canon DR 250 dpi", 149, "ADF Front", "Color", 250, Judge::Scaled},
        {"Fujitsu JPEG duplex colour", 205, "ADF Duplex", "Color", 150, Judge::Jpeg},
        {"Fujitsu JPEG duplex grey", 205, "ADF Duplex", "Gray", 150, Judge::Jpeg},
        {"Fujitsu BGR duplex", 197, "ADF Duplex", "Color", 150, Judge::Same},
        {"Fujitsu grey duplex", 197, "ADF Duplex", "Gray", 150, Judge::Same},
        {"Panasonic JPEG grey", 390, "ADF Front", "Gray", 150, Judge::Jpeg},
        {"Panasonic JPEG colour", 390, "ADF Front", "Color", 150, Judge::Jpeg},
        {"Panasonic JPEG duplex", kPanasonicRow, "ADF Duplex", "Color", 150, Judge::Jpeg},
        {"Panasonic raw duplex", 388, "ADF Duplex", "Gray", 150, Judge::Same},
        {"Panasonic JPEG duplex, the sides read in turn, each ending with the end of the medium", 390, "ADF Duplex",
         "Color", 150, Judge::Jpeg, onePassDuplex},
        {"Panasonic JPEG duplex grey, the sides read in turn, each ending with the end of the medium", 390,
         "ADF Duplex", "Gray", 150, Judge::Jpeg, onePassDuplex},
        {"Panasonic JPEG duplex, the sides read in turn, each ending exactly at a read's end", 390, "ADF Duplex",
         "Color", 150, Judge::Jpeg, sidesEndingAtReadBoundary},
        {"Panasonic JPEG duplex, the sides ending at a read's end, the empty end answered again and again", 390,
         "ADF Duplex", "Color", 150, Judge::Jpeg, residueRepeatedAtReadBoundary},
        {"control-request JPEG blocks colour", 10, "ADF Front", "Color", 300, Judge::Jpeg},
        {"control-request JPEG blocks grey", 10, "ADF Front", "Gray", 300, Judge::Jpeg},
        {"control-request JPEG blocks duplex colour, a block of each side in turn", 10, "ADF Duplex", "Color", 300,
         Judge::Jpeg},
        {"control-request JPEG blocks duplex grey, a block of each side in turn", 10, "ADF Duplex", "Gray", 300,
         Judge::Jpeg},
        {"Canon DR byte duplex, shaded", 129, "ADF Duplex", "Gray", 300, Judge::Shaded},
        // Row 129's words have the driver pack its colour lines: the device
        // sends each line a channel after the other.
        {"Canon DR planar colour, shaded", 129, "ADF Front", "Color", 300, Judge::Shaded},
        {"Canon DR planar colour byte duplex, shaded", 129, "ADF Duplex", "Color", 300, Judge::Shaded},
        // Scanned at 300 dpi, row 5's rear sensor lags 140 lines: 116 2/3
        // lines of the page.
        {"plain half-line duplex at 250 dpi, the rear sensor's lag a fraction of a page line", 5, "ADF Duplex",
         "Gray", 250, Judge::Scaled, extended},
        {"plain line-group duplex", kPlainFlatbedRow, "ADF Duplex", "Gray", 150, Judge::Same, extendedDuplex},
        {"Canon DR line-group duplex", 151, "ADF Duplex", "Color", 150, Judge::Same},
        {"Canon DR sides as two images", kCanonDrRow, "ADF Duplex", "Gray", 150, Judge::Same},
        {"whole sensor grey, cropped at the x offset", 7, "ADF Front", "Gray", 150, Judge::Cut, withOffsets},
        {"whole sensor colour duplex, mirrored front, phases", 7, "ADF Duplex", "Color", 150, Judge::Cut,
         withOffsets},
        {"whole sensor colour back alone, mirrored, phases", 7, "ADF Back", "Color", 150, Judge::Cut, withOffsets},
        {"Canon contact sensor I grey", 144, "ADF Front", "Gray", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor I colour", 144, "ADF Front", "Color", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor I duplex grey", 144, "ADF Duplex", "Gray", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor I duplex colour", 144, "ADF Duplex", "Color", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor II grey", 136, "ADF Front", "Gray", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor II colour", 136, "ADF Front", "Color", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor II duplex grey", 136, "ADF Duplex", "Gray", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor II duplex colour", 136, "ADF Duplex", "Color", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor II mirrored front, duplex", 139, "ADF Duplex", "Color", 150, Judge::Cut,
         contactSensor},
        {"Canon contact sensor in order colour", 137, "ADF Front", "Color", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor in order, duplex colour", 137, "ADF Duplex", "Color", 150, Judge::Cut, contactSensor},
        {"four-segment sensor grey", 102, "ADF Front", "Gray", 150, Judge::Cut, extendedDuplex},
        {"four-segment sensor colour duplex", 102, "ADF Duplex", "Color", 150, Judge::Cut, extendedDuplex},
        {"whole sensor lineart", 7, "ADF Front", "Lineart", 150, Judge::Cut, withByteOffsets},
        {"whole sensor 16-bit grey", 7, "ADF Front", "16bit Gray", 150, Judge::Cut, withOffsets},
        {"whole sensor 16-bit colour duplex", 7, "ADF Duplex", "16bit Color", 150, Judge::Cut, withOffsets},
        {"four-segment sensor lineart", 102, "ADF Front", "Lineart", 150, Judge::Cut, extendedDuplex},
        {"four-segment sensor 16-bit grey", 102, "ADF Front", "16bit Gray", 150, Judge::Cut, extendedDuplex},
        {"four-segment sensor 16-bit colour duplex", 102, "ADF Duplex", "16bit Color", 150, Judge::Cut,
         extendedDuplex},
        {"four-segment sensor 600 dpi grey", 102, "ADF Front", "Gray", 600, Judge::Cut, extendedDuplex},
        {"four-segment sensor 600 dpi colour duplex", 102, "ADF Duplex", "Color", 600, Judge::Cut, extendedDuplex},
        {"Canon contact sensor I lineart", 144, "ADF Front", "Lineart", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor II lineart", 136, "ADF Front", "Lineart", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor I duplex lineart", 144, "ADF Duplex", "Lineart", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor II duplex lineart", 136, "ADF Duplex", "Lineart", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor in order lineart", 137, "ADF Front", "Lineart", 150, Judge::Cut, contactSensor},
        {"Canon contact sensor I lineart, a sensor of 1275 pixels", 144, "ADF Front", "Lineart", 150, Judge::Cut,
         letterContactSensor},
        {"Canon contact sensor in order lineart, a sensor of 2550 pixels", 137, "ADF Front", "Lineart", 300,
         Judge::Cut, letterContactSensor},
        {"Canon contact sensor II duplex lineart, a sensor of 1275 pixels", 136, "ADF Duplex", "Lineart", 150,
         Judge::Cut, letterContactSensor},
        {"Canon contact sensor II mirrored front, duplex lineart", 139, "ADF Duplex", "Lineart", 150, Judge::Cut,
         contactSensor},
        {"plain line-group duplex lineart", kPlainFlatbedRow, "ADF Duplex", "Lineart", 150, Judge::Same,
         extendedDuplex},
        {"plain line-group duplex 16-bit grey", kPlainFlatbedRow, "ADF Duplex", "16bit Gray", 150, Judge::Same,
         extendedDuplex},
        {"Canon DR line-group duplex lineart", 151, "ADF Duplex", "Lineart", 150, Judge::Same},
        {"rear through the second USB device", 57, "ADF Duplex", "Gray", 150, Judge::Same, extendedDuplex},
        {"rear alone through the second USB device", 57, "ADF Back", "Gray", 150, Judge::Same, extendedDuplex},
        {"rear alone through the second USB device, colour", 57, "ADF Back", "Color", 150, Judge::Same,
         extendedDuplex},
        {"two-pass duplex through a duplex accessory, the back mirrored", kScsiRow, "ADF Duplex", "Gray", 150,
         Judge::Same, extendedDuplex},
        {"two-pass duplex through a duplex accessory, colour", kScsiRow, "ADF Duplex", "Color", 150, Judge::Same,
         extendedDuplex},
        {"the back alone through a duplex accessory", kScsiRow, "ADF Back", "Gray", 150, Judge::Same,
         extendedDuplex},
        {"one-pass duplex without the extended protocol", 125, "ADF Duplex", "Gray", 150, Judge::Same,
         duplexWithoutExtendedProtocol},
        {"Fujitsu JPEG back alone", kFujitsuRow, "ADF Back", "Color", 150, Judge::Jpeg},
        {"Fujitsu BGR back alone", 197, "ADF Back", "Color", 150, Judge::Same},
        {"Canon DR back alone", 151, "ADF Back", "Gray", 150, Judge::Same},
        {"Canon DR mirrored back alone, the whole line read", 130, "ADF Back", "Color", 150, Judge::Cut},
        {"control-request JPEG blocks, the back alone", 10, "ADF Back", "Color", 300, Judge::Jpeg},
        {"Canon contact sensor I at the model's own width", 148, "ADF Front", "Gray", 150, Judge::Cut},
        {"Canon contact sensor I at the model's own width, colour duplex", 148, "ADF Duplex", "Color", 300,
         Judge::Cut},
        {"Panasonic grey, scanned as colour", kPanasonicRow, "ADF Front", "Gray", 150, Judge::Jpeg},
        {"Panasonic JPEG back alone, window 1", kPanasonicRow, "ADF Back", "Color", 150, Judge::Jpeg, nullptr, true},
    };
    for (const TableRow& c : rows) {
        SCOPED_TRACE(c.name);
        scannersim::DeviceProfile profile = scannersim::profileForRow(c.row);
        profile.traits.kind = scannersim::ScannerTraits::Kind::Sheetfed;
        profile.traits.adf = true;
        if (c.sensor)
            c.sensor(profile.traits);
        driver_handle* handle = openFeeder(profile, 2, c.backUnoffered ? "ADF Front" : c.source);
        ASSERT_NE(handle, nullptr);
        if (c.backUnoffered)
            handle->source_mode = SOURCE_ADF_BACK;
        smallWindow(handle, c.mode, c.dpi);
        // The rows whose gamma comes in software get an identity.
        for (auto& table : handle->gamma_table)
            for (int i = 0; i < kGammaEntries; ++i)
                table[i] = i;
        const bool duplex = std::string(c.source) == "ADF Duplex";
        ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
        for (int page = 0; page < (duplex ? 4 : 2); ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            ASSERT_EQ(sane_scsiscan_start(handle), SANE_STATUS_GOOD);
            const Page read = readPage(handle);
            EXPECT_EQ(read.status, SANE_STATUS_EOF);
            const std::vector<scannersim::ScannedSide> sides = model->scanning().sides();
            const std::size_t expected = duplex ? (page / 2) * 2 + page % 2 : static_cast<std::size_t>(page);
            ASSERT_GT(sides.size(), expected);
            EXPECT_EQ(sides[expected].sheet, duplex ? page / 2 + 1 : page + 1);
            if (std::string(c.source) == "ADF Back") {
                EXPECT_EQ(sides[expected].side, Side::Back);
            }
            EXPECT_EQ(read.bytes.size(), static_cast<std::size_t>(handle->params.bytes_per_line) *
                                             static_cast<std::size_t>(handle->params.lines));
            expectEqual(handle, read, sides[expected], c.judge, c.dpi);
        }
        EXPECT_EQ(model->settings().sheets, 0) << "the feeder was not emptied";
        EXPECT_EQ(model->scanning().sides().size(), duplex ? 4u : 2u);
        // The empty feeder ends the batch with no_docs. The Panasonic and
        // Canon DR families go on to a running batch's next page without a
        // paper check, so their start succeeds and the page's read, which
        // finds no sheet to feed, says so; the others' start says so.
        const device_family fam = family_of(handle->dev->table_row);
        const bool startsUnchecked = fam == FAMILY_PANASONIC || fam == FAMILY_CANON_DR;
        const SANE_Status afterLast = sane_scsiscan_start(handle);
        if (startsUnchecked) {
            EXPECT_EQ(afterLast, SANE_STATUS_GOOD) << "the start after the last sheet";
            if (afterLast == SANE_STATUS_GOOD) {
                const Page empty = readPage(handle);
                EXPECT_EQ(empty.status, SANE_STATUS_NO_DOCS) << "the read after the last sheet";
                EXPECT_EQ(empty.bytes.size(), 0u);
            }
        } else {
            EXPECT_EQ(afterLast, SANE_STATUS_NO_DOCS) << "the start after the last sheet";
        }
        EXPECT_EQ(model->scanning().sides().size(), duplex ? 4u : 2u) << "a side from an empty feeder";
        closeAndUnplug(handle);
    }
}

}  // namespace
