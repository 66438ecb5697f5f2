// Scanning through the built-in driver (the sane_scsiscan_* entry points)
// against plain libusb transfers of the same bytes, on the simulated bus.
//
// Three rows of the device table sit on umockdev's simulated bus as sheet
// feeders of the test's scanner model: a plain row scanning grey, a Fujitsu
// row scanning colour and a Panasonic row that sends its colour pages as
// JPEG. An iteration is a batch: a feeder of kSheets A4 sheets at 300 dpi,
// each page read to its end through the driver, then the batch ended. The peer
// sends the same scanner the transfers of such a batch, taken from the bus's
// packet log, with libusb_bulk_transfer, libusb_interrupt_transfer and
// libusb_control_transfer, and checks that every read brings the bytes the
// driver's did. Before each batch the paper goes back into the feeder
// (ScanEngine::restart), so every batch brings the same bytes. Both sides
// pay the model's own work (making the sheets, JPEG encoding, the log), so
// the ratio shows what the driver adds over the raw transfers: its reader
// thread and pipe, the layout of the lines and the JPEG decoding.

#include "scanners/driver/Driver.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Scan.hpp"
#include "sim/DriverClient.hpp"
#include "sim/ScanEngine.hpp"
#include "sim/SimulatedBus.hpp"

#include "support/PeerBench.hpp"
#include "support/SimulatedBusPeer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kSheets = 3;
constexpr int kDpi = 300;
constexpr SANE_Word kA4WidthMm = 210;
constexpr SANE_Word kA4HeightMm = 297;
// A page that stops coming by then fails its side rather than holding up the run.
constexpr auto kPageDeadline = 120s;
constexpr unsigned kPeerTimeoutMs = 30000;
// libusb cuts a bulk read into request blocks of this size; a block the
// device filled whole ran on into the next, so whole blocks and the one after
// them are one transfer of the peer's.
constexpr std::size_t kLibusbBlock = 16 << 10;
constexpr int kEmptyReadLength = 512;  // a packet: the device answers it with nothing

struct RowCase {
    const char* name;
    int row;
    const char* mode;
    bool jpeg;
};

const RowCase kRows[] = {
    {"grey, row 3 (AV120)", 3, "Gray", false},
    {"colour, row 197 (Fujitsu)", 197, "Color", false},
    {"JPEG colour, row 390 (Panasonic)", 390, "Color", true},
};

// One transfer of the peer's, as the bus logged it.
struct Transfer {
    enum Kind { Out, In, Control } kind = Out;
    std::uint8_t endpoint = 0;
    scannersim::Bytes bytes;  // sent, or expected back (a control request: its setup packet and data)
};

struct Scanner {
    const RowCase* c = nullptr;
    scannersim::UsbScanner* device = nullptr;
    driver_handle* handle = nullptr;
    libusb_context* context = nullptr;
    libusb_device_handle* peer = nullptr;
    std::vector<Transfer> batch;
    std::size_t pageBytes = 0;  // of each page the driver gives
    std::size_t busBytes = 0;   // that a batch reads from the device
};

void refill(Scanner& s)
{
    scannersim::SimulatedBus::shared().log().clear();
    s.device->target().scanning().restart();
    s.device->target().change([](scannersim::ScannerSettings& kept) { kept.sheets = kSheets; });
}

// False, saying on standard error what failed.
bool failed(const Scanner& s, const char* what, int status)
{
    std::fprintf(stderr, "bench_scan: %s: %s answered %d\n", s.c->name, what, status);
    return false;
}

// A batch through the driver: its first start, every sheet's page read
// whole, and its end.
bool scanBatch(Scanner& s)
{
    refill(s);
    if (const SANE_Status status = sane_scsiscan_start(s.handle); status != SANE_STATUS_GOOD)
        return failed(s, "the batch's start", status);
    for (int sheet = 0; sheet < kSheets; ++sheet) {
        if (const SANE_Status status = sane_scsiscan_start(s.handle); status != SANE_STATUS_GOOD)
            return failed(s, "a page's start", status);
        if (s.handle->jpeg_transfer != s.c->jpeg)
            return failed(s, "the JPEG transfer", s.handle->jpeg_transfer);
        const SANE_Parameters& p = s.handle->params;
        s.pageBytes = static_cast<std::size_t>(p.bytes_per_line) * static_cast<std::size_t>(p.lines);
        const driverclient::Page page = driverclient::readPage(s.handle, kPageDeadline);
        if (page.status != SANE_STATUS_EOF)
            return failed(s, "a page's read", page.status);
        if (page.bytes.size() != s.pageBytes)
            return failed(s, "a page's length", static_cast<int>(page.bytes.size()));
    }
    if (const SANE_Status status = sane_scsiscan_cancel(s.handle); status != SANE_STATUS_GOOD)
        return failed(s, "the batch's end", status);
    return true;
}

