// The link's wire format: little-endian numbers, requests and replies.
//
// Numbers are put together byte by byte, so the encoding is the same on any
// host and no unaligned access happens.

#include "platform/ipc/Wire.hpp"

#include "platform/foundation/Contract.hpp"

#include <type_traits>

namespace platform {

namespace {

// Turns requests and replies into byte strings and back. Encoders append to a caller's or local
// string through appendLittleEndian, while decoders step through the payload with a Reader that
// shortens its view after each successful read. A request carries no argument types, so its
// receiver needs the same type list as its sender; a reply starts with a type byte that selects
// how the rest is read. Argument and reply decoding also requires the payload to be used up
// exactly.
template <class Number>
void appendLittleEndian(std::string& out, Number value)
{
    using Unsigned = std::make_unsigned_t<Number>;
    auto bits = static_cast<Unsigned>(value);
    for (std::size_t i = 0; i < sizeof(Number); ++i, bits = Unsigned(bits >> 8))
        out.push_back(char(bits & 0xFF));
}

// Reads numbers and byte runs from a payload, refusing to run past its end.
class Reader
{
public:
    // Only a view is kept, so the payload must outlive the Reader and any run it hands out.
    explicit Reader(std::string_view bytes) : rest(bytes) {}

    template <class Number>
    std::optional<Number> number()
    {
        using Unsigned = std::make_unsigned_t<Number>;
        if (rest.size() < sizeof(Number))
            return std::nullopt;
        Unsigned bits = 0;
        // The last byte is the most significant, so it goes in first: 34 12 gives 0x12, then
        // 0x1234. The unsigned char cast keeps bytes from 0x80 up from sign-extending over the
        // bits already gathered.
        for (std::size_t i = sizeof(Number); i-- > 0;)
            bits = Unsigned(bits << 8 | static_cast<unsigned char>(rest[i]));
        rest.remove_prefix(sizeof(Number));
        return static_cast<Number>(bits);
    }

    std::optional<bool> boolean()
    {
        const auto byte = number<std::uint8_t>();
        // Bytes other than 0 and 1 are refused, so each boolean has a single encoding.
        if (!byte || *byte > 1)
            return std::nullopt;
        return *byte == 1;
    }

    std::optional<std::string_view> bytes(std::size_t count)
    {
        if (rest.size() < count)
            return std::nullopt;
        const auto run = rest.substr(0, count);
        rest.remove_prefix(count);
        return run;
    }

    std::string_view remaining()
    {
        const auto run = rest;
        // Emptying the view makes atEnd() true afterwards.
        rest = {};
        return run;
    }

