// Scanning through the built-in driver (the sane_scsiscan_* entry points)
// against plain libusb transfers of the same bytes, on the simulated bus.
//
// Three rows of the device table sit on umockdev's simulated bus as sheet
// feeders of the test's scanner model: a plain row scanning grey, a Fujitsu
// row scanning colour and a Panasonic row that sends its colour pages as
// JPEG. An iteration is a batch: a feeder of kSheets A4 sheets at 300 dpi,
// each page read to its end through the driver, then the batch ended. The
// driver reads its pages as the application's back-end does: a page's
// buffer made whole at its start, filled by reads of 128 rows. The peer
// sends the same scanner the transfers of such a batch, taken from the bus's
// packet log, with libusb_bulk_transfer, libusb_interrupt_transfer and
// libusb_control_transfer, and checks that every read brings the bytes the
// driver's did (their count and a hash of them, so that it holds no copy of
// the batch's answers). It makes the one wait the log cannot show and the
// scanner's protocol asks of every host: the Panasonic's pause before the
// batch's first buffer poll.
//
// Each side runs as a process of its own: this program started again with
// "--side driver ..." or "--side libusb ...". That process sees the bus of
// this one, whose test bed thread runs the scanner model; it opens the
// scanner, times one batch itself and prints the batch's wall and CPU
// seconds, and its peak resident memory is taken from outside
// (bench/tools/measure). Before every run this process puts the paper back
// into the feeder (ScanEngine::restart), so every batch brings the same
// bytes. The model's work (making the sheets, JPEG encoding, the log) is
// thus this process's: the sides' CPU times are their own, and their wall
// times both wait for the model's answers alike, so the wall ratio shows
// what the driver adds over the raw transfers: its reader thread and pipe,
// the layout of the lines and the JPEG decoding.

#include "scanners/driver/Driver.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Scan.hpp"
#include "sim/DriverClient.hpp"
#include "sim/ScanEngine.hpp"
#include "sim/SimulatedBus.hpp"

#include "support/PeerBench.hpp"
#include "support/SimulatedBusPeer.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSheets = 3;
constexpr int kDpi = 300;
constexpr SANE_Word kA4WidthMm = 210;
constexpr SANE_Word kA4HeightMm = 297;
// A side's batch that has not ended by then ends its process (the default
// action of SIGALRM), which fails the side rather than holding up the run.
constexpr unsigned kSideDeadlineSeconds = 120;
// The application's back-end reads a page in calls of this many rows.
constexpr int kRowsPerRead = 128;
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

// One transfer of the peer's, as the bus logged it. A read keeps what it
// brought only as its length and hash.
struct Transfer {
    enum Kind { Out, In, Control, Pause } kind = Out;
    std::uint8_t endpoint = 0;
    scannersim::Bytes bytes;  // sent (a control request: its setup packet and data, sent or expected back)
    std::size_t length = 0;   // of a read; of a pause, its milliseconds
    std::uint64_t hash = 0;   // of a read's bytes
};

struct Scanner {
    const RowCase* c = nullptr;
    scannersim::UsbScanner* device = nullptr;  // in the bus's own process only
    std::string name;                          // the driver's name for it
    int port = 0;                              // on the simulated bus
    driver_handle* handle = nullptr;
    std::size_t pageBytes = 0;  // of each page the driver gives
    std::size_t busBytes = 0;   // that a batch reads from the device
};

// FNV-1a over 8-byte words, then the last bytes one by one.
std::uint64_t hashOf(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint64_t kPrime = 0x100000001b3ull;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::size_t at = 0;
    for (std::uint64_t word = 0; at + sizeof word <= size; at += sizeof word) {
        std::memcpy(&word, data + at, sizeof word);
        hash = (hash ^ word) * kPrime;
    }
    for (; at < size; ++at)
        hash = (hash ^ data[at]) * kPrime;
    return hash;
}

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