// The transfers of the bus's log, bulk reads joined where libusb had cut
// one; false for a line the peer cannot send again (a fault, a SCSI command).
bool transfersOf(const std::vector<std::string>& lines, std::vector<Transfer>& batch)
{
    batch.clear();
    bool joining = false;  // the last bulk read was a whole block
    for (const std::string& line : lines) {
        if (line.ends_with(" [discarded]"))
            continue;  // a read the driver gave up, which moved nothing
        const std::size_t space = line.find(' ');
        if (line.find('[') != std::string::npos || space == std::string::npos || line.size() < space + 5) {
            std::fprintf(stderr, "bench_scan: a transfer libusb cannot send again: %.40s\n", line.c_str());
            return false;
        }
        const std::string kind = line.substr(0, space);
        Transfer t;
        t.kind = kind == "in" ? Transfer::In : kind == "out" ? Transfer::Out : Transfer::Control;
        t.endpoint = static_cast<std::uint8_t>(std::stoul(line.substr(space + 1, 2), nullptr, 16));
        const std::string data = line.substr(space + 4);
        if (data != "-")
            t.bytes = scannersim::unhex(data);
        if (kind != "in" && kind != "out" && kind != "ctrl") {
            std::fprintf(stderr, "bench_scan: a transfer libusb cannot send again: %.40s\n", line.c_str());
            return false;
        }
        const bool wholeBlock = t.kind == Transfer::In && t.endpoint == scannersim::kBulkIn && t.bytes.size() == kLibusbBlock;
        if (joining && t.kind == Transfer::In && t.endpoint == scannersim::kBulkIn)
            batch.back().bytes.insert(batch.back().bytes.end(), t.bytes.begin(), t.bytes.end());
        else
            batch.push_back(std::move(t));
        joining = wholeBlock;
    }
    return true;
}

bool sendAgain(libusb_device_handle* peer, const Transfer& t, std::vector<std::uint8_t>& buffer)
{
    int moved = 0;
    if (t.kind == Transfer::Out) {
        auto* data = const_cast<std::uint8_t*>(t.bytes.data());
        return libusb_bulk_transfer(peer, t.endpoint, data, static_cast<int>(t.bytes.size()), &moved,
                                    kPeerTimeoutMs) == 0 &&
               moved == static_cast<int>(t.bytes.size());
    }
    if (t.kind == Transfer::In) {
        const int asked = t.bytes.empty() ? kEmptyReadLength : static_cast<int>(t.bytes.size());
        buffer.resize(std::max(buffer.size(), static_cast<std::size_t>(asked)));
        const int status = t.endpoint == scannersim::kInterruptIn
                               ? libusb_interrupt_transfer(peer, t.endpoint, buffer.data(), asked, &moved, kPeerTimeoutMs)
                               : libusb_bulk_transfer(peer, t.endpoint, buffer.data(), asked, &moved, kPeerTimeoutMs);
        return status == 0 && moved == static_cast<int>(t.bytes.size()) &&
               std::memcmp(buffer.data(), t.bytes.data(), t.bytes.size()) == 0;
    }
    if (t.bytes.size() < 8)
        return false;
    const std::uint8_t type = t.bytes[0], request = t.bytes[1];
    const auto word = [&t](int at) { return static_cast<std::uint16_t>(t.bytes[at] | t.bytes[at + 1] << 8); };
    if (type == 0x02 && request == 0x01)  // CLEAR_FEATURE(ENDPOINT_HALT), which libusb sends for a clear-halt
        return libusb_clear_halt(peer, static_cast<unsigned char>(word(4))) == 0;
    const std::size_t length = t.bytes.size() - 8;
    buffer.resize(std::max<std::size_t>(buffer.size(), std::max<std::size_t>(length, word(6))));
    if (!(type & 0x80))
        std::memcpy(buffer.data(), t.bytes.data() + 8, length);
    moved = libusb_control_transfer(peer, type, request, word(2), word(4), buffer.data(),
                                    type & 0x80 ? word(6) : static_cast<std::uint16_t>(length), kPeerTimeoutMs);
    return moved == static_cast<int>(length) && std::memcmp(buffer.data(), t.bytes.data() + 8, length) == 0;
}

// A batch of raw transfers: those the driver's batch made, each read
// checked against the bytes the driver's brought.
bool replayBatch(Scanner& s, std::vector<std::uint8_t>& buffer)
{
    refill(s);
    for (std::size_t i = 0; i < s.batch.size(); ++i) {
        if (!sendAgain(s.peer, s.batch[i], buffer))
            return failed(s, "a transfer sent again", static_cast<int>(i));
    }
    return true;
}

