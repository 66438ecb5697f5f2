// The USB framings of the scanner families, from the scanner's side.

#include "UsbFramings.hpp"

#include "ScriptDevice.hpp"

#include <algorithm>
#include <cstring>

namespace scannersim {

namespace {

constexpr std::uint8_t kScanCommand = 0x1B;

constexpr std::size_t kCanonDrCommandLength = 24;
constexpr std::size_t kDataHeaderLength = 12;
constexpr std::size_t kMfppPrefixLength = 28;
constexpr std::size_t kMfppControlAnswerLength = 28;
constexpr char kMfppMagic[] = "MFPP0300";

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to)
{
    to = std::min(to, bytes.size());
    return from < to ? Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to))
                     : Bytes{};
}

void putBigEndian32(Bytes& to, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// What the data phase carries: the reply's data; when the command failed
// but announced data-in, what data it has (a short sheet's last bytes) and
// zeros up to the length asked for, since these framings tell no count.
Bytes dataPhase(const Bytes& cdb, const ScsiReply& reply)
{
    if (reply.status == kGood)
        return reply.data;
    Bytes data = reply.data;
    data.resize(ScsiTarget::dataInLength(cdb), 0);
    return data;
}

// Queues the data phase of the plain framings: raw, on the bulk pipe.
void sendData(InQueues& in, const Bytes& cdb, const ScsiReply& reply)
{
    Bytes data = dataPhase(cdb, reply);
    if (!data.empty())
        in.push(kBulkIn, std::move(data), reply.delivery);
    if (reply.overrun)
        in.markOverrun(kBulkIn);
}

bool announcesDataIn(const Bytes& cdb)
{
    return ScsiTarget::dataInLength(cdb) > 0;
}

// Plain Avision: the command as it is (padded to 10 bytes by the host), raw
// data, and one status byte on the bulk or the interrupt pipe.
class AvisionFraming : public UsbFraming
{
public:
    AvisionFraming(ScsiTarget& target, InQueues& in, bool statusOnInterrupt)
        : UsbFraming(target, in), statusPipe(statusOnInterrupt ? kInterruptIn : kBulkIn)
    {
    }

    bool scanSendsList() const override { return false; }

    void bulkOut(const Bytes& bytes) override
    {
        if (awaitingData())
            dataOut(bytes);
        else
            command(bytes);
    }

protected:
    void answer(const Bytes& cdb, ScsiReply reply) override
    {
        sendData(in, cdb, reply);
        in.push(statusPipe, {reply.status});
    }

private:
    const std::uint8_t statusPipe;
};

// The control-request family: the command block is the data of vendor
// request 4; data on the bulk pipes; a 3-byte status, the status last.
class ControlFraming : public UsbFraming
{
public:
    ControlFraming(ScsiTarget& target, InQueues& in) : UsbFraming(target, in) {}

    void bulkOut(const Bytes& bytes) override
    {
        if (awaitingData())
            dataOut(bytes);
    }

    bool vendorRequest(std::uint8_t request, const Bytes& data) override
    {
        if (request != 4)
            return false;
        command(data);
        return true;
    }

protected:
    void answer(const Bytes& cdb, ScsiReply reply) override
    {
        sendData(in, cdb, reply);
        in.push(kBulkIn, {0, 0, reply.status});
    }
};

// Fujitsu: a 31-byte packet (0x43, the command block at 19), raw data, and a
// 13-byte status with the status in byte 9.
class FujitsuFraming : public UsbFraming
{
public:
    FujitsuFraming(ScsiTarget& target, InQueues& in) : UsbFraming(target, in) {}

    void bulkOut(const Bytes& bytes) override
    {
        if (awaitingData())
            dataOut(bytes);
        else if (bytes.size() == 31 && bytes[0] == 0x43)
            command(slice(bytes, 19, 31));
    }

protected:
    void answer(const Bytes& cdb, ScsiReply reply) override
    {
        sendData(in, cdb, reply);
        Bytes status(13, 0);
        status[9] = reply.status;
        in.push(kBulkIn, std::move(status));
    }
};

// Canon DR and Panasonic (types 4 to 8): 24-byte command packets (behind the
// MFPP prefix for type 8), data-out behind a 12-byte header, data-in raw
// (type 4), behind a length header (5, 7, 8) or after a count answer (6), and
// a status block whose last byte (byte 3 for type 6) is the status.
class CanonDrFraming : public UsbFraming
{
public:
    CanonDrFraming(ScsiTarget& target, InQueues& in, Framing type) : UsbFraming(target, in), type(type) {}

    void bulkOut(const Bytes& bytes) override
    {
        if (type == Framing::Mfpp && bytes.size() >= 16 && std::memcmp(bytes.data(), kMfppMagic, 8) == 0) {
            mfppPacket(bytes);
            return;
        }
        if (awaitingData()) {
            wrappedOut(bytes);
            return;
        }
        if (bytes.size() >= kCanonDrCommandLength && bytes[5] == 0x01 && bytes[6] == 0x90)
            command(slice(bytes, 12, kCanonDrCommandLength));
    }

protected:
    void awaitData() override
    {
        if (type == Framing::CanonDrCounted)
            in.push(kBulkIn, countAnswer(false, expectedOut()));
    }

    void answer(const Bytes& cdb, ScsiReply reply) override
    {
        const bool ok = reply.status == kGood;
        if (announcesDataIn(cdb)) {
            switch (type) {
            case Framing::CanonDr:
                in.push(kBulkIn, dataPhase(cdb, reply), reply.delivery);
                break;
            case Framing::CanonDrSized:
                in.push(kBulkIn, withHeader(reply.data, 8), reply.delivery);
                break;
            case Framing::CanonDrCounted:
                if (!ok && reply.data.empty()) {
                    in.push(kBulkIn, countAnswer(true, 0));
                    return;  // the host asks for the sense next
                }
                in.push(kBulkIn, countAnswer(false, reply.data.size()));
                if (!reply.data.empty())
                    in.push(kBulkIn, reply.data, reply.delivery);
                break;
            case Framing::Panasonic:
                if (!ok && reply.data.empty()) {
                    Bytes marker(kDataHeaderLength, 0);
                    putBigEndian32(marker, 0, kDataHeaderLength);
                    marker[5] = 0x03;
                    marker[6] = 0xA0;
                    in.push(kBulkIn, std::move(marker));
                    return;  // a status, not data: the host asks for the sense next
                }
                in.push(kBulkIn, withHeader(reply.data, 12), reply.delivery);
                break;
            default:
                in.push(kBulkIn, withHeader(reply.data, 12), reply.delivery);
                break;
            }
        }
        in.push(kBulkIn, statusBlock(reply.status));
    }

private:
    void mfppPacket(const Bytes& bytes)
    {
        const std::uint8_t operation = bytes[15];
        if (operation == 0x01 && bytes.size() >= kMfppPrefixLength + kCanonDrCommandLength) {
            command(slice(bytes, kMfppPrefixLength + 12, kMfppPrefixLength + kCanonDrCommandLength));
        } else if (operation == 0x11 || operation == 0x21) {
            // A start or cancel packet: answered with its own header.
            in.clear();
            Bytes reply = slice(bytes, 0, 20);
            reply.resize(kMfppControlAnswerLength, 0);
            in.push(kBulkIn, std::move(reply));
        }
    }

    // Data-out behind its header; the header's length counts the whole
    // transfer, less 4 for types 4 to 6.
    void wrappedOut(const Bytes& bytes)
    {
        wrapped.insert(wrapped.end(), bytes.begin(), bytes.end());
        if (wrapped.size() < kDataHeaderLength)
            return;
        std::size_t total = std::size_t{wrapped[2]} << 8 | wrapped[3];
        if (type == Framing::CanonDr || type == Framing::CanonDrSized || type == Framing::CanonDrCounted)
            total += 4;
        if (wrapped.size() < total)
            return;
        Bytes data = slice(wrapped, kDataHeaderLength, total);
        wrapped.clear();
        dataOut(data);
    }

    // `data` behind a 12-byte header whose first four bytes are its length
    // plus `extra`.
    static Bytes withHeader(const Bytes& data, std::uint32_t extra)
    {
        Bytes answer(kDataHeaderLength + data.size(), 0);
        putBigEndian32(answer, 0, static_cast<std::uint32_t>(data.size()) + extra);
        std::copy(data.begin(), data.end(), answer.begin() + kDataHeaderLength);
        return answer;
    }

    static Bytes countAnswer(bool error, std::size_t count)
    {
        Bytes answer(8, 0);
        answer[3] = error ? 1 : 0;
        putBigEndian32(answer, 4, static_cast<std::uint32_t>(count));
        return answer;
    }

    Bytes statusBlock(std::uint8_t status) const
    {
        if (type == Framing::CanonDrCounted) {
            Bytes block(8, 0);
            block[3] = status;
            return block;
        }
        Bytes block(type == Framing::Mfpp ? 44 : 16, 0);
        block.back() = status;
        return block;
    }

    const Framing type;
    Bytes wrapped;
};

}  // namespace