// The started page into a buffer of its size, as the application's
// back-end reads it: true when it came whole and ended with 5 (eof).
bool readPage(Scanner& s)
{
    const SANE_Parameters& p = s.handle->params;
    s.pageBytes = static_cast<std::size_t>(p.bytes_per_line) * static_cast<std::size_t>(p.lines);
    const std::unique_ptr<std::uint8_t[]> page(new std::uint8_t[s.pageBytes]);
    const std::size_t chunk = static_cast<std::size_t>(kRowsPerRead) * static_cast<std::size_t>(p.bytes_per_line);
    std::size_t sum = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    int got = 0;
    while (status == SANE_STATUS_GOOD && sum < s.pageBytes) {
        status =
            sane_scsiscan_read(s.handle, page.get() + sum, static_cast<int>(std::min(chunk, s.pageBytes - sum)), &got);
        sum += static_cast<std::size_t>(got);
    }
    if (status == SANE_STATUS_GOOD)
        status = sane_scsiscan_read(s.handle, nullptr, 0, &got);  // the page's end
    if (status != SANE_STATUS_EOF)
        return failed(s, "a page's read", status);
    if (sum != s.pageBytes)
        return failed(s, "a page's length", static_cast<int>(sum));
    return true;
}

// A batch through the driver, on a feeder already filled: its first start,
// every sheet's page read whole, and its end.
bool scanBatch(Scanner& s)
{
    if (const SANE_Status status = sane_scsiscan_start(s.handle); status != SANE_STATUS_GOOD)
        return failed(s, "the batch's start", status);
    for (int sheet = 0; sheet < kSheets; ++sheet) {
        if (const SANE_Status status = sane_scsiscan_start(s.handle); status != SANE_STATUS_GOOD)
            return failed(s, "a page's start", status);
        if (s.handle->jpeg_transfer != s.c->jpeg)
            return failed(s, "the JPEG transfer", s.handle->jpeg_transfer);
        if (!readPage(s))
            return false;
    }
    if (const SANE_Status status = sane_scsiscan_cancel(s.handle); status != SANE_STATUS_GOOD)
        return failed(s, "the batch's end", status);
    return true;
}

// The Panasonic family's GET DATA BUFFER STATUS. Its protocol asks any host
// to leave the scanner 200 ms to fill its buffer before the batch's first
// such poll, a wait the bus's log does not show: the peer makes it too, so
// that the wall ratio shows the driver's work rather than the protocol's.
const scannersim::Bytes kBufferStatusBlock = {0x34, 0, 0, 0, 0, 0, 0, 0, 12, 0};
constexpr std::size_t kFirstBufferPollPauseMs = 200;

bool isFirstBufferPoll(const Transfer& t, bool& polled)
{
    if (polled || t.kind != Transfer::Out ||
        std::search(t.bytes.begin(), t.bytes.end(), kBufferStatusBlock.begin(), kBufferStatusBlock.end()) ==
            t.bytes.end())
        return false;
    polled = true;
    return true;
}

// The transfers of the bus's log, bulk reads joined where libusb had cut
// one, and the protocol's pause before the first buffer poll; false for a
// line the peer cannot send again (a fault, a SCSI command).
bool transfersOf(const std::vector<std::string>& lines, std::vector<Transfer>& batch)
{
    batch.clear();
    bool polled = false;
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
        const bool wholeBlock =
            t.kind == Transfer::In && t.endpoint == scannersim::kBulkIn && t.bytes.size() == kLibusbBlock;
        if (joining && t.kind == Transfer::In && t.endpoint == scannersim::kBulkIn) {
            batch.back().bytes.insert(batch.back().bytes.end(), t.bytes.begin(), t.bytes.end());
        } else {
            if (isFirstBufferPoll(t, polled))
                batch.push_back({Transfer::Pause, 0, {}, kFirstBufferPollPauseMs, 0});
            batch.push_back(std::move(t));
        }
        joining = wholeBlock;
    }
    return true;
}

