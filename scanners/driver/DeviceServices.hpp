// Device services besides scanning: whether paper lies in the feeder,
// clearing the feeder, and the device information of option "info" (the
// 128-byte device memory, the Fujitsu diagnostics, each family's counters
// and the network settings).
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
#include <string>

constexpr std::size_t kNvramLength = 128;

// Reads the device memory into `out`; io_error when the device answers fewer
// bytes than the whole memory.
SANE_Status get_nvram_data(device_link* connection, const device_record* dev, std::uint8_t out[kNvramLength]);
// Sends a diagnostic command text (16 characters padded with blanks, such as
// "GET FIRST DATE  ") and reads `out_length` bytes of its results; io_error
// when fewer come.
SANE_Status get_diagnostic(device_link* connection, const char* text, std::size_t text_length, std::uint8_t* out,
                           std::size_t out_length);

// Paper in the feeder: 0 when there is, 7 (no_docs) when there is none,
// else the failed command's status. A short answer counts as paper.
SANE_Status media_check(driver_handle* handle);
// 1 (unsupported) for Canon DR rows with feature_word3 bit 9, else
// media_check.
SANE_Status sane_scsiscan_media_check(driver_handle* handle);

// Pushes sheets left in the feeder out (feeder scans of rows with
// feature_word2 bit 5 or 7) while the feeder reports paper, at most
// kFlushSheetLimit sheets and kFlushTimeLimitSeconds, then says so on
// standard error. A scanner that left its last command unanswered is not
// asked (a line on standard error says so): it would only be waited for
// again, the end of a cancel or the program's held up meanwhile. Always 0.
constexpr int kFlushSheetLimit = 100;
constexpr int kFlushTimeLimitSeconds = 60;
SANE_Status flush_media(driver_handle* handle);
SANE_Status sane_scsiscan_flush_media(driver_handle* handle);

// Appends the network items (MAC, DHCP, addresses, device name) to the text
// in `buffer` of `size` bytes, cutting what does not fit. Stops with 0 at a
// short answer, with the status at a failed one.
SANE_Status get_network_info(driver_handle* handle, char* buffer, std::size_t size);

// The text of option "info" (at most `size` − 1 characters): the INQUIRY
// strings and the family's counters and dates. When the INQUIRY fails the
// text stays as it was.
void build_info_text(driver_handle* handle, std::string& text, std::size_t size);

#endif
