// The modules a driver script reaches its scanner and the clock through:
// "velt.usb" (the USB access layer, scanners/usb/VeltUsb.hpp), its status
// table "velt.usb.status" (the SANE_Status codes by their lower-case words)
// and "velt.os" (sleep, time).
//
// The functions run on the thread that runs the script, with L_mutex held by
// the caller; a USB failure comes back to the script as a status, a wrong
// argument as the binding layer's argument error.

#ifndef ONDREL_SCANNERS_SCRIPTED_VELT_USB_MODULE_HPP
#define ONDREL_SCANNERS_SCRIPTED_VELT_USB_MODULE_HPP

#include "lua.h"

// Installs the status values, then the module functions one by one.
void export_velt_usb(lua_State* L);

#endif
