// Result codes of the USB user client: 32-bit codes in the system's kernel
// return style (0 is success, failures carry 0xE000 in the high half), so code
// written against that interface keeps its checks. libusb's errors and
// transfer states are turned into them in one place (UsbResult.cpp).

#ifndef ONDREL_PLATFORM_USB_USB_RESULT_HPP
#define ONDREL_PLATFORM_USB_USB_RESULT_HPP

#include <cstdint>

namespace platform {

using UsbResult = std::int32_t;

constexpr UsbResult kUsbSuccess = 0;
constexpr UsbResult kUsbError = static_cast<UsbResult>(0xE00002BC);            // general failure
constexpr UsbResult kUsbNoMemory = static_cast<UsbResult>(0xE00002BD);
constexpr UsbResult kUsbNoDevice = static_cast<UsbResult>(0xE00002C0);
constexpr UsbResult kUsbNotPrivileged = static_cast<UsbResult>(0xE00002C1);
constexpr UsbResult kUsbBadArgument = static_cast<UsbResult>(0xE00002C2);
constexpr UsbResult kUsbExclusiveAccess = static_cast<UsbResult>(0xE00002C5);  // another client holds it
constexpr UsbResult kUsbUnsupported = static_cast<UsbResult>(0xE00002C7);
constexpr UsbResult kUsbNotOpen = static_cast<UsbResult>(0xE00002CD);
constexpr UsbResult kUsbNotAttached = static_cast<UsbResult>(0xE00002D9);
constexpr UsbResult kUsbUnderrun = static_cast<UsbResult>(0xE00002E7);
constexpr UsbResult kUsbOverrun = static_cast<UsbResult>(0xE00002E8);          // the device sent more than asked
constexpr UsbResult kUsbAborted = static_cast<UsbResult>(0xE00002EB);
constexpr UsbResult kUsbNotResponding = static_cast<UsbResult>(0xE00002ED);
constexpr UsbResult kUsbNotFound = static_cast<UsbResult>(0xE00002F0);
constexpr UsbResult kUsbPipeStalled = static_cast<UsbResult>(0xE000404F);
constexpr UsbResult kUsbTransactionTimedOut = static_cast<UsbResult>(0xE0004051);
constexpr UsbResult kUsbTransferError = static_cast<UsbResult>(0xE000405F);    // the bus failed the transfer

// The code of a libusb error number (LIBUSB_ERROR_*, 0 or a positive count
// answers success).
UsbResult usbResultFromLibusb(int error);
// The code of a finished transfer's state (enum libusb_transfer_status).
UsbResult usbResultFromTransferStatus(int status);

}  // namespace platform

#endif
