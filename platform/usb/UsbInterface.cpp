// The interface interface over libusb-1.0: pipes, synchronous transfers, and
// asynchronous reads delivered through a run loop.
//
// libusb meets a finished transfer on whichever thread handles its events:
// the run loop's fd sources here, or another thread's synchronous transfer.
// So a finished read is not reported where libusb meets it; its completion is
// posted to the run loop the event source is in, which runs it on its own
// thread in the source's mode.

#include "platform/usb/UsbInterface.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/usb/UsbDevice.hpp"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace platform {

namespace {

// How long closing an interface waits for its aborted reads to come back; the
// kernel answers a discarded request at once, so this only bounds a fault.
constexpr auto kAbortWait = std::chrono::seconds(10);

// A zero time-out makes libusb handle whatever is ready and return at once, so a descriptor
// callback does not block the run loop. Transfers met here may belong to another interface, since
// the context is shared by the process.
void serveEvents()
{
    timeval none{0, 0};
    libusb_handle_events_timeout_completed(usbContext(), &none, nullptr);
}

}  // namespace

// The reads in flight, shared with their transfers so that a read ending after
// its interface is gone still finds the list.
struct ReadList {
    std::mutex lock;
    std::vector<libusb_transfer*> transfers;
};

// Travels as the transfer's user data: readPipeAsync() allocates it and readEnded() takes it back
// and frees it. Its shared pointers keep the list and the event source alive until the read has
// ended, even if the interface is destroyed first.
struct UsbInterface::PendingRead {
    std::shared_ptr<ReadList> list;
    std::shared_ptr<UsbEventSource> source;
    Completion completion;
};

UsbEventSource::~UsbEventSource()
{
    remove();
}

void UsbEventSource::addTo(RunLoop& target, std::string_view inMode)
{
    // Must come before the guard below: remove() takes the same non-recursive mutex. It also means
    // that when there is no context, the source ends up in no loop and readPipeAsync() answers
    // kUsbNotAttached.
    remove();
    libusb_context* context = usbContext();
    if (!context)
        return;
    std::lock_guard<std::mutex> guard(lock);
    loop = target.shared_from_this();
    mode = inMode;
    // The array ends with a null pointer. Freeing it releases only the list, while the descriptors
    // stay libusb's own. A loop source is made for each descriptor open at this moment.
    if (const libusb_pollfd** fds = libusb_get_pollfds(context)) {
        for (const libusb_pollfd** fd = fds; *fd; ++fd) {
            auto source = FdSource::create((*fd)->fd, (*fd)->events, [](FdSource&, short) { serveEvents(); });
            loop->addSource(source, mode);
            descriptors.push_back(std::move(source));
        }
        libusb_free_pollfds(fds);
    }
}

void UsbEventSource::remove()
{
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& source : descriptors)
        source->invalidate();
    descriptors.clear();
    loop.reset();
    mode.clear();
}

UsbInterface::UsbInterface(UsbDevice& device, int number, std::vector<std::uint8_t> endpoints,
                           std::vector<UsbPipeProperties> pipes)
    : device(device), number(number), endpoints(std::move(endpoints)), pipes(std::move(pipes)),
      reads(std::make_shared<ReadList>())
{
}

UsbInterface::~UsbInterface()
{
    close();
}

UsbResult UsbInterface::open()
{
    if (!device.handle)
        return kUsbNotOpen;
    if (opened)
        return kUsbExclusiveAccess;
    // The seize may already have claimed this interface: with claimedInterface 0 and number 0 no
    // libusb call is made. close() leaves the claim in place, so opening again takes this short
    // way too.
    if (device.claimedInterface != number) {
        if (int error = libusb_claim_interface(device.handle, number))
            return usbResultFromLibusb(error);
        device.claimedInterface = number;
    }
    opened = true;
    return kUsbSuccess;
}

UsbResult UsbInterface::close()
{
    if (!opened)
        return kUsbNotOpen;
    // The order matters: abortPipe() looks pipes up through endpointOf(), which answers -1 once
    // `opened` is false, so the flag falls only after the aborts and the wait. An unopened
    // interface returns earlier, which lets the destructor call close() unconditionally.
    for (std::uint8_t pipe = 1; pipe <= endpoints.size(); ++pipe)
        abortPipe(pipe);
    waitForReads();
    opened = false;
    return kUsbSuccess;
}

