// The scan geometry: what the options ask for, in the device's terms (its
// resolution, window in device pixels, line geometry and delivered mode),
// and the image parameters the caller sees.

#ifndef ONDREL_SCANNERS_DRIVER_GEOMETRY_HPP
#define ONDREL_SCANNERS_DRIVER_GEOMETRY_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

// Computes handle->geometry and handle->params from the options. 4 when the
// device has no resolution at or above the request, for a top-left corner
// beyond the bottom-right one, or a mode outside 0 to 7; the geometry
// computed so far then stays.
SANE_Status compute_parameters(driver_handle* handle);

// The parameters of the next (or the running) scan, with the background
// lines counted in; computed afresh unless a scan runs. Always 0; a null
// `params` only computes.
SANE_Status sane_scsiscan_get_parameters(driver_handle* handle, SANE_Parameters* params);

// The page length limit of the current source at the device's y resolution.
int page_length_limit(const driver_handle* handle);

#endif
