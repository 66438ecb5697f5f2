// Small device commands shared by the driver's sequences.

#ifndef ONDREL_SCANNERS_DRIVER_COMMANDS_HPP
#define ONDREL_SCANNERS_DRIVER_COMMANDS_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>

// Whether a status lets a sequence go on: good, and the paper conditions
// (jammed, cover open, multi-feed) the device reports until they are
// cleared.
bool status_continues(SANE_Status status);

// Up to 10 TEST UNIT READY commands, `seconds` apart: 0 once one answers a
// status that continues, 2 when the handle's cancel stops it, else 4.
SANE_Status wait_ready(device_link* connection, int seconds);

// READ(10) and SEND(10) of a data type, with the 16-bit qualifier in bytes 4
// and 5 and the length in bytes 6 to 8.
SANE_Status read_data(device_link* connection, std::uint8_t data_type, std::uint16_t qualifier, std::uint8_t* buffer,
                      std::size_t* length);
SANE_Status send_data(device_link* connection, std::uint8_t data_type, std::uint16_t qualifier,
                      const std::uint8_t* data, std::size_t length);

// RESERVE UNIT and RELEASE UNIT with the value `value` (the
// control-request family's 12-byte forms E6 and E7).
SANE_Status reserve_unit(driver_handle* handle, std::uint8_t value);
SANE_Status release_unit(driver_handle* handle, std::uint8_t value);

#endif