void UsbInterface::waitForReads()
{
    const auto deadline = std::chrono::steady_clock::now() + kAbortWait;
    for (;;) {
        {
            // The lock is held only for this look at the list. The event handling below can run
            // readEnded() on this very thread, which takes the same mutex and would deadlock if it
            // were still held.
            std::lock_guard<std::mutex> guard(reads->lock);
            if (reads->transfers.empty())
                return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "usb: aborted reads of interface %d did not come back\n", number);
            return;
        }
        // Waits in slices of 100000 microseconds, a tenth of a second, so the list and the
        // deadline are looked at again even when another thread handles the events that empty it.
        timeval slice{0, 100000};
        libusb_handle_events_timeout_completed(usbContext(), &slice, nullptr);
    }
}

int UsbInterface::endpointOf(std::uint8_t pipe) const
{
    // Pipes count from 1 and the vector from 0. With endpoints {0x81, 0x02}, pipe 1 gives 0x81
    // (device to host), pipe 2 gives 0x02 (host to device), and pipes 0 and 3 give -1.
    if (!opened || pipe < 1 || pipe > endpoints.size())
        return -1;
    return endpoints[pipe - 1];
}

UsbResult UsbInterface::numberOfEndpoints(std::uint8_t& count) const
{
    if (!opened)
        return kUsbNotOpen;
    count = static_cast<std::uint8_t>(endpoints.size());
    return kUsbSuccess;
}

UsbResult UsbInterface::pipeProperties(std::uint8_t pipe, UsbPipeProperties& properties) const
{
    if (endpointOf(pipe) < 0)
        return kUsbBadArgument;
    properties = pipes[pipe - 1];
    return kUsbSuccess;
}

UsbResult UsbInterface::readPipe(std::uint8_t pipe, void* buffer, std::uint32_t& size, std::uint32_t noDataTimeoutMs,
                                 std::uint32_t completionTimeoutMs)
{
    const int endpoint = endpointOf(pipe);
    // The sign is tested first because -1 has the direction bit set too, so a missing pipe would
    // otherwise pass for an input one. `size` is zeroed so that the caller does not take the
    // requested length for bytes received.
    if (endpoint < 0 || !(endpoint & LIBUSB_ENDPOINT_IN)) {
        size = 0;
        return kUsbBadArgument;
    }
    return transfer(pipe, buffer, size, libusbTimeout(noDataTimeoutMs, completionTimeoutMs));
}

UsbResult UsbInterface::writePipe(std::uint8_t pipe, const void* buffer, std::uint32_t size,
                                  std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs)
{
    const int endpoint = endpointOf(pipe);
    if (endpoint < 0 || (endpoint & LIBUSB_ENDPOINT_IN))
        return kUsbBadArgument;
    // libusb takes a non-const buffer for both directions; it only reads it here.
    return transfer(pipe, const_cast<void*>(buffer), size, libusbTimeout(noDataTimeoutMs, completionTimeoutMs));
}

// Indexes the pipe without checking it; readPipe() and writePipe() have done so through
// endpointOf(). `size` goes in as the length wanted and comes out as the bytes moved, which
// writePipe() receives in its own copy and does not pass on.
UsbResult UsbInterface::transfer(std::uint8_t pipe, void* buffer, std::uint32_t& size, unsigned int timeoutMs)
{
    libusb_transfer* made = libusb_alloc_transfer(0);
    if (!made) {
        size = 0;
        return kUsbNoMemory;
    }
    auto fill = pipes[pipe - 1].type == UsbTransferType::Interrupt ? libusb_fill_interrupt_transfer
                                                                   : libusb_fill_bulk_transfer;
    fill(made, device.handle, static_cast<unsigned char>(endpoints[pipe - 1]), static_cast<unsigned char*>(buffer),
         static_cast<int>(size), nullptr, nullptr, timeoutMs);
    const UsbResult result = device.runTransfer(made, size);
    libusb_free_transfer(made);
    return result;
}

UsbResult UsbInterface::clearPipeStallBothEnds(std::uint8_t pipe)
{
    const int endpoint = endpointOf(pipe);
    if (endpoint < 0)
        return kUsbBadArgument;
    return usbResultFromLibusb(libusb_clear_halt(device.handle, static_cast<unsigned char>(endpoint)));
}

