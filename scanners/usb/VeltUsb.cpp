// The USB access layer over the platform's USB user client.
//
// The open table's entries own their device and interface objects; a slot
// closed out of turn keeps neither. `usbTimeout` is atomic because the reader
// thread and the driver's own thread read it while one of them sets it.

#include "scanners/usb/VeltUsb.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/usb/UsbDevice.hpp"
#include "platform/usb/UsbInterface.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using platform::UsbResult;

struct deviceRef {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

struct deviceRefOpen {
    std::unique_ptr<platform::UsbDevice> dev;
    std::unique_ptr<platform::UsbInterface> intf;
    std::uint8_t bulk_in_pipe = 0;
    std::uint8_t bulk_out_pipe = 0;
    std::uint8_t int_in_pipe = 0;
    // A transfer or request answered that the device has left the bus.
    bool gone = false;
    // Its last transfer ended without the device's answer: the time-out ran
    // out, or an abort cut it off.
    bool unanswered = false;
};

// The result of a configuration that cannot even start: no configurations.
constexpr UsbResult kNoConfiguration = -1;
// Setting a configuration that takes longer than this counts as failed once.
constexpr auto kConfigureLimit = std::chrono::microseconds(10'000'000);
constexpr auto kResetPause = std::chrono::milliseconds(100);

std::map<std::uint32_t, deviceRef> usbDevices;
std::vector<deviceRefOpen> usbDevicesOpen;
std::atomic<std::int32_t> usbTimeout{30000};
// The mode an interrupt read waits in: its own, holding only the transfer's
// event source and completion. A wait in the thread's default mode would serve
// whatever else is due there (on the main thread a Quit, which closes the very
// device the read is using).
constexpr std::string_view runLoopMode = "velt-usb-read";
// How often an interrupt read's wait looks whether the main thread's waits
// are to end (platform::mainThreadAskedToStop).
constexpr auto kQuitLook = std::chrono::milliseconds(100);

// The bus's context stands for the master port: made on first use.
bool init_master_port()
{
    return platform::usbContext() != nullptr;
}

std::string deviceName(std::uint32_t location)
{
    char name[16];
    std::snprintf(name, sizeof name, "%x", static_cast<unsigned>(location));
    return name;
}

// The open entry of a device number, or null for a number out of range or a
// slot that was closed.
deviceRefOpen* openEntry(int device_number)
{
    if (device_number < 0 || static_cast<std::size_t>(device_number) >= usbDevicesOpen.size())
        return nullptr;
    deviceRefOpen& entry = usbDevicesOpen[static_cast<std::size_t>(device_number)];
    return entry.dev && entry.intf ? &entry : nullptr;
}

// Notes what a transfer's result says of the device: that it has left the
// bus (no device, or, for a transfer in flight, the not-responding a gone
// device's transfer ends with), and whether it answered at all.
UsbResult noted(deviceRefOpen& entry, UsbResult result)
{
    if (result == platform::kUsbNoDevice || result == platform::kUsbNotResponding)
        entry.gone = true;
    entry.unanswered = result == platform::kUsbTransactionTimedOut || result == platform::kUsbAborted;
    return result;
}

std::uint32_t timeoutMs()
{
    const std::int32_t timeout = usbTimeout.load();
    return timeout < 0 ? 0 : static_cast<std::uint32_t>(timeout);
}

UsbResult ConfigureDevice(platform::UsbDevice& dev)
{
    std::uint8_t count = 0;
    if (dev.numberOfConfigurations(count) != platform::kUsbSuccess || count == 0)
        return kNoConfiguration;
    std::uint8_t wanted = 0;
    if (UsbResult result = dev.configurationValue(0, wanted))
        return result;
    UsbResult set = platform::kUsbSuccess;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint8_t current = 0;
        if (dev.getConfiguration(current) == platform::kUsbSuccess && current == wanted)
            return platform::kUsbSuccess;
        const auto before = std::chrono::steady_clock::now();
        set = dev.setConfiguration(wanted);
        const auto took = std::chrono::steady_clock::now() - before;
        if (set == platform::kUsbSuccess && took <= kConfigureLimit)
            return platform::kUsbSuccess;
        if (attempt == 0) {
            dev.resetDevice();
            std::this_thread::sleep_for(kResetPause);
        }
    }
    return set;
}

