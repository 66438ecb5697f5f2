// The device interface over libusb-1.0.

#include "platform/usb/UsbDevice.hpp"

#include "platform/foundation/Thread.hpp"
#include "platform/usb/UsbInterface.hpp"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <sys/time.h>

namespace platform {

namespace {

// How long one turn of serving the bus's events lasts while a transfer
// waits: its end met on another thread is seen within this.
constexpr timeval kEventSlice{0, 100000};

// libusb calls this on whichever thread is serving events. The flag lives on the stack of
// runTransfer(), which therefore must not return before it is set. The release here pairs with the
// acquire there, so the waiting thread also sees the transfer's status and length.
void LIBUSB_CALL transferEnded(libusb_transfer* transfer)
{
    static_cast<std::atomic<bool>*>(transfer->user_data)->store(true, std::memory_order_release);
}

// IOKit packs the port path into the location's low 24 bits, one port per
// nibble; a port number above 15 cannot be told apart there and is cut.
std::uint32_t locationOf(libusb_device* device)
{
    // Bus 1 with ports 2 and 3 gives 0x01230000. A port path may be seven deep, but only six
    // nibbles fit below the bus number, so a seventh port is left out. A failed query gives a
    // negative depth and leaves the bus number alone.
    std::uint8_t ports[7];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    std::uint32_t location = static_cast<std::uint32_t>(libusb_get_bus_number(device)) << 24;
    for (int i = 0; i < depth && i < 6; ++i)
        location |= static_cast<std::uint32_t>(ports[i] & 0x0F) << (20 - 4 * i);
    return location;
}

// The first interface of the active configuration and its first setting.
const libusb_interface_descriptor* firstSetting(const libusb_config_descriptor* config)
{
    // The result points into `config` and is valid only until that is freed. Null means that there
    // is nothing to claim or describe.
    if (!config || config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0)
        return nullptr;
    return &config->interface[0].altsetting[0];
}

// Frees the descriptor on each way out of a function. libusb accepts null here, so a query that
// failed needs no special case.
struct ConfigDescriptor {
    libusb_config_descriptor* config = nullptr;
    ~ConfigDescriptor() { libusb_free_config_descriptor(config); }
};

}  // namespace

libusb_context* usbContext()
{
    // Made on first use, by one thread even if several ask at once, and kept for the life of the
    // process. A failed start is remembered as null and not tried again.
    static libusb_context* const context = [] {
        libusb_context* made = nullptr;
        return libusb_init(&made) == 0 ? made : nullptr;
    }();
    return context;
}

// libusb knows one timeout per transfer, and 0 means no limit, so a plain minimum would turn
// "none" into the winner. 0 and 500 give 500, 1000 and 500 give 500, and only two zeros wait
// without limit.
unsigned int libusbTimeout(std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs)
{
    if (noDataTimeoutMs == 0)
        return completionTimeoutMs;
    if (completionTimeoutMs == 0)
        return noDataTimeoutMs;
    return std::min(noDataTimeoutMs, completionTimeoutMs);
}

UsbResult UsbDevice::findAll(std::vector<std::unique_ptr<UsbDevice>>& devices)
{
    // Emptied first, so a failure leaves no devices from an earlier search.
    devices.clear();
    libusb_context* context = usbContext();
    if (!context)
        return kUsbError;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return usbResultFromLibusb(static_cast<int>(count));
    for (ssize_t i = 0; i < count; ++i)
        devices.push_back(std::unique_ptr<UsbDevice>(new UsbDevice(list[i])));
    libusb_free_device_list(list, 0);  // each UsbDevice keeps its reference
    return kUsbSuccess;
}

// Takes over the caller's reference, which the destructor gives back. The device is not opened for
// this.
UsbDevice::UsbDevice(libusb_device* device) : device(device), location(locationOf(device))
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) == 0) {
        vendor = descriptor.idVendor;
        product = descriptor.idProduct;
    }
}

UsbDevice::~UsbDevice()
{
    // The handle has to go before the device it was opened from. On a device that is not open,
    // close() just says so, and that answer is of no interest here.
    close();
    libusb_unref_device(device);
}

