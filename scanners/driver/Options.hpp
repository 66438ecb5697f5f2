// The driver's options: the 36 settings of an open scanner, their
// descriptors and values, and the constraint every setting passes.
//
// build_options fills a handle's descriptors and values at the open (the
// first open of a device also makes its mode and source lists). Values are
// read and written with sane_scsiscan_control_option from the caller's
// thread; a setting while a scan runs is refused with 3 (device_busy).
// Texts are copied into and out of caller buffers of the option's size.

#ifndef ONDREL_SCANNERS_DRIVER_OPTIONS_HPP
#define ONDREL_SCANNERS_DRIVER_OPTIONS_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstddef>

// "None", "Red", "Green", "Blue" and the null end.
extern const char* const color_dropout_list[5];

// The device's mode and source lists and its default mode, made once at
// its first open.
void make_mode_and_source_lists(device_record* dev);
// Fills the handle's option descriptors and default values (the device's
// lists made).
void build_options(driver_handle* handle);

// The descriptor of option 0 to 35, else null.
const SANE_Option_Descriptor* sane_scsiscan_get_option_descriptor(driver_handle* handle, SANE_Int index);
// Gets (action 0) or sets (action 1) option `index`. `value` is a word, a
// 256-word table or a text buffer of the option's size; `info` (may be null)
// collects SANE_INFO_* bits. 4 for an unknown, inactive or read-only option
// or another action; 3 for any setting while scanning; device commands'
// statuses for the options that talk to the device.
SANE_Status sane_scsiscan_control_option(driver_handle* handle, SANE_Int index, SANE_Action action, void* value,
                                         SANE_Int* info);
// Brings `value` within the descriptor's constraint (the first word only
// for arrays); INEXACT in `info` when it changed. 4 for a text no list
// entry begins with, or that several longer ones do, and for a boolean
// outside 0 and 1.
SANE_Status sanei_constrain_value(const SANE_Option_Descriptor* descriptor, void* value, SANE_Int* info);

// The device's mode and source lists: up to 8 modes and 5 sources; 10 when
// full.
SANE_Status add_color_mode(device_record* dev, int number, const char* name);
SANE_Status add_source_mode(device_record* dev, int number, const char* name);
// The listed mode of that name, else 2 ("Gray"); the listed source, else 0.
int match_color_mode(const device_record* dev, const char* name);
int match_source_mode(const device_record* dev, const char* name);
// The area a source scans: transparency 1, the feeder's three sources 2,
// else 0 (flatbed).
int match_source_mode_dim(int source);
bool color_mode_is_shaded(int mode);
bool color_mode_is_color(int mode);
// A feeder scan: a sheetfed scanner, or a flatbed scanning from its feeder.
bool is_adf_scan(const driver_handle* handle);

// The longest entry's length plus 1 (0 for an empty list).
std::size_t max_string_size(const char* const* list);
// The first entry equal to `text`, else 0.
int search_string_list(const char* const* list, const char* text);

#endif
