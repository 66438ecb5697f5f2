// The scanner model's command set.

#include "ScsiTarget.hpp"

#include "ScanEngine.hpp"

#include "DeviceProfiles.hpp"

#include <algorithm>

namespace scannersim {

namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::size_t kFixedSenseLength = 18;
constexpr std::size_t kInquiryLength = 96;

// Where a command block keeps its transfer length: a big-endian field of
// `width` bytes at `offset`.
struct LengthField {
    std::uint8_t opcode;
    std::uint8_t offset;
    std::uint8_t width;
};

constexpr LengthField kDataOut[] = {
    {0x15, 4, 1},  // MODE SELECT(6)
    {0x1B, 4, 1},  // SCAN: its list of window ids
    {0xD6, 4, 1},  // the Canon DR feeder mode page
    {0xE1, 6, 3},  // the Panasonic family's vendor write
    {0xE4, 8, 3},  // the control-request family's window
    {0xE5, 6, 3},  // the Canon DR feeder mode page, second form
    {0x1D, 3, 2},  // SEND DIAGNOSTIC
    {0x24, 6, 3},  // SET WINDOW
    {0x2A, 6, 3},  // SEND(10)
    {0x3B, 6, 3},  // WRITE BUFFER
    {0x55, 7, 2},  // MODE SELECT(10)
    {0xAA, 8, 3},  // the control-request family's 12-byte write
};

constexpr LengthField kDataIn[] = {
    {0x03, 4, 1},  // REQUEST SENSE
    {0x08, 4, 1},  // READ(6): the plain family's paper sensor
    {0xC2, 6, 3},  // the Fujitsu hardware status
    {0xE0, 6, 3},  // the Panasonic family's vendor read
    {0xE8, 8, 3},  // the control-request family's paper sensor
    {0x12, 3, 2},  // INQUIRY (byte 3 is 0 where only byte 4 holds the length)
    {0x1A, 4, 1},  // MODE SENSE(6)
    {0x1C, 3, 2},  // RECEIVE DIAGNOSTIC RESULTS
    {0x25, 6, 3},  // GET WINDOW
    {0x28, 6, 3},  // READ(10)
    {0x34, 7, 2},  // GET DATA BUFFER STATUS
    {0x5A, 7, 2},  // MODE SENSE(10)
    {0xA8, 8, 3},  // the control-request family's 12-byte read
    {0xE2, 8, 3},  // the control-request family's vendor inquiry
    {0xE3, 8, 3},  // and its vendor sense
};

std::size_t lengthIn(const Bytes& cdb, const LengthField* table, std::size_t count)
{
    if (cdb.empty())
        return 0;
    for (std::size_t i = 0; i < count; ++i) {
        const LengthField& field = table[i];
        if (field.opcode != cdb[0] || cdb.size() < std::size_t{field.offset} + field.width)
            continue;
        std::size_t length = 0;
        for (int b = 0; b < field.width; ++b)
            length = length << 8 | cdb[field.offset + b];
        return length;
    }
    return 0;
}

Bytes noSense()
{
    Bytes sense(kFixedSenseLength, 0);
    sense[0] = 0x70;  // current error, no valid information
    sense[7] = kFixedSenseLength - 8;
    return sense;
}

void putPadded(Bytes& to, std::size_t offset, std::size_t width, const std::string& text)
{
    for (std::size_t i = 0; i < width; ++i)
        to[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

}  // namespace

ScsiReply checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    Bytes sense(kFixedSenseLength, 0);
    sense[0] = 0xF0;  // valid, current error
    sense[2] = key;
    sense[7] = kFixedSenseLength - 8;
    sense[12] = asc;
    sense[13] = ascq;
    return checkConditionWithSense(std::move(sense));
}

ScsiReply checkConditionWithSense(Bytes sense)
{
    ScsiReply reply;
    reply.status = kCheckCondition;
    reply.sense = std::move(sense);
    return reply;
}

ScsiReply busy()
{
    ScsiReply reply;
    reply.status = kBusy;
    return reply;
}

ScsiReply silence()
{
    ScsiReply reply;
    reply.silent = true;
    return reply;
}

ScsiReply good(Bytes data)
{
    ScsiReply reply;
    reply.data = std::move(data);
    return reply;
}

ScsiTarget::ScsiTarget(const DeviceProfile& profile, std::recursive_mutex& lock)
    : profile(profile), lock(lock), engine(std::make_unique<ScanEngine>(profile, *this, lock))
{
}

ScsiTarget::~ScsiTarget() = default;

void ScsiTarget::answer(std::uint8_t opcode, Handler handler)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    handlers[opcode] = std::move(handler);
}