bool InQueues::empty(std::uint8_t endpoint) const
{
    auto found = queues.find(endpoint);
    return found == queues.end() || found->second.empty();
}

std::unique_ptr<UsbFraming> UsbFraming::make(const DeviceProfile& profile, ScsiTarget& target, InQueues& in)
{
    switch (profile.framing) {
    case Framing::Control: return std::make_unique<ControlFraming>(target, in);
    case Framing::Fujitsu: return std::make_unique<FujitsuFraming>(target, in);
    case Framing::CanonDr:
    case Framing::CanonDrSized:
    case Framing::CanonDrCounted:
    case Framing::Panasonic:
    case Framing::Mfpp: return std::make_unique<CanonDrFraming>(target, in, profile.framing);
    case Framing::Script:
        return std::make_unique<ScriptDevice>(target, in, static_cast<ScriptSensor>(profile.usbProduct - kScriptProduct));
    default: return std::make_unique<AvisionFraming>(target, in, profile.statusOnInterrupt);
    }
}

void UsbFraming::bulkOut(const Bytes&)
{
}

bool UsbFraming::vendorRequest(std::uint8_t, const Bytes&)
{
    return false;
}

std::optional<Bytes> UsbFraming::vendorRequestIn(std::uint8_t, std::uint16_t)
{
    return std::nullopt;
}

void UsbFraming::command(Bytes cdb)
{
    in.clear();
    pending = std::move(cdb);
    received.clear();
    expected = ScsiTarget::dataOutLength(pending);
    if (!pending.empty() && pending[0] == kScanCommand && !scanSendsList())
        expected = 0;
    awaiting = expected > 0;
    if (awaiting)
        awaitData();
    else
        reply(target.execute(pending, {}));
}

void UsbFraming::dataOut(const Bytes& bytes)
{
    received.insert(received.end(), bytes.begin(), bytes.end());
    if (received.size() < expected)
        return;
    awaiting = false;
    reply(target.execute(pending, received));
}

void UsbFraming::reply(ScsiReply executed)
{
    if (executed.preparing > std::chrono::milliseconds::zero())
        in.holdUntil(std::chrono::steady_clock::now() + executed.preparing);
    // A silent device queues nothing: the host's reads wait. One that left
    // the bus sends nothing either; the bus fails what the host asks.
    if (!executed.silent && !executed.unplugged)
        answer(pending, std::move(executed));
}

}  // namespace scannersim