// Opens the row's scanner through the driver and chooses an A4 window at
// 300 dpi (or as much of A4 as the scanner takes) in the feeder.
bool choose(Scanner& s)
{
    using driverclient::setText;
    using driverclient::setWord;
    const auto most = [&s](int option, SANE_Word mm) {
        return std::min(SANE_FIX(mm), s.handle->opt[option].constraint.range->max);
    };
    return sane_scsiscan_open(s.device->name().c_str(), &s.handle) == SANE_STATUS_GOOD &&
           setText(s.handle, OPT_SOURCE, "ADF Front") == SANE_STATUS_GOOD &&
           setText(s.handle, OPT_MODE, s.c->mode) == SANE_STATUS_GOOD &&
           setWord(s.handle, OPT_RESOLUTION, kDpi) == SANE_STATUS_GOOD &&
           setWord(s.handle, OPT_TL_X, 0) == SANE_STATUS_GOOD && setWord(s.handle, OPT_TL_Y, 0) == SANE_STATUS_GOOD &&
           setWord(s.handle, OPT_BR_X, most(OPT_BR_X, kA4WidthMm)) == SANE_STATUS_GOOD &&
           setWord(s.handle, OPT_BR_Y, most(OPT_BR_Y, kA4HeightMm)) == SANE_STATUS_GOOD;
}

// Scans a batch to warm up and one to record; the peer's transfers are the
// second's.
bool record(Scanner& s)
{
    if (!choose(s) || !scanBatch(s) || !scanBatch(s) ||
        !transfersOf(scannersim::SimulatedBus::shared().log().lines(), s.batch))
        return false;
    const SANE_Parameters& p = s.handle->params;
    std::printf("%s: pages of %d x %d pixels, %zu bytes\n", s.c->name, p.pixels_per_line, p.lines, s.pageBytes);
    s.busBytes = 0;
    for (const Transfer& t : s.batch)
        s.busBytes += t.kind == Transfer::In ? t.bytes.size() : 0;
    return true;
}

void printRow(const Collector& c, const Scanner& s, const std::string& ours, const std::string& peer)
{
    const auto o = c.medians.find(ours), p = c.medians.find(peer);
    if (o == c.medians.end() || p == c.medians.end() || o->second.wallMs <= 0 || p->second.wallMs <= 0) {
        std::printf("%s: no comparison (a side failed)\n", s.c->name);
        return;
    }
    const double mb = 1024.0 * 1024.0;
    const double image = double(s.pageBytes) * kSheets / mb, bus = double(s.busBytes) / mb;
    const auto perMinute = [](double ms) { return kSheets * 60000.0 / ms; };
    std::printf("Scanning %s: %d A4 pages at %d dpi, %.1f MB of pages, %.1f MB over the bus\n"
                "  driver %.1f pages/min, %.1f MB/s of pages, %.1f MB/s over the bus (%.0f ms wall, %.0f ms CPU)\n"
                "  libusb %.1f pages/min, %.1f MB/s over the bus (%.0f ms wall, %.0f ms CPU)\n"
                "  driver / libusb: wall %.2f, CPU %.2f\n",
                s.c->name, kSheets, kDpi, image, bus, perMinute(o->second.wallMs), image * 1000 / o->second.wallMs,
                bus * 1000 / o->second.wallMs, o->second.wallMs, o->second.cpuMs, perMinute(p->second.wallMs),
                bus * 1000 / p->second.wallMs, p->second.wallMs, p->second.cpuMs, o->second.wallMs / p->second.wallMs,
                p->second.cpuMs > 0 ? o->second.cpuMs / p->second.cpuMs : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!runUnderUmockdev(argv, ONDREL_UMOCKDEV_PRELOAD))
        return 1;
    initBenchmarks(argc, argv);
    // The driver reads no configuration but its own and writes its spools here.
    const ScratchDir scratch;
    setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
    setenv("TMPDIR", scratch.path().c_str(), 1);

    std::vector<Scanner> scanners(std::size(kRows));
    for (std::size_t i = 0; i < scanners.size(); ++i) {
        scannersim::DeviceProfile profile = scannersim::profileForRow(kRows[i].row);
        profile.traits.kind = scannersim::ScannerTraits::Kind::Sheetfed;
        profile.traits.adf = true;
        scanners[i].c = &kRows[i];
        scanners[i].device = &scannersim::SimulatedBus::shared().plugUsb(profile, static_cast<int>(i) + 1);
    }
    if (scratch.path().empty() || sane_scsiscan_init(nullptr, nullptr) != SANE_STATUS_GOOD)
        return 1;
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < scanners.size(); ++i) {
        Scanner& s = scanners[i];
        if (!record(s)) {
            std::fprintf(stderr, "bench_scan: the driver cannot scan a batch of %s\n", s.c->name);
            return 1;
        }
        s.peer = openPeer(s.context, static_cast<int>(i) + 1);
        if (!s.peer)
            return 1;
        benchInProcess(std::string("driver/") + s.c->name, [&s] { return scanBatch(s); });
        benchInProcess(std::string("libusb/") + s.c->name, [&s, &buffer] { return replayBatch(s, buffer); });
    }

    Collector collector;
    runBenchmarks(collector);
    for (const Scanner& s : scanners)
        printRow(collector, s, std::string("driver/") + s.c->name, std::string("libusb/") + s.c->name);

    for (Scanner& s : scanners) {
        closePeer(s.context, s.peer);
        sane_scsiscan_close(s.handle);
    }
    sane_scsiscan_exit();
    return 0;
}
