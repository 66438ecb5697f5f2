// The process's one device of the built-in driver, which every built-in
// back-end shares: the open handle, the driver's device list and the
// descriptors of the handle's options. Used on the main thread, except that
// a running scan's page thread reads and starts pages on the handle.

#ifndef ONDREL_SCANNERS_BUILTIN_BUILTIN_DEVICE_HPP
#define ONDREL_SCANNERS_BUILTIN_BUILTIN_DEVICE_HPP

#include "scanners/driver/DeviceRecords.hpp"
#include "scanners/driver/SaneTypes.hpp"

#include <vector>

struct BuiltinDevice {
    driver_handle* device = nullptr;          // null when none is open
    const SANE_Device** device_list = nullptr;
    SANE_Int version = 0;
    std::vector<const SANE_Option_Descriptor*> options;  // by option number
    // Main-thread driver calls on the handle under way, and whether a close
    // was asked for during one of them.
    int callsInside = 0;
    bool closeWaits = false;
};

BuiltinDevice& builtinDevice();

// Closes the device, if open, and ends the driver. Asked for while a driver
// call is inside the handle (by something the call's wait for the device
// served), the close waits until the outermost call has returned: the
// handle is never freed under a call.
void closeBuiltinDevice();

// Marks a main-thread driver call on the open handle for its lifetime.
class BuiltinCall
{
public:
    BuiltinCall();
    ~BuiltinCall();
    BuiltinCall(const BuiltinCall&) = delete;
    BuiltinCall& operator=(const BuiltinCall&) = delete;
};

// The descriptor of option `number` of the open device, else null.
const SANE_Option_Descriptor* builtinOption(int number);
// The number of the first option named `name`, else -1.
int builtinOptionNumber(const char* name);

#endif
