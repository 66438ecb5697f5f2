// The USB user client's interface interface: one interface of an open device,
// its pipes, and transfers on them.
//
// Pipes are numbered 1 to the number of endpoints, in the order the interface
// descriptor lists the endpoints. Synchronous transfers block the calling
// thread for at most their time-out, or until their device's transfers are
// aborted (UsbDevice::abortTransfers). An asynchronous read is delivered through
// the interface's event source: once that source is added to a run loop in a
// mode, a read started with readPipeAsync() ends by a call of its completion
// on that loop's thread, served in that mode, whichever thread libusb met the
// completion on. The source must stay in the loop until every read has ended.
//
// Ownership: the interface belongs to its UsbDevice and must not outlive it;
// closing the interface aborts its reads and waits for their completions to
// be met (they are then still delivered through the run loop, if it runs).

#ifndef ONDREL_PLATFORM_USB_USB_INTERFACE_HPP
#define ONDREL_PLATFORM_USB_USB_INTERFACE_HPP

#include "platform/usb/UsbResult.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct libusb_transfer;

namespace platform {

class FdSource;
class RunLoop;
class UsbDevice;
struct ReadList;

enum class UsbTransferType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct UsbPipeProperties {
    bool in = false;  // device to host
    std::uint8_t number = 0;  // endpoint number, without the direction bit
    UsbTransferType type = UsbTransferType::Control;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

// The run-loop source of an interface's asynchronous transfers: it serves the
// bus's event descriptors on the loop it is added to.
class UsbEventSource
{
public:
    ~UsbEventSource();
    UsbEventSource(const UsbEventSource&) = delete;
    UsbEventSource& operator=(const UsbEventSource&) = delete;

    // In one loop and one mode at a time; adding it again moves it.
    void addTo(RunLoop& loop, std::string_view mode);
    void remove();

private:
    friend class UsbInterface;
    UsbEventSource() = default;

    std::mutex lock;  // guards the loop and mode, read by completions on any thread
    std::shared_ptr<RunLoop> loop;
    std::string mode;
    std::vector<std::shared_ptr<FdSource>> descriptors;
};

class UsbInterface
{
public:
    using Completion = std::function<void(UsbResult result, std::uint32_t count)>;

    ~UsbInterface();
    UsbInterface(const UsbInterface&) = delete;
    UsbInterface& operator=(const UsbInterface&) = delete;

    UsbResult open();
    UsbResult close();

    UsbResult numberOfEndpoints(std::uint8_t& count) const;
    UsbResult pipeProperties(std::uint8_t pipe, UsbPipeProperties& properties) const;

    // Reads up to `size` bytes; `size` answers the bytes that arrived (also on
    // a time-out or an overrun, where libusb reports them).
    UsbResult readPipe(std::uint8_t pipe, void* buffer, std::uint32_t& size, std::uint32_t noDataTimeoutMs,
                       std::uint32_t completionTimeoutMs);
    UsbResult writePipe(std::uint8_t pipe, const void* buffer, std::uint32_t size, std::uint32_t noDataTimeoutMs,
                        std::uint32_t completionTimeoutMs);
    // Clears the halt on the device's endpoint and the host's data toggle.
    UsbResult clearPipeStallBothEnds(std::uint8_t pipe);
    // Ends every asynchronous read of the pipe; each completes with kUsbAborted.
    UsbResult abortPipe(std::uint8_t pipe);

    // The interface's event source, made on first call.
    UsbResult createAsyncEventSource(std::shared_ptr<UsbEventSource>& source);
    // Starts a read without a time-out; kUsbNotAttached when the event source
    // is in no run loop. `buffer` must stay valid until the completion.
    UsbResult readPipeAsync(std::uint8_t pipe, void* buffer, std::uint32_t size, Completion completion);

private:
    friend class UsbDevice;
    struct PendingRead;

    UsbInterface(UsbDevice& device, int number, std::vector<std::uint8_t> endpoints,
                 std::vector<UsbPipeProperties> pipes);
    // The endpoint address of a pipe, or -1 when the pipe does not exist or
    // the interface is not open.
    int endpointOf(std::uint8_t pipe) const;
    static void readEnded(libusb_transfer* transfer);
    void waitForReads();
    // One synchronous transfer on an existing pipe; `size` answers the bytes moved.
    UsbResult transfer(std::uint8_t pipe, void* buffer, std::uint32_t& size, unsigned int timeoutMs);

    UsbDevice& device;
    const int number;
    const std::vector<std::uint8_t> endpoints;  // by pipe, from pipe 1
    const std::vector<UsbPipeProperties> pipes;
    bool opened = false;
    std::shared_ptr<UsbEventSource> eventSource;

    std::shared_ptr<ReadList> reads;  // completions leave it on libusb's event thread
};

}  // namespace platform

#endif
