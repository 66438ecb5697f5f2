// scantool cmd: command blocks sent to one scanner through the driver's
// transport (scsi_cmd), in one process, as the driver sends them.
//
//   scantool cmd --type T [--device NAME] [--in N] [--out HEX]
//                [--status-path P] HEXCDB...
//
// The device is NAME, or SCANNER_SIM_DEVICE under scanner-sim: a USB
// location ("1a100000") for types 1 to 8, a bracketed SCSI name for type 0.
// Each command block (hex, spaces allowed inside one argument) is sent in
// turn with N bytes of data-in and the HEX data-out; each prints one line:
// its status and the data that came in, in hex ("-" for none). Exits 1 when a
// command did not answer 0.

#include "Subcommands.hpp"

#include "Hex.hpp"

#include "scanners/driver/SaneiScsi.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace scantool {

namespace {

using Bytes = std::vector<std::uint8_t>;

bool number(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text && !*end && value >= low && value <= high;
}

constexpr const char* kUsageText =
    "usage: scantool cmd --type T [--device NAME] [--in N] [--out HEX] [--status-path P] HEXCDB...\n";

}  // namespace

int runCommands(int argc, char** argv)
{
    static const option options[] = {
        {"type", required_argument, nullptr, 't'},   {"device", required_argument, nullptr, 'd'},
        {"in", required_argument, nullptr, 'i'},     {"out", required_argument, nullptr, 'o'},
        {"status-path", required_argument, nullptr, 'p'}, {nullptr, 0, nullptr, 0},
    };
    long type = -1, in = 0, statusPath = -1;
    const char* device = std::getenv("SCANNER_SIM_DEVICE");
    Bytes out;
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, "t:d:i:o:p:", options, nullptr)) != -1) {
        bool ok = true;
        switch (option) {
        case 't': ok = number(optarg, CONN_SCSI, CONN_USB_MFPP, type); break;
        case 'd': device = optarg; break;
        case 'i': ok = number(optarg, 0, 1 << 24, in); break;
        case 'o': {
            auto bytes = testsupport::hexBytes(optarg);
            ok = bytes.has_value();
            if (ok)
                out = *bytes;
            break;
        }
        case 'p': ok = number(optarg, STATUS_PATH_UNKNOWN, STATUS_PATH_BULK, statusPath); break;
        default: ok = false; break;
        }
        if (!ok) {
            std::fprintf(stderr, "%s", kUsageText);
            return kUsage;
        }
    }
    if (type < 0 || !device || optind >= argc) {
        std::fprintf(stderr, "%s", kUsageText);
        return kUsage;
    }
    std::vector<Bytes> commands;
    for (int i = optind; i < argc; ++i) {
        auto cdb = testsupport::hexBytes(argv[i]);
        if (!cdb || cdb->empty()) {
            std::fprintf(stderr, "scantool cmd: not a command block: %s\n", argv[i]);
            return kUsage;
        }
        commands.push_back(*cdb);
    }

    device_link link;
    link.type = static_cast<int>(type);
    SANE_Status opened;
    int slot = -1;
    if (link.type == CONN_SCSI) {
        opened = sanei_scsi_open(device, &slot, sense_handler, nullptr);
        link.scsi_handle = slot;
    } else {
        velt_usb_init();
        opened = velt_usb_open(device, &link.usb_device);
        link.scsi_handle = 0;  // no scanner handle: sense is decoded without one
        link.status_path = statusPath >= 0 ? static_cast<int>(statusPath)
                           : link.type == CONN_USB_CONTROL ? STATUS_PATH_BULK
                                                           : STATUS_PATH_UNKNOWN;
    }
    if (opened != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "scantool cmd: cannot open %s: status %d\n", device, opened);
        return kFailed;
    }
    bool allGood = true;
    for (const Bytes& cdb : commands) {
        Bytes data(static_cast<std::size_t>(in), 0);
        std::size_t length = data.size();
        const SANE_Status status = scsi_cmd(&link, cdb.data(), cdb.size(), out.empty() ? nullptr : out.data(),
                                            out.size(), in ? data.data() : nullptr, in ? &length : nullptr);
        std::printf("%d %s\n", status, testsupport::hexText(data.data(), in ? std::min(length, data.size()) : 0).c_str());
        allGood = allGood && status == SANE_STATUS_GOOD;
    }
    if (link.type == CONN_SCSI)
        sanei_scsi_close(slot);
    else
        velt_usb_close(link.usb_device);
    return allGood ? kDone : kFailed;
}

}  // namespace scantool