    bool atEnd() const { return rest.empty(); }

private:
    std::string_view rest;
};

// Reads a 16-bit count, then for each entry a length byte, the key and a 64-bit value. Duplicate
// keys are kept in order. Nothing is reserved from the count, so memory grows only with entries
// really present.
std::optional<IpcDictionary> readDictionary(Reader& in)
{
    const auto count = in.number<std::uint16_t>();
    if (!count)
        return std::nullopt;
    IpcDictionary dictionary;
    for (unsigned i = 0; i < *count; ++i) {
        const auto keyLength = in.number<std::uint8_t>();
        // A failed step leaves the following ones empty, so the single test of value below covers
        // a missing length, key or number.
        const auto key = keyLength ? in.bytes(*keyLength) : std::nullopt;
        const auto value = key ? in.number<std::int64_t>() : std::nullopt;
        if (!value)
            return std::nullopt;
        dictionary.emplace_back(std::string(*key), *value);
    }
    return dictionary;
}

}  // namespace

std::optional<std::int64_t> ipcDictionaryValue(const IpcDictionary& dictionary, std::string_view key)
{
    // With duplicate keys the first entry sent wins.
    for (const auto& [name, value] : dictionary)
        if (name == key)
            return value;
    return std::nullopt;
}

void appendIpcFrameHeader(std::string& out, std::uint64_t length)
{
    appendLittleEndian(out, length);
}

std::uint64_t ipcFrameLength(const char* header)
{
    // The dereference relies on the view being exactly 8 bytes long, which is what the number
    // needs. No upper limit is applied to the result.
    return *Reader(std::string_view(header, kIpcFrameHeaderBytes)).number<std::uint64_t>();
}

// The method must not contain a NUL, since decoding splits at the first one. Method "get" with
// true and 5 becomes "get", 00, 01, 05 00 00 00: nine bytes.
std::string encodeIpcRequest(std::string_view method, const std::vector<IpcArgument>& arguments)
{
    std::string out(method);
    out.push_back('\0');
    for (const auto& argument : arguments) {
        if (const bool* flag = std::get_if<bool>(&argument))
            out.push_back(*flag ? 1 : 0);
        else
            appendLittleEndian(out, std::get<std::uint32_t>(argument));
    }
    return out;
}

std::optional<std::string_view> ipcRequestMethod(std::string_view payload)
{
    const auto nul = payload.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    return payload.substr(0, nul);
}

std::optional<std::vector<IpcArgument>> decodeIpcArguments(std::string_view payload,
                                                           const std::vector<IpcArgumentType>& types)
{
    const auto nul = payload.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    Reader in(payload.substr(nul + 1));
    std::vector<IpcArgument> arguments;
    for (const auto type : types) {
        if (type == IpcArgumentType::Boolean) {
            const auto flag = in.boolean();
            if (!flag)
                return std::nullopt;
            arguments.emplace_back(*flag);
        } else {
            const auto count = in.number<std::uint32_t>();
            if (!count)
                return std::nullopt;
            arguments.emplace_back(*count);
        }
    }
    // Leftover bytes mean the sender used another signature. With an empty type list, only a
    // payload ending right after the NUL passes.
    if (!in.atEnd())
        return std::nullopt;
    return arguments;
}

std::string encodeIpcReply(const IpcValue& value)
{
    std::string out;
    // The variant index is the type byte, so reordering IpcValue's alternatives would change the
    // protocol. Nil matches no branch below and stays one byte long.
    out.push_back(char(value.index()));  // ORDER IPC VALUE
    if (const bool* flag = std::get_if<bool>(&value)) {
        out.push_back(*flag ? 1 : 0);
    } else if (const std::uint32_t* number = std::get_if<std::uint32_t>(&value)) {
        appendLittleEndian(out, *number);
    } else if (const IpcData* data = std::get_if<IpcData>(&value)) {
        out += *data;
    } else if (const IpcDictionary* dictionary = std::get_if<IpcDictionary>(&value)) {
        // Checked before the narrowing cast, which would turn 65536 entries into a count of 0.
        require(dictionary->size() <= kIpcMaxDictionaryEntries, "an ipc dictionary has at most 65535 entries");
        appendLittleEndian(out, std::uint16_t(dictionary->size()));
        for (const auto& [key, entry] : *dictionary) {
            require(key.size() <= kIpcMaxKeyBytes, "an ipc dictionary key has at most 255 bytes");
            out.push_back(char(key.size()));
            out += key;
            appendLittleEndian(out, entry);
        }
    }
    return out;
}

void appendIpcReplyFrame(std::string& out, const IpcValue& value)
{
    // This shortcut must yield the same bytes as encodeIpcReply. The announced length includes the
    // type byte: 3 data bytes give length 4 and a 12-byte frame.
    if (const IpcData* data = std::get_if<IpcData>(&value)) {
        // The common large reply: one copy of the block, straight into the frame.
        appendIpcFrameHeader(out, 1 + std::uint64_t(data->size()));
        out.push_back(char(IpcValueType::Data));
        out += *data;
        return;
    }
    const std::string payload = encodeIpcReply(value);
    appendIpcFrameHeader(out, payload.size());
    out += payload;
}

std::optional<IpcValue> decodeIpcReply(std::string_view payload)
{
    Reader in(payload);
    const auto type = in.number<std::uint8_t>();
    if (!type)
        return std::nullopt;
    // Anything left after the value makes the reply malformed.
    auto whole = [&in](auto&& value) {
        std::optional<IpcValue> result;
        if (value && in.atEnd())
            result.emplace(std::move(*value));
        return result;
    };
    switch (IpcValueType(*type)) {
    case IpcValueType::Nil:
        // An engaged monostate makes the value test pass, so only trailing bytes can fail a nil
        // reply.
        return whole(std::optional<std::monostate>(std::in_place));
    case IpcValueType::Boolean:
        return whole(in.boolean());
    case IpcValueType::Unsigned32:
        return whole(in.number<std::uint32_t>());
    case IpcValueType::Data:
        // Data has no length of its own: it is everything after the type byte, possibly nothing,
        // so there is no end to check.
        return IpcValue(IpcData(in.remaining()));
    case IpcValueType::Dictionary:
        return whole(readDictionary(in));
    }
    return std::nullopt;  // an unknown type byte
}

}  // namespace platform
