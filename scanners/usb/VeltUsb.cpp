// The USB access layer over the platform's USB user client.

#include "scanners/usb/VeltUsb.hpp"

#include "platform/usb/UsbResult.hpp"

SANE_Status darwin_to_errno(std::int32_t result)
{
    switch (result) {
    case platform::kUsbSuccess: return SANE_STATUS_GOOD;
    case platform::kUsbExclusiveAccess: return SANE_STATUS_ACCESS_DENIED;
    case platform::kUsbPipeStalled:
    case platform::kUsbTransferError: return SANE_STATUS_IO_ERROR;
    case platform::kUsbTransactionTimedOut: return SANE_STATUS_EOF;
    default: return SANE_STATUS_INVALID;
    }
}
