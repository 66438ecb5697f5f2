// The gamma tables sent before a scan: the handle's gamma options with the
// brightness and contrast options applied, stretched to the length the
// device's controller takes.

#ifndef ONDREL_SCANNERS_DRIVER_GAMMA_HPP
#define ONDREL_SCANNERS_DRIVER_GAMMA_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/usb/SaneStatus.hpp"

// Sends one table per channel (and side) in the family's form; the Canon
// DR family takes none (0). The first failing send's status.
SANE_Status send_gamma(driver_handle* handle);

// The brightness and contrast curve (both −1 to 1) at x in 0 to 1.
double brightness_contrast_func(double brightness, double contrast, double x);

#endif
