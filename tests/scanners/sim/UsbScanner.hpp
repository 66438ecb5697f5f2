// A USB scanner on the simulated bus, as the bus sees it: its descriptors,
// its three endpoints (bulk IN 0x81, bulk OUT 0x02, interrupt IN 0x83 on
// interface 0), standard control requests, and its family's framing over the
// command set of a ScsiTarget. Every transfer is logged (PacketLog.hpp).
//
// Tests shape its answers: faults for the next transfers of an endpoint, bytes
// to send on an IN pipe, the target's scripted replies, and whether another
// client holds its interface. An endpoint that stalled stays halted until the
// host clears it, as a real one does. An answer the framing queued may carry
// a delivery of its own (Delivery, ScsiTarget.hpp): the transfer that takes
// it cut short, or left waiting until the host gives up on it, the answer
// then going to the host's next transfer.
//
// A device that prepares a sheet (ScsiReply::preparing) sends nothing
// meanwhile: a transfer of the host waits, and gets its answer once the
// preparation is over, from a thread of the device's own.
//
// A device whose status byte comes on the interrupt pipe answers a bulk read
// it has nothing for with an empty packet while a status waits on the
// interrupt pipe, so a host looking for the status on the bulk pipe first
// moves on at once rather than after its time-out.
//
// Threads: the bus's handler calls the transfer side with the bus's lock
// held; the test side locks it itself.

#ifndef ONDREL_TESTS_SCANNERS_SIM_USB_SCANNER_HPP
#define ONDREL_TESTS_SCANNERS_SIM_USB_SCANNER_HPP

#include "DeviceProfiles.hpp"
#include "PacketLog.hpp"
#include "ScsiTarget.hpp"
#include "UsbFramings.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace scannersim {

// What an endpoint does with one transfer instead of answering it as usual.
enum class Fault {
    Pass,     // answered as usual
    Stall,    // the endpoint halts
    Overrun,  // the device sends more than asked
    Empty,    // an empty packet
    Short,    // the transfer ends after kShortTransfer bytes; the rest of that answer is lost
    Silence,  // no answer ever (the host's time-out ends it)
};

struct UsbSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

// How the device answers one transfer.
struct TransferAnswer {
    enum Kind {
        Done,     // with `error` (an errno, 0 for success) and `data`
        Waiting,  // nothing to send yet: asked again when the device has more
        Never,    // silenced: only the host's discard ends it
    };
    Kind kind = Done;
    int error = 0;
    Bytes data;
};

class UsbScanner
{
public:
    // The device on `port` of bus 0x1a.
    UsbScanner(DeviceProfile profile, int port, PacketLog& log, std::recursive_mutex& lock);
    ~UsbScanner();
    UsbScanner(const UsbScanner&) = delete;
    UsbScanner& operator=(const UsbScanner&) = delete;

    static constexpr int kBus = 0x1a;

    const DeviceProfile& profile() const { return identity; }
    ScsiTarget& target() { return *commands; }
    int port() const { return portNumber; }
    // The driver's name for it: its location in lower-case hex ("1a100000").
    std::string name() const;

    void inject(std::uint8_t endpoint, std::vector<Fault> faults);
    // Bytes the device sends on an IN endpoint, after what it has queued;
    // a waiting read gets them at once, unless their delivery says otherwise.
    void send(std::uint8_t endpoint, Bytes bytes, Delivery delivery = Delivery::Whole);
    void setClaimedElsewhere(bool claimed);
    int resets() const;
    // The framing or dialect that answers the transfers (ScriptDevice::of).
    UsbFraming& dialect() { return *framing; }
    // Answers from now on in another of the Canon DR framings (with a
    // length header or a count query): no row of the device table asks for
    // them, so a test attaches a Canon DR row and then switches both sides.
    void speakCanonDr(Framing type);

    // Called (lock held) with the endpoint of every request block the host
    // submits, while the host waits for the submission to be taken: what
    // the host set for that transfer (its time-out) holds meanwhile.
    void onSubmit(std::function<void(std::uint8_t endpoint)> call);

    // The bus side; the caller holds the lock.
    // Called (lock held) when the device has queued more to send.
    void onQueued(std::function<void()> call) { queued = std::move(call); }
    // The host submits a request block for `endpoint`.
    void submitted(std::uint8_t endpoint) const;
    // `endsTransfer`: the request block is the last (or only) one of the
    // host's transfer; an overrun strikes only such a block, since a block
    // in the middle of a transfer is a whole number of packets that the
    // device's data fill and run on from.
    TransferAnswer in(std::uint8_t endpoint, std::size_t length, bool endsTransfer = true);
    TransferAnswer out(std::uint8_t endpoint, const Bytes& bytes);
    TransferAnswer control(const UsbSetup& setup, const Bytes& dataOut);
    int clearHalt(std::uint8_t endpoint);  // an errno
    int claim(unsigned interface) const;   // an errno
    void reset();
    // The device and configuration descriptors, as sysfs shows them.
    Bytes descriptors() const;
    Bytes deviceDescriptor() const;

private:
    Fault nextFault(std::uint8_t endpoint) const;
    void dropFault(std::uint8_t endpoint);
    TransferAnswer stall(std::uint8_t endpoint, std::string_view kind);
    TransferAnswer standardRequest(const UsbSetup& setup);
    Bytes stringDescriptor(std::uint8_t index) const;

    const DeviceProfile identity;
    const int portNumber;
    PacketLog& log;
    std::recursive_mutex& lock;
    std::unique_ptr<ScsiTarget> commands;
    InQueues queues;
    std::unique_ptr<UsbFraming> framing;
    std::map<std::uint8_t, std::deque<Fault>> faults;
    std::set<std::uint8_t> halted;
    std::function<void()> queued;
    std::function<void(std::uint8_t)> submitWatch;
    bool claimedElsewhere = false;
    int resetCount = 0;
    // Asks the bus again for the transfers waiting once a preparation ends.
    void wakeAt(std::chrono::steady_clock::time_point when);
    void wakeLoop();
    std::thread waker;
    std::condition_variable_any wakeChanged;
    std::optional<std::chrono::steady_clock::time_point> wakeDue;
    bool closing = false;
};

}  // namespace scannersim

#endif