// Finds the first interface, opens it and takes its bulk and interrupt pipes
// (the last of each kind wins), clearing their stalls.
UsbResult FindInterfaces(deviceRefOpen& entry)
{
    std::unique_ptr<platform::UsbInterface> intf;
    if (UsbResult result = entry.dev->firstInterface(intf))
        return result;
    if (UsbResult result = intf->open())
        return result;
    std::uint8_t endpoints = 0;
    if (UsbResult result = intf->numberOfEndpoints(endpoints)) {
        intf->close();
        return result;
    }
    std::uint8_t bulkIn = 0, bulkOut = 0, intIn = 0;
    for (std::uint8_t pipe = 1; pipe <= endpoints; ++pipe) {
        platform::UsbPipeProperties properties;
        if (intf->pipeProperties(pipe, properties) != platform::kUsbSuccess)
            continue;
        if (properties.in && properties.type == platform::UsbTransferType::Bulk)
            bulkIn = pipe;
        else if (properties.in && properties.type == platform::UsbTransferType::Interrupt)
            intIn = pipe;
        else if (!properties.in && properties.type == platform::UsbTransferType::Bulk)
            bulkOut = pipe;
        else
            continue;
        intf->clearPipeStallBothEnds(pipe);
    }
    entry.intf = std::move(intf);
    entry.bulk_in_pipe = bulkIn;
    entry.bulk_out_pipe = bulkOut;
    entry.int_in_pipe = intIn;
    return platform::kUsbSuccess;
}

// What a finished asynchronous read left: on the reader's stack.
struct Completion {
    bool done = false;
    UsbResult result = platform::kUsbSuccess;
    std::uint32_t count = 0;
};

// Starts the read and runs the calling thread's loop, in the read's own mode,
// until it ends: for the time-out first, then, once the read is aborted, until the abort comes back
// (the buffer is the caller's). Answers the result of starting the read.
UsbResult readAndWait(deviceRefOpen& entry, platform::UsbEventSource& source, std::uint8_t pipe,
                      std::uint8_t* buffer, std::uint32_t size, std::int32_t timeout, Completion& completion)
{
    platform::RunLoop& loop = platform::RunLoop::current();
    source.addTo(loop, runLoopMode);
    const UsbResult started =
        entry.intf->readPipeAsync(pipe, buffer, size, [&completion](UsbResult result, std::uint32_t count) {
            completion.done = true;
            completion.result = result;
            completion.count = count;
        });
    if (started == platform::kUsbSuccess) {
        const platform::Clock::duration limit = std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
        const auto start = platform::Clock::now();
        bool quitting = false;
        while (!completion.done && !(quitting = platform::mainThreadAskedToStop())) {
            // No time left ends the wait too: a loop whose sources are always
            // ready never reports a time-out. The main thread's wait looks
            // whether it is to end between slices.
            const auto left = limit - (platform::Clock::now() - start);
            const auto slice = platform::isMainThread() ? std::min<platform::Clock::duration>(left, kQuitLook) : left;
            if (left <= platform::Clock::duration::zero() ||
                (loop.runMode(runLoopMode, slice, true) == platform::RunResult::TimedOut && slice == left))
                break;
        }
        if (!completion.done) {
            if (!quitting)
                std::fprintf(stderr, "usb_bulk_read: input timed out / not completed\n");
            entry.intf->abortPipe(pipe);
            while (!completion.done)
                loop.runMode(runLoopMode, limit, true);
        }
    }
    source.remove();
    noted(entry, completion.result);
    if (completion.result == platform::kUsbPipeStalled)
        entry.intf->clearPipeStallBothEnds(pipe);
    return started;
}

