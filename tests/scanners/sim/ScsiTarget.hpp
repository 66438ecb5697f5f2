// The scanner model's command set: what a simulated scanner answers to a
// SCSI command block, whatever bus or framing carried it.
//
// A command is answered, in this order, by the next reply scripted for its
// operation code (script(): faults, sense, short data a test wants once), by
// the handler registered for it (answer(): the device's pages; per-family
// answers are registered by DeviceProfiles.cpp), or else with a check
// condition of ILLEGAL REQUEST. TEST UNIT READY, INQUIRY and REQUEST SENSE
// have answers of their own; REQUEST SENSE gives the sense of the last check
// condition once.
//
// Threads: the bus's handler thread executes commands while a test scripts
// them; every call locks the bus's lock.

#ifndef ONDREL_TESTS_SCANNERS_SIM_SCSI_TARGET_HPP
#define ONDREL_TESTS_SCANNERS_SIM_SCSI_TARGET_HPP

#include "PacketLog.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace scannersim {

struct DeviceProfile;

// SCSI status bytes.
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kBusy = 0x08;

struct ScsiReply {
    Bytes data;  // data-in; at most the command's allocation length is sent
    std::uint8_t status = kGood;
    Bytes sense;  // with a check condition: what REQUEST SENSE answers next
};

// A check condition with fixed-format sense: valid, current, the key, ASC and ASCQ.
ScsiReply checkCondition(std::uint8_t key, std::uint8_t asc = 0, std::uint8_t ascq = 0);
// A check condition whose sense bytes are exactly `sense`.
ScsiReply checkConditionWithSense(Bytes sense);
ScsiReply busy();
ScsiReply good(Bytes data = {});

class ScsiTarget
{
public:
    using Handler = std::function<ScsiReply(const Bytes& cdb, const Bytes& dataOut)>;

    ScsiTarget(const DeviceProfile& profile, std::recursive_mutex& lock);

    // The handler of an operation code, replacing any earlier one.
    void answer(std::uint8_t opcode, Handler handler);
    // The next `times` commands with this operation code get `reply`.
    void script(std::uint8_t opcode, ScsiReply reply, int times = 1);

    ScsiReply execute(const Bytes& cdb, const Bytes& dataOut);
    // The sense of the last check condition, once; "no sense" after that.
    Bytes takeSense();
    // Every command block executed, in order.
    std::vector<Bytes> commands() const;

    // The data-out and data-in lengths the command block announces (its
    // transfer or allocation length); 0 for commands without that phase.
    static std::size_t dataOutLength(const Bytes& cdb);
    static std::size_t dataInLength(const Bytes& cdb);

private:
    ScsiReply inquiry(const Bytes& cdb) const;

    const DeviceProfile& profile;
    std::recursive_mutex& lock;
    std::map<std::uint8_t, Handler> handlers;
    std::map<std::uint8_t, std::deque<ScsiReply>> scripted;
    Bytes pendingSense;
    std::vector<Bytes> executed;
};

}  // namespace scannersim

#endif
