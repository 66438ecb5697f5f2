// The built-in driver's entry points: start the driver, list its scanners,
// open and close one, end the driver.
//
// Call order: sane_scsiscan_init, then any number of get_devices and
// open/close pairs, then sane_scsiscan_exit (which closes handles still
// open); init may be called again to look for new scanners, and devices
// already known are kept. Every routine answers a SANE_Status.
//
// Threads: the driver's state (device list, handle list, the calibration
// flags of the configuration) is process-wide and unlocked: these routines
// are called from one thread.

#ifndef ONDREL_SCANNERS_DRIVER_DRIVER_HPP
#define ONDREL_SCANNERS_DRIVER_DRIVER_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/driver/SaneTypes.hpp"
#include "scanners/usb/SaneStatus.hpp"

// Major 1, minor 1, build 1547.
constexpr SANE_Int kDriverVersionCode = sane_version_code(1, 1, 1547);

// Not used: the driver asks for no authorisation.
using SANE_Auth_Callback = void (*)(const char* resource, char* username, char* password);

// Enumerates the USB bus, reads "scsiscan.conf" and probes every row of the
// device table. 0 when a device is attached, else the last USB probe's
// failure (0 when there was none). `version_code` may be null.
SANE_Status sane_scsiscan_init(SANE_Int* version_code, SANE_Auth_Callback authorize);
// A null-terminated list of the attached devices, newest first; it stays
// valid until the next call or sane_scsiscan_exit. 10 when out of memory.
SANE_Status sane_scsiscan_get_devices(const SANE_Device*** device_list, bool local_only);
// Opens the named device ("" for the newest). 4 for an unknown name or no
// device; a failure leaves no handle behind.
SANE_Status sane_scsiscan_open(const char* name, driver_handle** handle);
// Closes the scanner, removes its rear-side file and frees the handle; a
// handle the driver did not hand out is ignored.
void sane_scsiscan_close(driver_handle* handle);
// Closes every open handle and frees every device record.
void sane_scsiscan_exit();

// The process-wide state the other parts of the driver read.
extern device_record* first_dev;  // newest first
extern int num_devices;
extern driver_handle* first_handle;
// Red, green and blue: calibrate that channel statically ("option
// static-red-calib" and so on in the configuration).
extern int static_calib_list[3];

#endif
