// What each scanner family tells about itself while it is attached: the
// identity pages read and the device-record fields filled from them.
//
// Every probe runs on an open connection and fills `dev` (whose table_row,
// names and connection are set); a failed command ends it with the command's
// status, and the caller then drops the record. Sizes are millimetres.

#ifndef ONDREL_SCANNERS_DRIVER_FAMILY_PROBES_HPP
#define ONDREL_SCANNERS_DRIVER_FAMILY_PROBES_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>

// The vendor inquiry of the control-request family that identifies it.
constexpr std::size_t kVendorInquiryLength = 512;

// The 48-byte INQUIRY answer that identifies every family but the
// control-request one.
constexpr std::size_t kIdentifyLength = 48;

// Reads the long INQUIRY answer whose length the identifying one announced.
SANE_Status probe_plain(device_link* link, device_record* dev, const std::uint8_t identity[kIdentifyLength]);
// `today` dates the first use of a device that has none yet.
SANE_Status probe_fujitsu(device_link* link, device_record* dev, const std::tm& today);
SANE_Status probe_canon_dr(device_link* link, device_record* dev);
SANE_Status probe_panasonic(device_link* link, device_record* dev);
// Fills the record from the identifying vendor inquiry.
void probe_control_request(device_record* dev, const std::uint8_t vendor_inquiry[kVendorInquiryLength]);

#endif
