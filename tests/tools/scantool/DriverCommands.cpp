// scantool list and table: the built-in driver's devices and its table.
//
//   scantool list    probes the buses as the driver starts and prints one
//                    line per attached device: name, vendor, model, type.
//                    Exits 1 (after the list) when the driver's start
//                    answered a failure, printed on stderr.
//   scantool table   prints the device table, one line per row: row, SCSI
//                    vendor, SCSI product, USB vvvv:pppp, shown vendor and
//                    model, the three feature words, and whether the words
//                    are given or derived ("-" for what a row lacks).
//
// Lines are tab-separated.

#include "Subcommands.hpp"

#include "scanners/driver/DeviceTable.hpp"
#include "scanners/driver/Driver.hpp"

#include <cstdio>

namespace scantool {

namespace {

const char* orDash(const char* text)
{
    return text ? text : "-";
}

}  // namespace

int listCommand(int argc, char**)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: scantool list\n");
        return kUsage;
    }
    const SANE_Status status = sane_scsiscan_init(nullptr, nullptr);
    const SANE_Device** devices = nullptr;
    if (sane_scsiscan_get_devices(&devices, false) == SANE_STATUS_GOOD) {
        for (const SANE_Device** device = devices; *device; ++device)
            std::printf("%s\t%s\t%s\t%s\n", (*device)->name, (*device)->vendor, (*device)->model, (*device)->type);
    }
    sane_scsiscan_exit();
    if (status != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "scantool list: the driver's start answered status %d\n", status);
        return kFailed;
    }
    return kDone;
}

int tableCommand(int argc, char**)
{
    if (argc > 1) {
        std::fprintf(stderr, "usage: scantool table\n");
        return kUsage;
    }
    for (std::size_t number = 0; number < kDeviceTableRows; ++number) {
        const device_table_row& row = driver_device_table[number];
        char usb[16] = "-";
        if (row.usb_vendor_id || row.usb_product_id)
            std::snprintf(usb, sizeof usb, "%04X:%04X", row.usb_vendor_id, row.usb_product_id);
        std::printf("%zu\t%s\t%s\t%s\t%s\t%s\t0x%08X\t0x%08X\t0x%08X\t%s\n", number, orDash(row.scsi_vendor),
                    orDash(row.scsi_product), usb, orDash(row.shown_vendor), orDash(row.shown_model),
                    row.feature_word1, row.feature_word2, row.feature_word3, row.words_given ? "given" : "derived");
    }
    return kDone;
}

}  // namespace scantool
