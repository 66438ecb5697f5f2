// The scan geometry: what the options ask for, in the device's terms (its
// resolution, window in device pixels, line geometry and delivered mode),
// and the image parameters the caller sees.

#ifndef ONDREL_SCANNERS_DRIVER_GEOMETRY_HPP
#define ONDREL_SCANNERS_DRIVER_GEOMETRY_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include <cstdint>
#include <string>

// What a scanner of the device table can send, with margin: its widest bed
// (an A3 flatbed's 11.9 inches) and its longest page (a long-paper feeder's
// 106.7 inches) at the highest resolution of the resolution lists, in
// 16-bit colour. The image a device's answers (its area, resolutions,
// sensor width, colour line gap) make of a scan past these is no scan but
// answers gone wrong, and is refused before anything is allocated for it.
constexpr int kMaxScanResolution = 4800;
constexpr int kMaxLinePixels = 14 * kMaxScanResolution;
constexpr int kMaxLineBytes = 6 * kMaxLinePixels;
constexpr int kMaxPageLines = 120 * kMaxScanResolution;
// Resolutions above the optical one are scaled in software: the option's
// range ends at twice the device's highest resolution, which is at most a
// few times its optical one.
constexpr int kMaxSoftScale = 16;
// What the reader holds of a page at once (its read buffer, the lines a
// colour line gap keeps back): a read buffer of this size is as fast as a
// larger one.
constexpr long long kMaxReaderBytes = 32LL << 20;

// Computes handle->geometry and handle->params from the options. 4 when the
// device has no resolution at or above the request, for a resolution of
// nothing, a top-left corner beyond the bottom-right one, a scan past the
// bounds above (a Fujitsu scanner's sensor line too, which its windows
// carry), or a mode outside 0 to 7; the geometry computed so far then
// stays, and but for the mode (no option gives one) the handle's fault
// names the value refused and its limit.
SANE_Status compute_parameters(driver_handle* handle);

// Why a scan is refused: `what` ("a device line of") is `value` `unit`,
// past `bound`, one of the bounds above.
std::string past_bound(const char* what, long long value, const char* unit, long long bound);

// The device's whole sensor line in pixels at `resolution` dpi: the line
// width it reports at its optical resolution, scaled. Counted wide, as both
// are the device's answers and their product passes an int; 0 for a device
// that reports no optical resolution.
std::int64_t sensor_line_pixels(const device_record* dev, int resolution);
// The same, for a line the scan tells the device or reads from it: -1 for
// one past kMaxLinePixels, the handle's fault then naming its width and
// that bound.
std::int64_t bounded_sensor_line(driver_handle* handle, int resolution);

// The parameters of the next (or the running) scan, with the background
// lines counted in; computed afresh unless a scan runs. Always 0; a null
// `params` only computes.
SANE_Status sane_scsiscan_get_parameters(driver_handle* handle, SANE_Parameters* params);

// The bits of one pixel of a line in colour mode `mode` (1 for line art,
// 48 for 16-bit colour); 0 for a mode outside 0 to 7.
int device_pixel_bits(int mode);

// The page length limit of the current source at the device's y resolution.
int page_length_limit(const driver_handle* handle);

#endif
