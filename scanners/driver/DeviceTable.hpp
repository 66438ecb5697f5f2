// A row of the driver's device table: how a scanner is recognised (SCSI
// INQUIRY strings and/or USB identifiers), the names shown for it, and the
// three feature words whose bits choose its family and quirks.

#ifndef ONDREL_SCANNERS_DRIVER_DEVICE_TABLE_HPP
#define ONDREL_SCANNERS_DRIVER_DEVICE_TABLE_HPP

#include <cstdint>

struct device_table_row {
    const char* scsi_vendor;    // null when the row is not probed over SCSI
    const char* scsi_product;
    std::uint16_t usb_vendor_id;  // 0 for none
    std::uint16_t usb_product_id;
    const char* shown_vendor;   // null: the INQUIRY vendor is shown
    const char* shown_model;
    std::uint32_t feature_word1;
    std::uint32_t feature_word2;
    std::uint32_t feature_word3;  // bits 16 to 31 hold a signed 16-bit value
};

// Families and quirks by feature_word1 bit.
constexpr std::uint32_t kWord1ResetAtOpen = 1u << 0;
constexpr std::uint32_t kWord1ScanPartner = 1u << 1;
constexpr std::uint32_t kWord1Fujitsu = 1u << 2;
constexpr std::uint32_t kWord1CanonDr = 1u << 3;
constexpr std::uint32_t kWord1ControlRequest = 1u << 4;
constexpr std::uint32_t kWord1Panasonic = 1u << 5;
constexpr std::uint32_t kWord1Film = 1u << 6;

#endif
