// How each scanner family carries a command block over USB, seen from the
// scanner: the command packets it takes on the bulk OUT pipe (or as a vendor
// control request), the data-out it expects, and what it queues on its IN
// pipes in answer — data, status blocks, count answers and headers in the
// family's layout.
//
// A new command packet throws away whatever the last command left unread, as
// a scanner starting a new command does. On a check condition or busy, a
// command that announced data-in still gets a data phase — zeros for the
// plain framings, an empty header, count error or status marker where the
// family has one — so the host reaches the status the way the family tells it.

#ifndef ONDREL_TESTS_SCANNERS_SIM_USB_FRAMINGS_HPP
#define ONDREL_TESTS_SCANNERS_SIM_USB_FRAMINGS_HPP

#include "DeviceProfiles.hpp"
#include "PacketLog.hpp"
#include "ScsiTarget.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace scannersim {


constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x02;
constexpr std::uint8_t kInterruptIn = 0x83;

// What a transfer cut short brings: fewer bytes than any framing's header.
constexpr std::size_t kShortTransfer = 3;

// The device's IN pipes: what it will send, transfer by transfer.
class InQueues
{
public:
    struct Queued {
        Bytes bytes;
        Delivery delivery = Delivery::Whole;
    };

    void push(std::uint8_t endpoint, Bytes bytes, Delivery delivery = Delivery::Whole)
    {
        queues[endpoint].push_back({std::move(bytes), delivery});
    }
    bool empty(std::uint8_t endpoint) const;
    std::deque<Queued>& of(std::uint8_t endpoint) { return queues[endpoint]; }
    void clear() { queues.clear(); }
    // The bytes just pushed are an overrun: the read that takes them ends
    // with an overflow (UsbScanner takes the mark and injects the fault).
    void markOverrun(std::uint8_t endpoint) { overruns.insert(endpoint); }
    bool takeOverrun(std::uint8_t endpoint) { return overruns.erase(endpoint) > 0; }
    // Nothing goes out before `until` (the device prepares a sheet).
    void holdUntil(std::chrono::steady_clock::time_point until) { held = until; }
    std::chrono::steady_clock::time_point heldUntil() const { return held; }

private:
    std::map<std::uint8_t, std::deque<Queued>> queues;
    std::set<std::uint8_t> overruns;
    std::chrono::steady_clock::time_point held{};
};

class UsbFraming
{
public:
    static std::unique_ptr<UsbFraming> make(const DeviceProfile& profile, ScsiTarget& target, InQueues& in);
    virtual ~UsbFraming() = default;

    // A bulk OUT transfer.
    virtual void bulkOut(const Bytes& bytes);
    // A vendor request with data to the device; false when the family has none.
    virtual bool vendorRequest(std::uint8_t request, const Bytes& data);
    // A vendor request for data from the device: what it answers (at most
    // `length` bytes are sent), nothing when the family has no such request.
    virtual std::optional<Bytes> vendorRequestIn(std::uint8_t request, std::uint16_t length);

protected:
    UsbFraming(ScsiTarget& target, InQueues& in) : target(target), in(in) {}

    // A command block arrived: the last command's leftovers go; the command
    // runs at once unless it announced data-out.
    void command(Bytes cdb);
    // Data-out bytes of the current command; it runs once all have come.
    void dataOut(const Bytes& bytes);
    bool awaitingData() const { return awaiting; }
    std::size_t expectedOut() const { return expected; }
    // Queues the answer of an executed command in the family's layout.
    virtual void answer(const Bytes& cdb, ScsiReply reply) = 0;
    // Called when a command waits for its data-out.
    virtual void awaitData() {}
    // Whether a SCAN command brings its list of window ids: the plain
    // family announces one window but sends no list.
    virtual bool scanSendsList() const { return true; }

    ScsiTarget& target;
    InQueues& in;

private:
    // Answers the command just executed, unless the device stays silent.
    void reply(ScsiReply executed);

    Bytes pending;
    Bytes received;
    std::size_t expected = 0;
    bool awaiting = false;
};

}  // namespace scannersim

#endif
