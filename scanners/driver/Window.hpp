// Programming the device for a scan: the scan window of every family, the
// Canon DR feeder mode pages, and the small commands used around a scan
// (film frames, paper position, picture elements, scanner control).
//
// Every routine sends through scsi_cmd on the handle's connection and
// answers 0 or the first failing command's status.

#ifndef ONDREL_SCANNERS_DRIVER_WINDOW_HPP
#define ONDREL_SCANNERS_DRIVER_WINDOW_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstdint>
#include <span>
#include <string>

// Sends the window of the handle's geometry (compute_parameters first):
// the control-request family's 96-byte request, else SET WINDOW with the
// family's descriptor; sets read_line_bytes and read_crop_offset. 4 before
// anything is sent for a delivered mode outside 0 to 7 (and 12-bit modes in
// the control-request family), an empty window or a full width past what a
// scanner sends; the handle's fault names the last two's value and limit.
SANE_Status set_window(driver_handle* handle);

// Whether the device can be asked for the handle's feeder source. The
// plain family's window names the feeder's side (front, back, both) only in
// its extended form, which a ScanPartner never sends: without it the device
// scans a sheet's front, or both its sides in one pass when the window asks
// for twice its lines. The back alone, and both sides of a device that
// turns the sheet for its back, cannot be asked of it; `why` then says so,
// and what to choose instead.
bool feeder_source_can_be_asked(const driver_handle* handle, std::string& why);

// A model by its USB identifiers, and whether the device is one of `models`.
struct usb_id {
    std::uint16_t vendor, product;
};
bool model_listed(const device_record* dev, std::span<const usb_id> models);

// The models that always scan their whole sensor, whose lines the reader
// also lays out its own way: group A (2580 pixels up to 300 dpi) and group
// B (3840 or 7680 pixels).
bool in_full_width_group_a(const device_record* dev);
bool in_full_width_group_b(const device_record* dev);

// The Canon contact image sensors, also read whole: three segments read
// in parallel, whose samples take turns in the line. 1 and 2 for segment
// layouts I (the middle segment a quarter short: the sensor sees eleven
// twelfths of its line) and II (three equal segments), 3 for a sensor read
// in order, 0 for other models. Reads wide_paper_quirk, which the probe
// sets first.
int contact_sensor_layout(const device_record* dev);
// Whether the contact sensor's line at `xres` is whole groups of samples
// of its segments, layout I's short middle segment a whole three quarters
// of the others: only such lines are unpacked into the sheet's pixels.
// True for other models.
bool contact_line_is_whole(const device_record* dev, int xres);

// The Canon DR feeder mode pages: D6 pages (set_scan_mode) or E5 pages
// (set_scan_mode2, rows with feature_word3 bit 6). `flag1` starts the
// feeder mode, `flag2` asks for overscan.
SANE_Status set_scan_mode(driver_handle* handle, bool flag1, bool flag2);
SANE_Status set_scan_mode2(driver_handle* handle, bool flag1, bool flag2);

// Reads the film holder's type, the frame in place and the frame count
// into the device record.
SANE_Status get_frame_info(driver_handle* handle);
// OBJECT POSITION: 0 unload, 1 load paper, 2 the film holder's position.
SANE_Status object_position(driver_handle* handle, int code);
// Reads the picture-element block of the qualifier and logs it.
SANE_Status get_picture_element(driver_handle* handle, std::uint16_t qualifier);
// The vendor scanner-control command F1 a b with the 24-bit c.
SANE_Status scanner_control(driver_handle* handle, std::uint8_t a, std::uint8_t b, std::uint32_t c);

#endif
