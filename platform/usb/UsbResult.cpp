// libusb's errors and transfer states as the user client's result codes.

#include "platform/usb/UsbResult.hpp"

#include <libusb.h>

namespace platform {

// Serves calls that return a count or a negative error: 0 and 12 both answer kUsbSuccess, while
// LIBUSB_ERROR_BUSY from claiming an interface becomes kUsbExclusiveAccess. Negative codes without
// a case of their own, such as LIBUSB_ERROR_OTHER, fall to kUsbError.
UsbResult usbResultFromLibusb(int error)
{
    if (error >= 0)
        return kUsbSuccess;
    switch (error) {
    case LIBUSB_ERROR_IO: return kUsbTransferError;
    case LIBUSB_ERROR_INVALID_PARAM: return kUsbBadArgument;
    case LIBUSB_ERROR_ACCESS: return kUsbNotPrivileged;
    case LIBUSB_ERROR_NO_DEVICE: return kUsbNoDevice;
    case LIBUSB_ERROR_NOT_FOUND: return kUsbNotFound;
    case LIBUSB_ERROR_BUSY: return kUsbExclusiveAccess;
    case LIBUSB_ERROR_TIMEOUT: return kUsbTransactionTimedOut;
    case LIBUSB_ERROR_OVERFLOW: return kUsbOverrun;
    case LIBUSB_ERROR_PIPE: return kUsbPipeStalled;
    case LIBUSB_ERROR_INTERRUPTED: return kUsbAborted;
    case LIBUSB_ERROR_NO_MEM: return kUsbNoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED: return kUsbUnsupported;
    default: return kUsbError;
    }
}

// Takes the state of a transfer that was submitted and has ended, not a call's return value; the
// two number ranges differ, so the functions cannot be swapped. A cancelled read arrives here and
// becomes kUsbAborted.
UsbResult usbResultFromTransferStatus(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return kUsbSuccess;
    case LIBUSB_TRANSFER_TIMED_OUT: return kUsbTransactionTimedOut;
    case LIBUSB_TRANSFER_CANCELLED: return kUsbAborted;
    case LIBUSB_TRANSFER_STALL: return kUsbPipeStalled;
    // A device gone in the middle of a transfer no longer answers.
    case LIBUSB_TRANSFER_NO_DEVICE: return kUsbNotResponding;
    case LIBUSB_TRANSFER_OVERFLOW: return kUsbOverrun;
    // LIBUSB_TRANSFER_ERROR has no case of its own and lands here, together with any unknown
    // state.
    default: return kUsbTransferError;
    }
}

}  // namespace platform