SANE_Status usb_bulk_read(deviceRefOpen& entry, std::uint8_t pipe, std::uint8_t* buffer, std::size_t* count,
                          std::int32_t timeout)
{
    if (*count > std::numeric_limits<std::uint32_t>::max()) {
        *count = 0;
        return SANE_STATUS_INVALID;
    }
    auto size = static_cast<std::uint32_t>(*count);
    if (pipe == entry.bulk_in_pipe) {
        const std::uint32_t ms = timeout < 0 ? 0 : static_cast<std::uint32_t>(timeout);
        const UsbResult result = noted(entry, entry.intf->readPipe(pipe, buffer, size, 0, ms));
        if (result == platform::kUsbUnderrun || result == platform::kUsbOverrun ||
            result == platform::kUsbPipeStalled)
            entry.intf->clearPipeStallBothEnds(pipe);
        // A read the time-out ended reports what arrived before it: taken
        // for nothing, those bytes would be asked for again and come twice.
        const bool counted = result == platform::kUsbSuccess || result == platform::kUsbOverrun ||
                             result == platform::kUsbTransactionTimedOut;
        *count = counted ? size : 0;
        return darwin_to_errno(result);
    }
    std::shared_ptr<platform::UsbEventSource> source;
    if (entry.intf->createAsyncEventSource(source) != platform::kUsbSuccess) {
        *count = 0;
        return SANE_STATUS_IO_ERROR;
    }
    Completion completion;
    // The completion, noted inside, tells how the device answered; a read
    // that could not start says only whether the device is gone.
    const UsbResult started = readAndWait(entry, *source, pipe, buffer, size, timeout, completion);
    if (started != platform::kUsbSuccess)
        noted(entry, started);
    *count = completion.count;
    return darwin_to_errno(started);
}

}  // namespace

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

void velt_usb_init()
{
    if (!init_master_port())
        return;
    std::vector<std::unique_ptr<platform::UsbDevice>> services;
    if (platform::UsbDevice::findAll(services) != platform::kUsbSuccess)
        return;
    for (const auto& service : services) {
        deviceRef& known = usbDevices[service->locationId()];
        known.vendor = service->vendorId();
        known.product = service->productId();
    }
}

SANE_Status velt_usb_find_devices(int vendor, int product, velt_usb_attach_routine attach)
{
    SANE_Status status = SANE_STATUS_GOOD;
    for (const auto& [location, device] : usbDevices) {
        if (device.vendor == vendor && device.product == product)
            status = attach(deviceName(location).c_str());
    }
    return status;
}

void velt_usb_attach_matching_devices(const char*, velt_usb_attach_routine)
{
}

bool velt_usb_present(const char* device_name)
{
    std::vector<std::unique_ptr<platform::UsbDevice>> services;
    if (!init_master_port() || platform::UsbDevice::findAll(services) != platform::kUsbSuccess)
        return true;
    return std::any_of(services.begin(), services.end(),
                       [device_name](const auto& service) { return deviceName(service->locationId()) == device_name; });
}

SANE_Status velt_usb_open(const char* device_name, int* device_number)
{
    if (!init_master_port())
        return SANE_STATUS_NO_MEM;
    std::vector<std::unique_ptr<platform::UsbDevice>> services;
    if (platform::UsbDevice::findAll(services) != platform::kUsbSuccess)
        return SANE_STATUS_IO_ERROR;
    SANE_Status result = SANE_STATUS_INVALID;
    for (auto& service : services) {
        if (deviceName(service->locationId()) != device_name)
            continue;
        if (service->openSeize() != platform::kUsbSuccess) {
            result = SANE_STATUS_DEVICE_BUSY;
            continue;
        }
        deviceRefOpen entry;
        entry.dev = std::move(service);
        if (ConfigureDevice(*entry.dev) != platform::kUsbSuccess || FindInterfaces(entry) != platform::kUsbSuccess ||
            !entry.intf) {
            entry.intf.reset();
            entry.dev->close();
            return SANE_STATUS_IO_ERROR;
        }
        *device_number = static_cast<int>(usbDevicesOpen.size());
        usbDevicesOpen.push_back(std::move(entry));
        return SANE_STATUS_GOOD;
    }
    return result;
}

void velt_usb_close(int device_number)
{
    if (device_number < 0 || static_cast<std::size_t>(device_number) >= usbDevicesOpen.size())
        return;
    deviceRefOpen& entry = usbDevicesOpen[static_cast<std::size_t>(device_number)];
    if (entry.intf) {
        entry.intf->close();
        entry.intf.reset();
    }
    if (entry.dev) {
        entry.dev->close();
        entry.dev.reset();
    }
    if (static_cast<std::size_t>(device_number) + 1 == usbDevicesOpen.size())
        usbDevicesOpen.pop_back();
    else
        std::fprintf(stderr, "TODO: not last open usb device\n");
}