// The peer's batch for its own process, one transfer a line: "out EP HEX"
// and "ctrl EP HEX" as the bus logs them, "in EP LENGTH HASH" for a read,
// "pause 00 MS" for a wait.
bool writeTransfers(const std::vector<Transfer>& batch, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    for (const Transfer& t : batch) {
        if (t.kind == Transfer::In)
            std::fprintf(file, "in %02X %zu %016llX\n", t.endpoint, t.bytes.size(),
                         static_cast<unsigned long long>(hashOf(t.bytes.data(), t.bytes.size())));
        else if (t.kind == Transfer::Pause)
            std::fprintf(file, "pause 00 %zu\n", t.length);
        else
            std::fprintf(file, "%s %02X %s\n", t.kind == Transfer::Out ? "out" : "ctrl", t.endpoint,
                         scannersim::hex(t.bytes).c_str());
    }
    return std::fclose(file) == 0;
}

bool readTransfers(const std::string& path, std::vector<Transfer>& batch)
{
    std::ifstream file(path);
    std::string kind, endpoint, data;
    while (file >> kind >> endpoint) {
        Transfer t;
        t.endpoint = static_cast<std::uint8_t>(std::stoul(endpoint, nullptr, 16));
        if (kind == "in") {
            t.kind = Transfer::In;
            if (!(file >> t.length >> std::hex >> t.hash >> std::dec))
                return false;
        } else if (kind == "pause") {
            t.kind = Transfer::Pause;
            if (!(file >> t.length))
                return false;
        } else {
            t.kind = kind == "out" ? Transfer::Out : Transfer::Control;
            if (!(file >> data))
                return false;
            if (data != "-")
                t.bytes = scannersim::unhex(data);
        }
        batch.push_back(std::move(t));
    }
    return file.eof() && !batch.empty();
}

bool sendAgain(libusb_device_handle* peer, const Transfer& t, std::vector<std::uint8_t>& buffer)
{
    int moved = 0;
    if (t.kind == Transfer::Pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(t.length));
        return true;
    }
    if (t.kind == Transfer::Out) {
        auto* data = const_cast<std::uint8_t*>(t.bytes.data());
        return libusb_bulk_transfer(peer, t.endpoint, data, static_cast<int>(t.bytes.size()), &moved,
                                    kPeerTimeoutMs) == 0 &&
               moved == static_cast<int>(t.bytes.size());
    }
    if (t.kind == Transfer::In) {
        const int asked = t.length == 0 ? kEmptyReadLength : static_cast<int>(t.length);
        buffer.resize(std::max(buffer.size(), static_cast<std::size_t>(asked)));
        const int status =
            t.endpoint == scannersim::kInterruptIn
                ? libusb_interrupt_transfer(peer, t.endpoint, buffer.data(), asked, &moved, kPeerTimeoutMs)
                : libusb_bulk_transfer(peer, t.endpoint, buffer.data(), asked, &moved, kPeerTimeoutMs);
        return status == 0 && moved == static_cast<int>(t.length) && hashOf(buffer.data(), t.length) == t.hash;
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

// Opens the row's scanner through the driver and chooses an A4 window at
// 300 dpi (or as much of A4 as the scanner takes) in the feeder.
bool choose(Scanner& s)
{
    using driverclient::setText;
    using driverclient::setWord;
    const auto most = [&s](int option, SANE_Word mm) {
        return std::min(SANE_FIX(mm), s.handle->opt[option].constraint.range->max);
    };
    return sane_scsiscan_open(s.name.c_str(), &s.handle) == SANE_STATUS_GOOD &&
           setText(s.handle, OPT_SOURCE, "ADF Front") == SANE_STATUS_GOOD &&
           setText(s.handle, OPT_MODE, s.c->mode) == SANE_STATUS_GOOD &&
           setWord(s.handle, OPT_RESOLUTION, kDpi) == SANE_STATUS_GOOD &&
           setWord(s.handle, OPT_TL_X, 0) == SANE_STATUS_GOOD && setWord(s.handle, OPT_TL_Y, 0) == SANE_STATUS_GOOD &&
           setWord(s.handle, OPT_BR_X, most(OPT_BR_X, kA4WidthMm)) == SANE_STATUS_GOOD &&
           setWord(s.handle, OPT_BR_Y, most(OPT_BR_Y, kA4HeightMm)) == SANE_STATUS_GOOD;
}

// Whether two logs hold transfers of the same kinds and sizes, in the same
// order (their bytes may differ: a sequence number the command carries).
bool sameShape(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // The kind and endpoint, and the line's length for the count of bytes.
    const auto shape = [](const std::string& line) {
        return std::make_pair(line.substr(0, line.find(' ', line.find(' ') + 1)), line.size());
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](const std::string& x, const std::string& y) { return shape(x) == shape(y); });
}

