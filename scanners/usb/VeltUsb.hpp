// The USB access layer: the only code that talks to USB devices.
//
// Devices are named by their 32-bit location in lower-case hexadecimal
// without leading zeros ("1a100000"); names are compared as plain text. The
// layer keeps a process-wide map of every device it has seen (location to
// vendor and product, filled by velt_usb_init and never pruned, so a device
// unplugged since is still offered) and a table of open devices: a device
// number is an index into that table, handed out as the table's length at the
// open. A device closed while it is not the last stays as an empty slot, so
// the numbers of the others stay valid; every routine treats such a slot like
// a number out of range (status 4, invalid).
//
// Routines that can fail answer a SANE_Status. Transfers use one time-out,
// usbTimeout (30000 ms at start), for every device. An interrupt read waits on
// the calling thread's run loop in a mode of its own, which serves only the
// transfer (never the thread's timers or calls, which might close the device
// under it); it never returns before its transfer has ended.
//
// Threads: the layer has no locks. Enumeration, open and close must not run
// while another thread uses the layer; one device is driven by one thread at
// a time, except that another thread may abort its transfers meanwhile
// (velt_usb_abort).

#ifndef ONDREL_SCANNERS_USB_VELT_USB_HPP
#define ONDREL_SCANNERS_USB_VELT_USB_HPP

#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>
#include <cstdint>

using velt_usb_attach_routine = SANE_Status (*)(const char* device_name);

// Enumerates the bus and updates the map of known devices.
void velt_usb_init();
// Calls attach for every known device with this vendor and product, in
// ascending location order; answers what the last call answered (0 when none).
SANE_Status velt_usb_find_devices(int vendor, int product, velt_usb_attach_routine attach);
// Configuration lines naming USB devices have no effect.
void velt_usb_attach_matching_devices(const char* line, velt_usb_attach_routine attach);
// Whether a device of that name is on the bus now, as the map of known
// devices does not tell; true when the bus cannot be searched.
bool velt_usb_present(const char* device_name);

// Opens the device of that name: 0 and its device number; 4 when no attached
// device has the name, 3 when another client holds it, 9 when it cannot be
// configured or has no interface, 10 when the bus cannot be searched.
SANE_Status velt_usb_open(const char* device_name, int* device_number);
void velt_usb_close(int device_number);
// Resets the device, configures it again and finds its pipes again; answers
// the reset request's status.
SANE_Status velt_usb_reset(int device_number);
// Clears the stall of the bulk IN and then the bulk OUT pipe, on both ends.
SANE_Status velt_usb_clear_halt(int device_number);
SANE_Status velt_usb_get_vendor_product(int device_number, int* vendor, int* product);

// Writes `*count` bytes to the bulk OUT pipe. The count stays as given, except
// that a stalled pipe (cleared at once) or a device that does not respond sets
// it to 0: judge a write by its status.
SANE_Status velt_usb_write_bulk(int device_number, const std::uint8_t* data, std::size_t* count);
// Read up to `*count` bytes; `*count` answers the bytes read (also on an
// overrun, which answers 4, and on a time-out, which answers 5; 0 after
// other failures).
SANE_Status velt_usb_read_bulk(int device_number, std::uint8_t* buffer, std::size_t* count);
// An interrupt read that outlasts the time-out is aborted and answers 0 with
// the bytes that arrived (normally none), after a message on stderr.
SANE_Status velt_usb_read_int(int device_number, std::uint8_t* buffer, std::size_t* count);
// One control transfer on the default pipe; the direction follows bit 7 of
// the request type. The count of bytes moved is not reported.
SANE_Status velt_usb_control_msg(int device_number, std::uint8_t request_type, std::uint8_t request,
                                 std::uint16_t value, std::uint16_t index, std::uint16_t length, std::uint8_t* data);
// The time-out of every later transfer of every device, in milliseconds.
void velt_usb_set_timeout(int milliseconds);
int velt_usb_get_timeout();
// Whether the open device has left the bus: one of its transfers answered
// that no device is there (the status says only 4, invalid). It does not come
// back under this number; plugged in again, it is opened anew.
bool velt_usb_gone(int device_number);
// Whether the open device's last transfer ended without its answer: its
// time-out ran out, or velt_usb_abort cut it off.
bool velt_usb_unanswered(int device_number);
// Ends the device's transfers in flight (bulk, interrupt and control) and
// fails every later one at once, until velt_usb_resume: how a cancel on
// another thread stops a thread waiting on a device that does not answer.
// Aborted and refused transfers answer 4 (invalid), an aborted interrupt read
// 0 with the bytes that had come.
void velt_usb_abort(int device_number);
void velt_usb_resume(int device_number);
// Whether the calling thread's waits on devices are to end now (the main
// thread's, while a quit waits for its loop: platform::mainThreadAskedToStop):
// its transfers are cut off and refused meanwhile, answering 4 (invalid).
bool velt_usb_waits_end();

// The status of a USB user-client result code.
SANE_Status darwin_to_errno(std::int32_t result);

#endif