UsbResult UsbInterface::abortPipe(std::uint8_t pipe)
{
    const int endpoint = endpointOf(pipe);
    if (endpoint < 0)
        return kUsbBadArgument;
    // Cancelling is only a request: each read stays listed until event handling brings it to
    // readEnded() with a cancelled status. The lock keeps readEnded() from freeing a transfer
    // while this loop still uses it. Synchronous transfers are not in this list.
    std::lock_guard<std::mutex> guard(reads->lock);
    for (libusb_transfer* transfer : reads->transfers) {
        if (transfer->endpoint == endpoint)
            libusb_cancel_transfer(transfer);
    }
    return kUsbSuccess;
}

UsbResult UsbInterface::createAsyncEventSource(std::shared_ptr<UsbEventSource>& source)
{
    if (!usbContext())
        return kUsbError;
    // Later calls share the same source. It is built with `new` because its constructor is private
    // and open to this class as a friend, which std::make_shared is not.
    if (!eventSource)
        eventSource.reset(new UsbEventSource());
    source = eventSource;
    return kUsbSuccess;
}

UsbResult UsbInterface::readPipeAsync(std::uint8_t pipe, void* buffer, std::uint32_t size, Completion completion)
{
    const int endpoint = endpointOf(pipe);
    if (endpoint < 0 || !(endpoint & LIBUSB_ENDPOINT_IN))
        return kUsbBadArgument;
    if (!eventSource)
        return kUsbNotAttached;
    {
        std::lock_guard<std::mutex> guard(eventSource->lock);
        if (!eventSource->loop)
            return kUsbNotAttached;
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return kUsbNoMemory;
    auto* pending = new PendingRead{reads, eventSource, std::move(completion)};
    auto fill = pipes[pipe - 1].type == UsbTransferType::Interrupt ? libusb_fill_interrupt_transfer
                                                                   : libusb_fill_bulk_transfer;
    fill(transfer, device.handle, static_cast<unsigned char>(endpoint), static_cast<unsigned char*>(buffer),
         static_cast<int>(size), readEnded, pending, 0);
    // Checked and submitted under the device's gate: an abort either comes
    // first and refuses the read, or after and finds it in the list.
    std::lock_guard<std::mutex> gate(device.gateLock);
    // libusb calls back only for submitted transfers, so here and on a failed submission the
    // pending record and the transfer are freed by hand.
    if (device.refusing() || mainThreadAskedToStop()) {
        delete pending;
        libusb_free_transfer(transfer);
        return kUsbAborted;
    }
    // Held across both the submission and the listing: another thread may meet the completion at
    // once, and readEnded() must then wait until the transfer is listed. Otherwise it would find
    // nothing to erase, and a freed transfer would be listed afterwards. The device's gate is
    // taken before this lock.
    std::lock_guard<std::mutex> guard(reads->lock);
    if (int error = libusb_submit_transfer(transfer)) {
        delete pending;
        libusb_free_transfer(transfer);
        return usbResultFromLibusb(error);
    }
    reads->transfers.push_back(transfer);
    return kUsbSuccess;
}

void UsbInterface::readEnded(libusb_transfer* transfer)
{
    // Takes ownership back from the transfer, so the record is freed on return. Status and length
    // are copied before the transfer is freed, and the transfer leaves the list first so that
    // abortPipe() cannot reach a dead one.
    std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(transfer->user_data));
    const UsbResult result = usbResultFromTransferStatus(transfer->status);
    const auto count = static_cast<std::uint32_t>(transfer->actual_length);
    {
        std::lock_guard<std::mutex> guard(pending->list->lock);
        auto& transfers = pending->list->transfers;
        transfers.erase(std::remove(transfers.begin(), transfers.end(), transfer), transfers.end());
    }
    libusb_free_transfer(transfer);
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    {
        // Loop and mode are read when the read ends, not when it starts, so a source moved
        // meanwhile delivers to its new loop. The copies let perform() run without the lock. With
        // the source in no loop, the completion is dropped uncalled.
        std::lock_guard<std::mutex> guard(pending->source->lock);
        loop = pending->source->loop;
        mode = pending->source->mode;
    }
    if (loop)
        loop->perform([completion = std::move(pending->completion), result, count] { completion(result, count); },
                      mode);
}

}  // namespace platform