SANE_Status velt_usb_reset(int device_number)
{
    deviceRefOpen* entry = openEntry(device_number);
    if (!entry)
        return SANE_STATUS_INVALID;
    const UsbResult reset = entry->dev->resetDevice();
    if (ConfigureDevice(*entry->dev) == platform::kUsbSuccess)
        FindInterfaces(*entry);
    return darwin_to_errno(reset);
}

SANE_Status velt_usb_clear_halt(int device_number)
{
    deviceRefOpen* entry = openEntry(device_number);
    if (!entry)
        return SANE_STATUS_INVALID;
    entry->intf->clearPipeStallBothEnds(entry->bulk_in_pipe);
    entry->intf->clearPipeStallBothEnds(entry->bulk_out_pipe);
    return SANE_STATUS_GOOD;
}

SANE_Status velt_usb_get_vendor_product(int device_number, int* vendor, int* product)
{
    deviceRefOpen* entry = openEntry(device_number);
    if (!entry)
        return SANE_STATUS_INVALID;
    *vendor = entry->dev->vendorId();
    *product = entry->dev->productId();
    return SANE_STATUS_GOOD;
}

SANE_Status velt_usb_write_bulk(int device_number, const std::uint8_t* data, std::size_t* count)
{
    deviceRefOpen* entry = openEntry(device_number);
    if (!entry)
        return SANE_STATUS_INVALID;
    if (*count > std::numeric_limits<std::uint32_t>::max())
        return SANE_STATUS_INVALID;
    const UsbResult result = noted(
        *entry, entry->intf->writePipe(entry->bulk_out_pipe, data, static_cast<std::uint32_t>(*count), 0, timeoutMs()));
    if (result == platform::kUsbNotResponding) {
        *count = 0;
    } else if (result == platform::kUsbPipeStalled) {
        entry->intf->clearPipeStallBothEnds(entry->bulk_out_pipe);
        *count = 0;
    }
    return darwin_to_errno(result);
}

SANE_Status velt_usb_read_bulk(int device_number, std::uint8_t* buffer, std::size_t* count)
{
    deviceRefOpen* entry = openEntry(device_number);
    if (!entry)
        return SANE_STATUS_INVALID;
    return usb_bulk_read(*entry, entry->bulk_in_pipe, buffer, count, usbTimeout.load());
}

SANE_Status velt_usb_read_int(int device_number, std::uint8_t* buffer, std::size_t* count)
{
    deviceRefOpen* entry = openEntry(device_number);
    if (!entry)
        return SANE_STATUS_INVALID;
    return usb_bulk_read(*entry, entry->int_in_pipe, buffer, count, usbTimeout.load());
}

SANE_Status velt_usb_control_msg(int device_number, std::uint8_t request_type, std::uint8_t request,
                                 std::uint16_t value, std::uint16_t index, std::uint16_t length, std::uint8_t* data)
{
    deviceRefOpen* entry = openEntry(device_number);
    if (!entry)
        return SANE_STATUS_INVALID;
    platform::UsbDeviceRequest setup;
    setup.requestType = request_type;
    setup.request = request;
    setup.value = value;
    setup.index = index;
    setup.length = length;
    setup.data = data;
    return darwin_to_errno(noted(*entry, entry->dev->deviceRequest(setup, timeoutMs(), timeoutMs())));
}

void velt_usb_set_timeout(int milliseconds)
{
    usbTimeout.store(milliseconds);
}

int velt_usb_get_timeout()
{
    return usbTimeout.load();
}

bool velt_usb_gone(int device_number)
{
    const deviceRefOpen* entry = openEntry(device_number);
    return entry && entry->gone;
}

bool velt_usb_unanswered(int device_number)
{
    const deviceRefOpen* entry = openEntry(device_number);
    return entry && entry->unanswered;
}

void velt_usb_abort(int device_number)
{
    deviceRefOpen* entry = openEntry(device_number);
    if (!entry)
        return;
    entry->dev->abortTransfers();
    // The asynchronous (interrupt) reads in flight are the interface's.
    entry->intf->abortPipe(entry->int_in_pipe);
    entry->intf->abortPipe(entry->bulk_in_pipe);
}

bool velt_usb_waits_end()
{
    return platform::mainThreadAskedToStop();
}

void velt_usb_resume(int device_number)
{
    if (deviceRefOpen* entry = openEntry(device_number))
        entry->dev->allowTransfers();
}
