// scanner-sim: runs a program on a simulated bus with one scanner on it.
//
//   scanner-sim [--row N | --empty] [--scsi] [--button HEX]... [--adf N] [--duplex] [--extended-protocol]
//               [--shading] [--fault KIND@SHEET]... [--garbled-inquiry] [--inquiry-bytes N] [--dpi N]
//               [--line-width N] [--background] [--prepare MS] [--pages-out DIR] [--log FILE]
//               -- COMMAND [ARGUMENT...]
//   scanner-sim --model script [--sensor plain|ccis|jpeg] [--sheets N] [--fault error|noise@SHEET]...
//               [--log FILE] -- COMMAND [ARGUMENT...]
//
// The scanner is the one of device-table row N (0 to 447; 5 when not given):
// a telling row's own scanner, any other row's family default. With --model
// script it is the script test device (sim/ScriptDevice.hpp) with that sensor
// (plain when not given) and N sheets in its feeder (2 when not given); its
// --fault KIND@SHEET is error (the sheet's mid-page check answers an I/O
// error) or noise (the sheet's data are random bytes: with the JPEG sensor,
// JPEG data that do not decode). A row
// with USB identifiers is a USB scanner on bus 0x1a, port 1 (a scanner with a
// second USB device has it on port 2, and sends the rear side through it),
// unless --scsi asks for its SCSI side;
// a row with only SCSI strings is /dev/sg0. --empty leaves the bus empty.
// --adf N gives the scanner a feeder with N sheets in it; --fault KIND@SHEET makes
// sheet SHEET (1 for the first) fail: KIND is jam-before, jam (in the middle
// of its data), no-docs, cover-open, multi-feed, busy, lamp (the lamp not
// lit at its first checks), short (its data end half-way, the last read
// with its residue), silent (the scanner never answers the sheet's first
// image read), hang (it takes that read and every command after it and
// answers none: the host's transfers wait until the host gives up on them),
// no-data (it feeds the sheet and sends no data for it), error
// (a hardware error half-way), noise (its data are random bytes, in place
// of its lines or of the JPEG data its transfer promised), partial (its transfers end inside lines, for
// SCSI and the Canon DR framings), or, at the first image read past the
// sheet's middle, third-read (a third of the data), empty-read (none),
// long-read (twice what was asked), byte-over-read (one byte more than
// asked: the next of its data, which the next read sends again),
// garbage-sense (a check condition with random sense), overrun
// (twice what was asked, which the bus reports as an overrun of the read)
// or unplug (the scanner leaves the bus: its node stays, and every
// transfer on it fails as on a device that is gone); or, over USB, at the
// same read, cut-read (the bulk-in transfer of its data ends after 3 bytes
// and the rest of them never comes: the scanner goes on to its status as if
// all had gone out) or silent-read (that transfer gets nothing until the
// host's time-out, 30 s for a read, ends it; the scanner sends the data to
// the host's next bulk-in transfer), and cut-last-read and silent-last-read
// the same at the read that takes the sheet's last data, and cut-rear-read
// and silent-rear-read the same at the read past the middle, to the transfer
// of the rear's bytes on a scanner's second USB device; or sense-every-read
// (every image read of the sheet, from the first on, is answered with a
// check condition of random sense). --duplex gives it a back to scan: both
// sides of a sheet in one pass, or, with a duplex accessory (row 166), in
// two, the sheet turned for its back's page.
// --extended-protocol makes a scanner of the plain family announce the
// extended protocol (INQUIRY byte 39 bit 2) and read its windows so: only
// the extended window asks for the back alone or for a two-pass duplex
// sheet (a one-pass duplex scanner takes the shorter window's doubled line
// count for both sides; a ScanPartner's window, extended or not, is read as
// the shorter one), and the driver calibrates only such a scanner.
// --shading makes its images pass through its uneven sensor
// (sim/Sensor.hpp), whose columns only a calibration evens out; the
// scanner then asks to be calibrated (a Canon DR row whose words ask for
// none calibrates itself).
// --garbled-inquiry makes the scanner answer its first INQUIRY commands with
// random bytes of odd lengths (1, 7, 37, 99 and 255 bytes), then as usual.
// --inquiry-bytes N makes every INQUIRY answer break off after N bytes
// (0: it sends none), however many were asked for.
// --dpi N makes the scanner announce N dpi as its optical and its highest
// resolution, where its family's identity answer keeps them.
// --line-width N makes it announce a sensor line of N pixels (0 to
// 4294967295) at its optical resolution, where its family's identity answer
// keeps one: the Fujitsu and Canon DR pages' 32 bits, or the plain family's
// 16 bits of 1/300 inch (cut to 65535 of them), which are its feeder's width
// too. --background makes a scanner of the plain family announce that it
// scans its feeder's background (INQUIRY byte 95 bit 2). --prepare MS makes a
// USB scanner take MS milliseconds to prepare each sheet a SCAN feeds before
// it answers the SCAN, sending nothing meanwhile.
// --pages-out DIR writes every side the scanner scans into DIR
// as sheet-K-front.pnm or sheet-K-back.pnm, at the window and in the mode the
// driver programmed; a side the scanner sent as JPEG has the JPEG streams it
// sent beside it, in order, as sheet-K-front-1.jpg, sheet-K-front-2.jpg ... The command and its children see the bus through
// umockdev's preload library, and find the driver's name for the scanner in
// SCANNER_SIM_DEVICE ("1a100000", or "<00000300>" for SCSI). Every transfer
// is appended to FILE as "out|in|ctrl|sg EP HEX". Each --button queues a
// button or panel event, the bytes of the family's button answer in hex
// (sim/PanelAnswers.hpp), read by the program in turn. Exits with the command's
// status (128 + the signal when it was killed), 2 on a usage error.