// Scans two batches and keeps the second's transfers for the peer, in
// `path`. The driver's side scans one batch after opening the scanner: a
// second batch whose transfers were not those of the first would have the
// peer send what that side does not, and fails the comparison.
bool record(Scanner& s, const std::string& path)
{
    if (!choose(s))
        return false;
    refill(s);
    if (!scanBatch(s))
        return false;
    const std::vector<std::string> first = scannersim::SimulatedBus::shared().log().lines();
    refill(s);
    if (!scanBatch(s))
        return false;
    const std::vector<std::string> second = scannersim::SimulatedBus::shared().log().lines();
    if (!sameShape(first, second)) {
        std::fprintf(stderr, "bench_scan: %s: a second batch sends transfers of other kinds or sizes than the first\n",
                     s.c->name);
        return false;
    }
    std::vector<Transfer> batch;
    if (!transfersOf(second, batch) || !writeTransfers(batch, path))
        return false;
    const SANE_Parameters& p = s.handle->params;
    std::printf("%s: pages of %d x %d pixels, %zu bytes\n", s.c->name, p.pixels_per_line, p.lines, s.pageBytes);
    s.busBytes = 0;
    for (const Transfer& t : batch)
        s.busBytes += t.kind == Transfer::In ? t.bytes.size() : 0;
    // The sides' processes open the scanner themselves.
    sane_scsiscan_close(s.handle);
    s.handle = nullptr;
    return true;
}

