// The USB user client's device interface over libusb-1.0.
//
// A UsbDevice is one device on the bus as a service lookup found it: its
// location, vendor and product are read when it is found. It is opened with
// seize semantics (open, detach any kernel driver, claim its first interface,
// so that a device another client holds fails to open), configured, and asked
// for its first interface (UsbInterface.hpp). Every call answers a UsbResult.
//
// A location identifier is the bus number in the top byte followed by the
// port path, one port number per nibble from bit 20 down: the device on port
// 1 of bus 0x1a is 0x1a100000.
//
// While the main thread is asked to stop waiting (mainThreadAskedToStop,
// Thread.hpp), a transfer it waits for is cut off (kUsbAborted) within a
// tenth of a second, and its later transfers, asynchronous reads included,
// are refused so: a device that does not answer never keeps the program's
// loop from a quit.
//
// Ownership: a UsbDevice owns its libusb device reference and, while open, its
// handle; destroying an open device closes it. Threads: one device is used by
// one thread at a time, except that another thread may abort its transfers
// (abortTransfers) meanwhile; the process's libusb context is shared and made
// on first use.

#ifndef ONDREL_PLATFORM_USB_USB_DEVICE_HPP
#define ONDREL_PLATFORM_USB_USB_DEVICE_HPP

#include "platform/usb/UsbResult.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace platform {

class UsbInterface;

// The process's libusb context, made on first use; null when libusb cannot
// start (no USB file system, for instance).
libusb_context* usbContext();

// The standard setup fields of a control transfer and what it moved.
struct UsbDeviceRequest {
    std::uint8_t requestType = 0;  // bit 7 set: device to host
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    void* data = nullptr;  // `length` bytes
    std::uint32_t lengthDone = 0;
};

class UsbDevice
{
public:
    // Every USB device attached now, in the bus's order ("IOUSBDevice"
    // services); kUsbError when the bus cannot be read.
    static UsbResult findAll(std::vector<std::unique_ptr<UsbDevice>>& devices);

    ~UsbDevice();
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    std::uint32_t locationId() const { return location; }
    std::uint16_t vendorId() const { return vendor; }
    std::uint16_t productId() const { return product; }

    // Opens the device for this client alone: kUsbExclusiveAccess when another
    // client holds its interface.
    UsbResult openSeize();
    UsbResult close();
    bool isOpen() const { return handle != nullptr; }

    UsbResult numberOfConfigurations(std::uint8_t& count) const;
    // The configuration value of the configuration at `index`.
    UsbResult configurationValue(std::uint8_t index, std::uint8_t& value) const;
    UsbResult getConfiguration(std::uint8_t& value);
    UsbResult setConfiguration(std::uint8_t value);
    UsbResult resetDevice();
    // A control transfer on the default pipe. libusb has one time-out per
    // transfer: the smaller non-zero one of the two, none when both are 0.
    UsbResult deviceRequest(UsbDeviceRequest& request, std::uint32_t noDataTimeoutMs,
                            std::uint32_t completionTimeoutMs);
    // The device's first interface (of the active configuration), not yet open.
    UsbResult firstInterface(std::unique_ptr<UsbInterface>& interface);

    // Ends the synchronous transfers in flight on the device (its pipes' and
    // its default pipe's) with kUsbAborted, and refuses every later transfer,
    // asynchronous reads included, with kUsbAborted until allowTransfers():
    // the way another thread stops one that waits on a device that does not
    // answer. Both may be called from any thread while the device is in use.
    // Asynchronous reads already in flight are ended by their interface's
    // abortPipe().
    void abortTransfers();
    void allowTransfers();

private:
    friend class UsbInterface;
    explicit UsbDevice(libusb_device* device);

    // Submits a filled transfer and serves the bus's events on the calling
    // thread until it has ended (its own time-out still applies); the bytes
    // moved go to `done`. kUsbAborted, with nothing submitted, while the
    // transfers are aborted.
    UsbResult runTransfer(libusb_transfer* transfer, std::uint32_t& done);
    // Whether transfers are refused now; the caller holds `gateLock`.
    bool refusing() const { return aborted; }

    libusb_device* device;
    libusb_device_handle* handle = nullptr;
    int claimedInterface = -1;  // the interface the seize claimed
    std::uint32_t location = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;

    // The transfers abortTransfers() can reach: those running now, and
    // whether new ones are refused.
    std::mutex gateLock;
    bool aborted = false;
    std::vector<libusb_transfer*> inFlight;
};

// Combines two time-outs the way deviceRequest() and the pipe transfers do.
unsigned int libusbTimeout(std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs);

}  // namespace platform

#endif