#include "sim/DeviceProfiles.hpp"
#include "sim/PanelAnswers.hpp"
#include "sim/ScanEngine.hpp"
#include "sim/ScriptDevice.hpp"
#include "sim/ScsiTarget.hpp"
#include "sim/SimulatedBus.hpp"

#include <dlfcn.h>
#include <getopt.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kUsage = 2;
constexpr int kFailed = 1;

void usage(std::FILE* to)
{
    std::fprintf(to, "usage: scanner-sim [--row N | --empty] [--scsi] [--button HEX]... [--adf N] [--duplex]\n"
                     "                   [--extended-protocol] [--shading] [--fault KIND@SHEET]...\n"
                     "                   [--garbled-inquiry] [--inquiry-bytes N] [--dpi N] [--line-width N]\n"
                     "                   [--background] [--prepare MS] [--pages-out DIR] [--log FILE]\n"
                     "                   -- COMMAND [ARGUMENT...]\n"
                     "       scanner-sim --model script [--sensor plain|ccis|jpeg] [--sheets N]\n"
                     "                   [--fault error|noise@SHEET]... [--log FILE] -- COMMAND [ARGUMENT...]\n"
                     "rows: 0 to 447; these have scanners of their own:");
    for (const scannersim::DeviceProfile& row : scannersim::tellingRows())
        std::fprintf(to, " %d", row.row);
    std::fprintf(to, "\n");
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
void* const sanitizerSymbol = reinterpret_cast<void*>(&__asan_init);
#elif defined(__SANITIZE_THREAD__)
extern "C" void __tsan_init();
void* const sanitizerSymbol = reinterpret_cast<void*>(&__tsan_init);
#else
void* const sanitizerSymbol = nullptr;
#endif

// The file of the sanitizer runtime this program runs on, or empty.
std::string sanitizerRuntime()
{
    Dl_info info{};
    if (!sanitizerSymbol || !dladdr(sanitizerSymbol, &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

// The preload list for the command: umockdev's library after what is there.
// The programs of a sanitized build need their sanitizer's runtime first in
// the list (umockdev's library would come before it otherwise), so it is put
// there when missing.
std::string preloadList()
{
    std::string list;
    if (const char* current = std::getenv("LD_PRELOAD"))
        list = current;
    const std::string runtime = sanitizerRuntime();
    if (!runtime.empty() && list.find(runtime) == std::string::npos)
        list = list.empty() ? runtime : runtime + ":" + list;
    if (list.find("umockdev") == std::string::npos)
        list = list.empty() ? std::string(ONDREL_UMOCKDEV_PRELOAD) : list + ":" + ONDREL_UMOCKDEV_PRELOAD;
    return list;
}

// A whole number from 0 to `most` from an option's argument; false when it
// is none.
template <class Whole>
bool number(const char* text, Whole& value, unsigned long long most = 10000)
{
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (*end || errno == ERANGE || parsed > most)
        return false;
    value = static_cast<Whole>(parsed);
    return true;
}

bool scriptSensor(const char* name, scannersim::ScriptSensor& sensor)
{
    const struct {
        const char* name;
        scannersim::ScriptSensor sensor;
    } sensors[] = {{"plain", scannersim::ScriptSensor::Plain},
                   {"ccis", scannersim::ScriptSensor::Ccis},
                   {"jpeg", scannersim::ScriptSensor::Jpeg}};
    for (const auto& known : sensors) {
        if (std::strcmp(name, known.name) == 0) {
            sensor = known.sensor;
            return true;
        }
    }
    return false;
}

// The next INQUIRY answers: random bytes (from a fixed seed, so a run
// repeats) of odd lengths.
void garbleInquiries(scannersim::ScsiTarget& target)
{
    std::uint32_t seed = 0x2545F491u;
    for (const std::size_t length : {1, 7, 37, 99, 255}) {
        scannersim::Bytes answer(length);
        for (std::uint8_t& byte : answer) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
        target.script(0x12, scannersim::good(std::move(answer)));
    }
}

int runCommand(char** argv)
{
    pid_t child = -1;
    if (int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ)) {
        std::fprintf(stderr, "scanner-sim: cannot run %s: %s\n", argv[0], std::strerror(error));
        return 127;
    }
    // The program decides what an interrupt means; we wait for it.
    std::signal(SIGINT, SIG_IGN);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return kFailed;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv)
{
    static const option options[] = {
        {"row", required_argument, nullptr, 'r'},
        {"scsi", no_argument, nullptr, 's'},
        {"empty", no_argument, nullptr, 'e'},
        {"log", required_argument, nullptr, 'l'},
        {"model", required_argument, nullptr, 'm'},
        {"sensor", required_argument, nullptr, 'S'},
        {"sheets", required_argument, nullptr, 'n'},
        {"button", required_argument, nullptr, 'b'},
        {"adf", required_argument, nullptr, 'a'},
        {"duplex", no_argument, nullptr, 'd'},
        {"extended-protocol", no_argument, nullptr, 'x'},
        {"shading", no_argument, nullptr, 'u'},
        {"fault", required_argument, nullptr, 'f'},
        {"pages-out", required_argument, nullptr, 'p'},
        {"garbled-inquiry", no_argument, nullptr, 'g'},
        {"inquiry-bytes", required_argument, nullptr, 'i'},
        {"dpi", required_argument, nullptr, 'D'},
        {"line-width", required_argument, nullptr, 'w'},
        {"background", no_argument, nullptr, 'B'},
        {"prepare", required_argument, nullptr, 'P'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int rowNumber = 5;
    bool scsi = false;
    bool empty = false;
    const char* logFile = nullptr;
    bool scriptModel = false;
    scannersim::ScriptSensor sensor = scannersim::ScriptSensor::Plain;
    int sheets = 2;
    std::vector<scannersim::Bytes> buttons;
    int feeder = -1;  // not given: the model's own feeder
    bool duplex = false;
    bool extendedProtocol = false;
    bool shading = false;
    const char* pagesOut = nullptr;
    bool garbledInquiry = false;
    int inquiryBytes = -1;  // not given: whole answers
    int dpi = 0;            // not given: the model's own
    std::uint32_t lineWidth = 0;  // not given: the scan area's width
    bool background = false;
    int prepareMs = 0;
    std::vector<scannersim::SheetFault> faults;
    int option;
    while ((option = getopt_long(argc, argv, "+r:sel:h", options, nullptr)) != -1) {
        switch (option) {
        case 'r': {
            char* end = nullptr;
            rowNumber = static_cast<int>(std::strtol(optarg, &end, 10));
            if (!*optarg || *end) {
                std::fprintf(stderr, "scanner-sim: not a row number: %s\n", optarg);
                return kUsage;
            }
            break;
        }
        case 's': scsi = true; break;
        case 'e': empty = true; break;
        case 'l': logFile = optarg; break;
        case 'm':
            if (std::strcmp(optarg, "script") != 0) {
                std::fprintf(stderr, "scanner-sim: no model '%s' (only 'script')\n", optarg);
                return kUsage;
            }
            scriptModel = true;
            break;
        case 'S':
            if (!scriptSensor(optarg, sensor)) {
                std::fprintf(stderr, "scanner-sim: no sensor '%s'\n", optarg);
                return kUsage;
            }
            break;
        case 'n':
            if (!number(optarg, sheets)) {
                std::fprintf(stderr, "scanner-sim: not a sheet count: %s\n", optarg);
                return kUsage;
            }
            break;
        case 'b': {
            try {
                buttons.push_back(scannersim::unhex(optarg));
            } catch (const std::invalid_argument&) {
                buttons.clear();
            }
            if (buttons.empty() || buttons.back().empty()) {
                std::fprintf(stderr, "scanner-sim: not a button event in hex: %s\n", optarg);
                return kUsage;
            }
            break;
        }
        case 'a':
            if (!number(optarg, feeder)) {
                std::fprintf(stderr, "scanner-sim: not a sheet count: %s\n", optarg);
                return kUsage;
            }
            break;
        case 'd': duplex = true; break;
        case 'x': extendedProtocol = true; break;
        case 'u': shading = true; break;
        case 'f': {
            scannersim::SheetFault fault;
            if (!scannersim::parseFault(optarg, fault)) {
                std::fprintf(stderr, "scanner-sim: not a fault: %s\n", optarg);
                return kUsage;
            }
            faults.push_back(fault);
            break;
        }
        case 'p': pagesOut = optarg; break;
        case 'g': garbledInquiry = true; break;
        case 'i':
            if (!number(optarg, inquiryBytes)) {
                std::fprintf(stderr, "scanner-sim: not a byte count: %s\n", optarg);
                return kUsage;
            }
            break;
        case 'D':
            if (!number(optarg, dpi) || dpi == 0) {
                std::fprintf(stderr, "scanner-sim: not a resolution: %s\n", optarg);
                return kUsage;
            }
            break;
        case 'w':
            if (!number(optarg, lineWidth, UINT32_MAX)) {
                std::fprintf(stderr, "scanner-sim: not a line width: %s\n", optarg);
                return kUsage;
            }
            break;
        case 'B': background = true; break;
        case 'P':
            if (!number(optarg, prepareMs, 600000)) {
                std::fprintf(stderr, "scanner-sim: not a number of milliseconds: %s\n", optarg);
                return kUsage;
            }
            break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return kUsage;
        }
    }
    if (optind >= argc) {
        usage(stderr);
        return kUsage;
    }
    scannersim::DeviceProfile profile;
    if (!scriptModel) {
        try {
            profile = scannersim::profileForRow(rowNumber);
        } catch (const std::out_of_range&) {
            std::fprintf(stderr, "scanner-sim: no device-table row %d\n", rowNumber);
            usage(stderr);
            return kUsage;
        }
        if (scsi && !profile.scsiRow) {
            std::fprintf(stderr, "scanner-sim: row %d has no SCSI side\n", rowNumber);
            return kUsage;
        }
        if (feeder >= 0)
            profile.traits.adf = true;
        if (duplex)
            profile.traits.adf = profile.traits.duplex = true;
        if (extendedProtocol)
            profile.traits.extendedProtocol = true;
        if (dpi > 0)
            profile.traits.opticalDpi = profile.traits.maxDpi = dpi;
        if (lineWidth > 0)
            profile.traits.sensorLinePixels = lineWidth;
        if (background)
            profile.traits.backgroundRaster = true;
    }
    try {
        scannersim::SimulatedBus& bus = scannersim::SimulatedBus::shared();
        bus.log().keepLines(false);
        if (logFile)
            bus.log().writeTo(logFile);
        if (scriptModel) {
            scannersim::UsbScanner& scanner = bus.plugUsb(scannersim::scriptDeviceProfile(sensor), 1);
            scannersim::ScriptDevice& device = scannersim::ScriptDevice::of(scanner);
            device.loadSheets(sheets);
            for (const scannersim::SheetFault& fault : faults) {
                if (!device.addFault(fault)) {
                    std::fprintf(stderr, "scanner-sim: the script model's faults are error@SHEET and noise@SHEET\n");
                    return kUsage;
                }
            }
            setenv("SCANNER_SIM_DEVICE", scanner.name().c_str(), 1);
        } else if (!empty) {
            std::string name;
            scannersim::ScsiTarget* target = nullptr;
            if (scsi || !profile.usbVendor) {
                scannersim::ScsiScanner& scanner = bus.plugScsi(profile, 0);
                name = scanner.name();
                target = &scanner.target();
                for (const scannersim::Bytes& event : buttons)
                    scanner.target().change([&event](scannersim::ScannerSettings& kept) { kept.buttons.push_back(event); });
            } else {
                scannersim::UsbScanner& scanner = bus.plugUsb(profile, 1);
                name = scanner.name();
                target = &scanner.target();
                for (const scannersim::Bytes& event : buttons)
                    scannersim::queueButton(scanner, event);
                if (profile.secondProduct)
                    bus.plugSecondUsb(scanner, 2);
            }
            if (feeder >= 0)
                target->change([feeder](scannersim::ScannerSettings& kept) { kept.sheets = feeder; });
            if (shading)
                target->change([](scannersim::ScannerSettings& kept) { kept.unevenSensor = true; });
            if (pagesOut)
                target->scanning().writePagesTo(pagesOut);
            for (const scannersim::SheetFault& fault : faults)
                target->scanning().addFault(fault);
            if (garbledInquiry)
                garbleInquiries(*target);
            if (inquiryBytes >= 0)
                target->change([inquiryBytes](scannersim::ScannerSettings& kept) { kept.inquiryBytes = inquiryBytes; });
            target->change([prepareMs](scannersim::ScannerSettings& kept) { kept.prepareMs = prepareMs; });
            setenv("SCANNER_SIM_DEVICE", name.c_str(), 1);
        }
        setenv("LD_PRELOAD", preloadList().c_str(), 1);
        return runCommand(argv + optind);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "scanner-sim: %s\n", failure.what());
        return kFailed;
    }
}
