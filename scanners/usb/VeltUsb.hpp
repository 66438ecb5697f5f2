// The USB access layer: the only code that talks to USB devices.
//
// Devices are named by their 32-bit location in lower-case hexadecimal
// without leading zeros ("1a100000"). The layer keeps a process-wide map of
// every device it has seen (location to vendor and product, never pruned) and
// a table of open devices; a device number is an index into that table.
// Routines that can fail answer a SANE_Status.

#ifndef ONDREL_SCANNERS_USB_VELT_USB_HPP
#define ONDREL_SCANNERS_USB_VELT_USB_HPP

#include "scanners/usb/SaneStatus.hpp"

#include <cstdint>

// The status of a USB user-client result code.
SANE_Status darwin_to_errno(std::int32_t result);

#endif