UsbResult UsbDevice::openSeize()
{
    if (handle)
        return kUsbExclusiveAccess;
    if (int error = libusb_open(device, &handle)) {
        handle = nullptr;
        return usbResultFromLibusb(error);
    }
    // Must come before the claim, as it is the claim that then detaches a kernel driver; releasing
    // the interface attaches it again. The result is ignored because some systems do not offer
    // this.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    // Claiming the first interface now is what makes the open exclusive: a
    // device whose interface another client holds fails here. An unconfigured
    // device has nothing to claim until it is configured.
    ConfigDescriptor active;
    if (libusb_get_active_config_descriptor(device, &active.config) == 0) {
        if (const libusb_interface_descriptor* setting = firstSetting(active.config)) {
            if (int error = libusb_claim_interface(handle, setting->bInterfaceNumber)) {
                // A failed claim undoes the open, so the object is closed again and a later
                // attempt starts afresh.
                libusb_close(handle);
                handle = nullptr;
                return usbResultFromLibusb(error);
            }
            claimedInterface = setting->bInterfaceNumber;
        }
    }
    return kUsbSuccess;
}

UsbResult UsbDevice::close()
{
    if (!handle)
        return kUsbNotOpen;
    // Interface 0 is a real one, so -1 stands for "none claimed". The release comes first because
    // it needs the open handle.
    if (claimedInterface >= 0)
        libusb_release_interface(handle, claimedInterface);
    claimedInterface = -1;
    libusb_close(handle);
    handle = nullptr;
    return kUsbSuccess;
}

UsbResult UsbDevice::numberOfConfigurations(std::uint8_t& count) const
{
    libusb_device_descriptor descriptor{};
    if (int error = libusb_get_device_descriptor(device, &descriptor))
        return usbResultFromLibusb(error);
    count = descriptor.bNumConfigurations;
    return kUsbSuccess;
}

// `index` counts the device's configurations from 0, while the value is the number
// setConfiguration() takes; the two often differ. The device need not be open.
UsbResult UsbDevice::configurationValue(std::uint8_t index, std::uint8_t& value) const
{
    ConfigDescriptor config;
    if (int error = libusb_get_config_descriptor(device, index, &config.config))
        return usbResultFromLibusb(error);
    value = config.config->bConfigurationValue;
    return kUsbSuccess;
}

UsbResult UsbDevice::getConfiguration(std::uint8_t& value)
{
    if (!handle)
        return kUsbNotOpen;
    // libusb reports 0 for a device that is not configured, and that is passed on as a success.
    int current = 0;
    if (int error = libusb_get_configuration(handle, &current))
        return usbResultFromLibusb(error);
    value = static_cast<std::uint8_t>(current);
    return kUsbSuccess;
}

UsbResult UsbDevice::setConfiguration(std::uint8_t value)
{
    if (!handle)
        return kUsbNotOpen;
    // libusb refuses to change the configuration while an interface is
    // claimed: the seize's claim is let go and taken again on the new one.
    if (claimedInterface >= 0)
        libusb_release_interface(handle, claimedInterface);
    claimedInterface = -1;
    // The error is kept while a claim is tried in either case: if the change failed, the interface
    // of the configuration still active is claimed again. The caller gets the result of the change
    // itself.
    const int error = libusb_set_configuration(handle, value);
    ConfigDescriptor active;
    if (libusb_get_active_config_descriptor(device, &active.config) == 0) {
        const libusb_interface_descriptor* setting = firstSetting(active.config);
        if (setting && libusb_claim_interface(handle, setting->bInterfaceNumber) == 0)
            claimedInterface = setting->bInterfaceNumber;
    }
    return usbResultFromLibusb(error);
}

UsbResult UsbDevice::resetDevice()
{
    if (!handle)
        return kUsbNotOpen;
    return usbResultFromLibusb(libusb_reset_device(handle));
}

UsbResult UsbDevice::deviceRequest(UsbDeviceRequest& request, std::uint32_t noDataTimeoutMs,
                                   std::uint32_t completionTimeoutMs)
{
    // Set before anything can fail, so an early return never leaves an old count behind.
    request.lengthDone = 0;
    if (!handle)
        return kUsbNotOpen;
    // The setup packet comes first in the transfer's buffer, the data after it.
    std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + request.length);
    libusb_fill_control_setup(buffer.data(), request.requestType, request.request, request.value, request.index,
                              request.length);
    const bool toHost = request.requestType & LIBUSB_ENDPOINT_IN;
    if (!toHost && request.length)
        std::copy_n(static_cast<const unsigned char*>(request.data), request.length,
                    buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return kUsbNoMemory;
    // The setup packet must be filled in by now, because this call reads the transfer's length
    // from it. Callback and user data stay null here, as runTransfer() sets its own.
    libusb_fill_control_transfer(transfer, handle, buffer.data(), nullptr, nullptr,
                                 libusbTimeout(noDataTimeoutMs, completionTimeoutMs));
    std::uint32_t done = 0;
    const UsbResult result = runTransfer(transfer, done);
    // By now the transfer has ended or was never submitted, so libusb no longer uses it or the
    // buffer.
    libusb_free_transfer(transfer);
    if (result != kUsbSuccess)
        return result;
    // The count covers the data without the setup packet, so the copy starts behind the packet and
    // takes exactly `done` bytes.
    if (toHost && done)
        std::copy_n(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, done, static_cast<unsigned char*>(request.data));
    request.lengthDone = done;
    return kUsbSuccess;
}

