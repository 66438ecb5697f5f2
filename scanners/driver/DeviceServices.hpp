// Device information the driver reads besides scanning: the 128-byte device
// memory (NVRAM) and the diagnostics of the Fujitsu family.
//
// Device memory record, big-endian fields: scan counters at 0 (pad), 4 (ADF
// simplex), 8 (ADF duplex) and 12 (flatbed); the front and rear x offsets
// at 22 and 26; the manufacturing month, day and year at 28, 30, 32; the
// first-use month, day and year at 34, 36, 38; the serial number at 46; the
// power-save time at 70; roller scans, multi feeds and paper jams at 73, 77
// and 81.

#ifndef ONDREL_SCANNERS_DRIVER_DEVICE_SERVICES_HPP
#define ONDREL_SCANNERS_DRIVER_DEVICE_SERVICES_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>

constexpr std::size_t kNvramLength = 128;

// Reads the device memory into `out`.
SANE_Status get_nvram_data(device_link* connection, const device_record* dev, std::uint8_t out[kNvramLength]);
// Sends a diagnostic command text (16 characters padded with blanks, such as
// "GET FIRST DATE  ") and reads `out_length` bytes of its results.
SANE_Status get_diagnostic(device_link* connection, const char* text, std::size_t text_length, std::uint8_t* out,
                           std::size_t out_length);

#endif