double secondsOn(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs `batch` and prints its wall and CPU seconds on standard output: 0,
// or 1 when it failed.
template <typename Batch>
int timeBatch(Batch batch)
{
    const double wall = secondsOn(CLOCK_MONOTONIC), cpu = secondsOn(CLOCK_PROCESS_CPUTIME_ID);
    if (!batch())
        return 1;
    std::printf("%.6f %.6f\n", secondsOn(CLOCK_MONOTONIC) - wall, secondsOn(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    return 0;
}

// A side's own process: "--side driver ROW NAME" scans a batch of the row's
// scanner (kRows[ROW], the driver's name NAME) through the driver; "--side
// libusb ROW PORT FILE" sends the transfers in FILE to the scanner at PORT.
int runSide(int argc, char** argv)
{
    alarm(kSideDeadlineSeconds);
    const std::string side = argv[2];
    const std::size_t row = std::stoul(argv[3]);
    if (row >= std::size(kRows))
        return 2;
    Scanner s;
    s.c = &kRows[row];
    if (side == "driver" && argc == 5) {
        s.name = argv[4];
        if (sane_scsiscan_init(nullptr, nullptr) != SANE_STATUS_GOOD || !choose(s))
            return 1;
        const int status = timeBatch([&s] { return scanBatch(s); });
        sane_scsiscan_close(s.handle);
        sane_scsiscan_exit();
        return status;
    }
    if (side == "libusb" && argc == 6) {
        std::vector<Transfer> batch;
        if (!readTransfers(argv[5], batch)) {
            std::fprintf(stderr, "bench_scan: cannot read the transfers in %s\n", argv[5]);
            return 1;
        }
        libusb_context* context = nullptr;
        libusb_device_handle* peer = openPeer(context, std::stoi(argv[4]));
        if (!peer)
            return 1;
        std::vector<std::uint8_t> buffer;
        const int status = timeBatch([&] {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (!sendAgain(peer, batch[i], buffer))
                    return failed(s, "a transfer sent again", static_cast<int>(i));
            }
            return true;
        });
        closePeer(context, peer);
        return status;
    }
    return 2;
}

// Registers a side: each run fills the row's feeder and runs `argv`, whose
// batch's times (on its standard output, in `report`) stand for the run's.
void benchSide(const std::string& name, Scanner& s, const std::vector<std::string>& argv, const std::string& report)
{
    benchRuns(name, [&s, argv, report](RunCost& cost) {
        refill(s);
        if (!runProgram(argv, cost, report))
            return false;
        std::ifstream times(report);
        return static_cast<bool>(times >> cost.wallSeconds >> cost.cpuSeconds);
    });
}

void printRow(const Collector& c, const Scanner& s, const std::string& ours, const std::string& peer)
{
    const auto o = c.medians.find(ours), p = c.medians.find(peer);
    if (o == c.medians.end() || p == c.medians.end() || o->second.wallMs <= 0 || p->second.wallMs <= 0) {
        std::printf("%s: no comparison (a side failed)\n", s.c->name);
        return;
    }
    const Collector::Cost& d = o->second;
    const Collector::Cost& l = p->second;
    const double mb = 1024.0 * 1024.0;
    const double image = double(s.pageBytes) * kSheets / mb, bus = double(s.busBytes) / mb;
    const auto perMinute = [](double ms) { return kSheets * 60000.0 / ms; };
    const auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    std::printf("Scanning %s: %d A4 pages at %d dpi, %.1f MB of pages, %.1f MB over the bus\n"
                "  driver %.1f pages/min, %.1f MB/s of pages, %.1f MB/s over the bus "
                "(%.0f ms wall, %.0f ms CPU, %.1f MB peak)\n"
                "  libusb %.1f pages/min, %.1f MB/s over the bus (%.0f ms wall, %.0f ms CPU, %.1f MB peak)\n"
                "  driver / libusb: wall %.2f, CPU %.2f, memory %.2f\n",
                s.c->name, kSheets, kDpi, image, bus, perMinute(d.wallMs), image * 1000 / d.wallMs,
                bus * 1000 / d.wallMs, d.wallMs, d.cpuMs, d.peakMB, perMinute(l.wallMs), bus * 1000 / l.wallMs,
                l.wallMs, l.cpuMs, l.peakMB, d.wallMs / l.wallMs, ratio(d.cpuMs, l.cpuMs), ratio(d.peakMB, l.peakMB));
}

}  // namespace

int main(int argc, char** argv)
{
    if (!runUnderUmockdev(argv, ONDREL_UMOCKDEV_PRELOAD))
        return 1;
    if (argc >= 4 && std::strcmp(argv[1], "--side") == 0)
        return runSide(argc, argv);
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
        scanners[i].port = static_cast<int>(i) + 1;
        scanners[i].device = &scannersim::SimulatedBus::shared().plugUsb(profile, scanners[i].port);
        scanners[i].name = scanners[i].device->name();
    }
    if (scratch.path().empty() || sane_scsiscan_init(nullptr, nullptr) != SANE_STATUS_GOOD)
        return 1;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (std::size_t i = 0; i < scanners.size(); ++i) {
        Scanner& s = scanners[i];
        const std::string row = std::to_string(i), transfers = scratch.file("transfers-" + row);
        if (!record(s, transfers)) {
            std::fprintf(stderr, "bench_scan: the driver cannot scan a batch of %s\n", s.c->name);
            return 1;
        }
        benchSide(std::string("driver/") + s.c->name, s, {self, "--side", "driver", row, s.name},
                  scratch.file("driver-" + row));
        benchSide(std::string("libusb/") + s.c->name, s,
                  {self, "--side", "libusb", row, std::to_string(s.port), transfers}, scratch.file("libusb-" + row));
    }
    sane_scsiscan_exit();

    Collector collector;
    runBenchmarks(collector);
    std::printf("Each side is a process of its own: the wall and CPU time of its batch as it measures them "
                "(the scanner model's work is this process's), and its peak resident memory\n");
    for (const Scanner& s : scanners)
        printRow(collector, s, std::string("driver/") + s.c->name, std::string("libusb/") + s.c->name);
    return 0;
}
