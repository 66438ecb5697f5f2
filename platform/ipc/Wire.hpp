// The link's wire format (PROTOCOL.md beside this file): values, arguments,
// and the encoding of frames, requests and replies that server and client
// share.
//
// Decoding never trusts its input: every length is checked against the bytes
// there, and a decoder answers nothing (std::nullopt) for anything the
// protocol does not allow.

#ifndef ONDREL_PLATFORM_IPC_WIRE_HPP
#define ONDREL_PLATFORM_IPC_WIRE_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// The frame header: the payload's length, 8 bytes little-endian.
constexpr std::size_t kIpcFrameHeaderBytes = 8;
// The longest request payload a server reads; a longer one ends the connection.
constexpr std::size_t kIpcMaxRequestBytes = 4096;
// A dictionary's count is 2 bytes and each key's length 1 byte.
constexpr std::size_t kIpcMaxDictionaryEntries = 0xFFFF;
constexpr std::size_t kIpcMaxKeyBytes = 0xFF;

// A reply's value.
using IpcDictionary = std::vector<std::pair<std::string, std::int64_t>>;  // in the order sent
using IpcData = std::string;                                              // raw bytes
using IpcValue = std::variant<std::monostate, bool, std::uint32_t, IpcData, IpcDictionary>;

// The reply type bytes, in IpcValue's order (ORDER IPC VALUE).
enum class IpcValueType : std::uint8_t { Nil = 0, Boolean = 1, Unsigned32 = 2, Data = 3, Dictionary = 4 };

// A request's argument and its type.
using IpcArgument = std::variant<bool, std::uint32_t>;
enum class IpcArgumentType { Boolean, Count };

// The dictionary's value for `key`, if it has one.
std::optional<std::int64_t> ipcDictionaryValue(const IpcDictionary& dictionary, std::string_view key);

// Appends the 8-byte frame header for a payload of `length` bytes.
void appendIpcFrameHeader(std::string& out, std::uint64_t length);
// The payload length a frame header announces; `header` holds kIpcFrameHeaderBytes.
std::uint64_t ipcFrameLength(const char* header);

// A request payload: the method name, NUL, the arguments.
std::string encodeIpcRequest(std::string_view method, const std::vector<IpcArgument>& arguments);
// The method name of a request payload; nothing when it has no NUL.
std::optional<std::string_view> ipcRequestMethod(std::string_view payload);
// The arguments after the method name's NUL, read by `types`; nothing when
// they do not match exactly.
std::optional<std::vector<IpcArgument>> decodeIpcArguments(std::string_view payload,
                                                           const std::vector<IpcArgumentType>& types);

// A reply payload. A dictionary beyond the protocol's counts is the caller's
// mistake (see Contract.hpp).
std::string encodeIpcReply(const IpcValue& value);
// Appends header and reply payload, copying a data value once.
void appendIpcReplyFrame(std::string& out, const IpcValue& value);
std::optional<IpcValue> decodeIpcReply(std::string_view payload);

}  // namespace platform

#endif