UsbResult UsbDevice::runTransfer(libusb_transfer* transfer, std::uint32_t& done)
{
    done = 0;
    std::atomic<bool> ended{false};
    transfer->user_data = &ended;
    transfer->callback = transferEnded;
    {
        // Check, submission and listing happen under one lock. An abort from another thread thus
        // comes either before, and is seen in `aborted`, or after, and finds the transfer in the
        // list; it cannot slip in between.
        std::lock_guard<std::mutex> guard(gateLock);
        if (aborted || mainThreadAskedToStop())
            return kUsbAborted;
        if (int error = libusb_submit_transfer(transfer))
            return usbResultFromLibusb(error);
        inFlight.push_back(transfer);
    }
    bool cutOff = false;
    while (!ended.load(std::memory_order_acquire)) {
        timeval slice = kEventSlice;
        // This may serve the ends of other threads' transfers, and they may serve this one. The
        // short slice makes the loop look at its flag again even when no event comes.
        const int error = libusb_handle_events_timeout_completed(usbContext(), &slice, nullptr);
        // Events that cannot be served would leave the transfer waiting for
        // good, and a quit must not wait for it: it is cancelled, and its
        // end is still waited for.
        if ((error < 0 && error != LIBUSB_ERROR_INTERRUPTED) || (!cutOff && mainThreadAskedToStop())) {
            std::lock_guard<std::mutex> guard(gateLock);
            libusb_cancel_transfer(transfer);
            // Keeps a quit from cancelling the same transfer on each turn while its end is on the
            // way.
            cutOff = true;
        }
    }
    {
        std::lock_guard<std::mutex> guard(gateLock);
        // Taken off the list before returning, since the caller frees the transfer next and
        // abortTransfers() must not reach it then.
        inFlight.erase(std::remove(inFlight.begin(), inFlight.end(), transfer), inFlight.end());
    }
    // Set also when the transfer failed part of the way; the status alone tells whether it
    // succeeded.
    done = static_cast<std::uint32_t>(std::max(transfer->actual_length, 0));
    return usbResultFromTransferStatus(transfer->status);
}

// Cancelling only asks: each waiting runTransfer() still sees its transfer end and returns by
// itself. New transfers are refused with kUsbAborted until allowTransfers() is called.
void UsbDevice::abortTransfers()
{
    std::lock_guard<std::mutex> guard(gateLock);
    aborted = true;
    for (libusb_transfer* transfer : inFlight)
        libusb_cancel_transfer(transfer);
}

void UsbDevice::allowTransfers()
{
    std::lock_guard<std::mutex> guard(gateLock);
    aborted = false;
}

UsbResult UsbDevice::firstInterface(std::unique_ptr<UsbInterface>& interface)
{
    interface.reset();
    if (!handle)
        return kUsbNotOpen;
    ConfigDescriptor active;
    if (int error = libusb_get_active_config_descriptor(device, &active.config))
        return usbResultFromLibusb(error);
    const libusb_interface_descriptor* setting = firstSetting(active.config);
    if (!setting)
        return kUsbNotFound;
    // Both lists are filled in the same order, so one index names the same endpoint in each.
    // Address 0x81 splits into the direction bit, here towards the host, and endpoint number 1;
    // the low two attribute bits hold the transfer type.
    std::vector<std::uint8_t> endpoints;
    std::vector<UsbPipeProperties> pipes;
    for (int i = 0; i < setting->bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& endpoint = setting->endpoint[i];
        endpoints.push_back(endpoint.bEndpointAddress);
        pipes.push_back({(endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0,
                         static_cast<std::uint8_t>(endpoint.bEndpointAddress & 0x0F),
                         static_cast<UsbTransferType>(endpoint.bmAttributes & 0x03), endpoint.wMaxPacketSize,
                         endpoint.bInterval});
    }
    interface.reset(new UsbInterface(*this, setting->bInterfaceNumber, std::move(endpoints), std::move(pipes)));
    return kUsbSuccess;
}

}  // namespace platform