void ScsiTarget::script(std::uint8_t opcode, ScsiReply reply, int times)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (int i = 0; i < times; ++i)
        scripted[opcode].push_back(reply);
}

void ScsiTarget::watch(std::function<void(const Bytes& cdb)> watching)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    watcher = std::move(watching);
}

bool ScsiTarget::unplugged() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return gone;
}

std::vector<Bytes> ScsiTarget::commands() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return executed;
}

std::vector<std::pair<Bytes, Bytes>> ScsiTarget::transfers() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::vector<std::pair<Bytes, Bytes>> all;
    for (std::size_t i = 0; i < executed.size(); ++i)
        all.emplace_back(executed[i], executedData[i]);
    return all;
}

ScannerSettings ScsiTarget::settings() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return kept;
}

void ScsiTarget::change(const std::function<void(ScannerSettings&)>& edit)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    edit(kept);
}

std::size_t ScsiTarget::dataOutLength(const Bytes& cdb)
{
    return lengthIn(cdb, kDataOut, std::size(kDataOut));
}

std::size_t ScsiTarget::dataInLength(const Bytes& cdb)
{
    return lengthIn(cdb, kDataIn, std::size(kDataIn));
}

ScsiReply ScsiTarget::execute(const Bytes& cdb, const Bytes& dataOut)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    executed.push_back(cdb);
    executedData.push_back(dataOut);
    if (watcher)
        watcher(cdb);
    if (hung)
        return silence();
    ScsiReply reply;
    const std::uint8_t opcode = cdb.empty() ? 0xFF : cdb[0];
    auto queued = scripted.find(opcode);
    if (queued != scripted.end() && !queued->second.empty()) {
        reply = queued->second.front();
        queued->second.pop_front();
    } else if (auto handler = handlers.find(opcode); handler != handlers.end()) {
        reply = handler->second(cdb, dataOut);
    } else if (opcode == kTestUnitReady) {
        reply = good();
    } else if (opcode == kInquiry) {
        reply = inquiry(cdb);
    } else if (opcode == kRequestSense) {
        // The whole allocation, zero past the sense: the plain framings read
        // until all they asked for has come.
        reply = good(takeSense());
        reply.data.resize(std::max(reply.data.size(), dataInLength(cdb)), 0);
    } else {
        reply = checkCondition(0x05, 0x20);  // ILLEGAL REQUEST, invalid command operation code
    }
    if (reply.unplugged)
        gone = true;
    if (reply.hangs)
        hung = true;
    if (reply.status == kCheckCondition)
        pendingSense = reply.sense;
    const std::size_t allocation = dataInLength(cdb);
    if (reply.data.size() > allocation && !reply.overlong && !reply.overrun)
        reply.data.resize(allocation);
    if (opcode == kInquiry && kept.inquiryBytes >= 0)
        reply.data.resize(std::min(reply.data.size(), static_cast<std::size_t>(kept.inquiryBytes)));
    return reply;
}

Bytes ScsiTarget::takeSense()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    Bytes sense = pendingSense.empty() ? noSense() : pendingSense;
    pendingSense.clear();
    return sense;
}

ScsiReply ScsiTarget::inquiry(const Bytes& cdb) const
{
    if (cdb.size() > 1 && (cdb[1] & 0x01))
        return checkCondition(0x05, 0x24);  // no vital product data pages unless a family answers them
    Bytes data(kInquiryLength, 0);
    data[0] = profile.peripheralType;
    data[2] = 0x02;
    data[3] = 0x02;
    data[4] = kInquiryLength - 5;
    putPadded(data, 8, 8, profile.scsiVendor);
    putPadded(data, 16, 16, profile.scsiProduct);
    putPadded(data, 32, 4, "1.00");
    return good(std::move(data));
}

}  // namespace scannersim
