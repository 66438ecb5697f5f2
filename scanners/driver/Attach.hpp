// Probing: a device found on a bus becomes a device record (attach), and the
// connections through which the driver reaches a device.
//
// attach opens the device, identifies it in its family's dialect, matches it
// to a row of the device table, reads its capabilities and adds the record
// at the head of the device list. A device found on the SCSI bus is driven
// over SCSI whatever its family; over USB the family of the row being probed
// chooses the framing.

#ifndef ONDREL_SCANNERS_DRIVER_ATTACH_HPP
#define ONDREL_SCANNERS_DRIVER_ATTACH_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/driver/Transport.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// The row being probed by sane_scsiscan_init; null at other times.
extern const device_table_row* attaching_hw;
// The name of the second USB device conn_open found, or empty.
extern std::string slave_dev;

// A device by name: the known record, or a new one attached through a
// connection of `type` (CONN_SCSI or CONN_USB_AVISION, refined by the row
// being probed). `out` may be null. 4 when no row fits the device. A device
// that is not attached is named on standard error with the reason, once
// for as long as it goes on being refused under its name: at once, or,
// inside a probe, at its end if it has not attached under another row. A
// USB device no longer on the bus is not named.
SANE_Status attach(const char* name, int type, device_record** out);
// The probe of every row by sane_scsiscan_init: between the two, refusals
// wait for the probe's end.
void begin_probe();
void end_probe();
// Forgets which refused devices were named: each is named again at its
// next refusal (tests start afresh).
void forget_refused_devices();
SANE_Status attach_one_scsi(const char* name);
SANE_Status attach_one_usb(const char* name);
SANE_Status attach_one_usb_slave(const char* name);

// Opens the device's connection of the type already in `connection`: the
// SCSI slot, or the USB device (reset when its row asks for it) and its
// second USB device when its row has one. The sense argument is what
// sense_handler will be given. A failure leaves nothing open.
SANE_Status conn_open(const char* name, device_link* connection, sense_handler_routine handler, void* argument);
void conn_close(device_link* connection);
bool conn_is_open(const device_link* connection);

// INQUIRY (12 evpd page 00 length 00) for up to 255 bytes, tried twice. The
// buffer is cleared first; an answer shorter than asked is not an error.
SANE_Status inquiry(device_link* connection, std::uint8_t* buffer, std::size_t length, int evpd, int page);
// The control-request family's vendor inquiry: a 5-byte header telling the
// length, then the answer itself (at most `length` bytes; the buffer is
// cleared first). 1 when the device does not know the page.
SANE_Status inquiry2(device_link* connection, std::uint8_t* buffer, std::size_t length, std::uint8_t byte3,
                     std::uint8_t byte4);

#endif
