// The client side of the distributed-object link: connects to a registered
// name and makes synchronous calls (wire format: PROTOCOL.md beside this
// file). This is what the bridge data source links.
//
// Time-outs: sending a request and waiting for its reply each have their
// own limit (10 s unless given), measured on the real monotonic clock. A call
// that fails in any way (time-out, the server closed the connection, a reply
// the protocol does not allow, a reply longer than the call allows) answers
// nothing and leaves the client disconnected: later calls fail at once, and
// the caller connects again.
//
// Replies: a call says how long a reply it takes, from what its method can
// answer; the default holds any value but a block of data. A reply is read
// into memory as its bytes arrive, never sized by its header alone.
//
// Threads: a client belongs to one thread at a time; it runs no thread and
// no run loop of its own, so a call blocks its caller for at most the two
// time-outs. Destroying it closes the connection, which the server takes as
// the client's death.

#ifndef ONDREL_PLATFORM_IPC_CLIENT_HPP
#define ONDREL_PLATFORM_IPC_CLIENT_HPP

#include "platform/ipc/Wire.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr std::chrono::milliseconds kIpcDefaultTimeout{10000};

// The longest reply payload a call takes unless told otherwise: room for a
// nil, a boolean, a count or a dictionary of a page's properties.
constexpr std::uint64_t kIpcDefaultReplyLimit = 64 * 1024;

// The reply limit of a call answered by at most `bytes` bytes of data, as
// readImageData: is by the count it asks for.
constexpr std::uint64_t ipcDataReplyLimit(std::uint64_t bytes)
{
    return 1 + bytes;  // the type byte, then the data
}

class IpcClient
{
public:
    // Connects to the server registered as `registrationName`; null when
    // none answers, the socket directory is refused or the server runs as
    // another user (the kernel's peer credentials), with the reason in
    // `error` when given. A server whose queue of connections is full is
    // waited for, at most `requestTimeout`.
    static std::unique_ptr<IpcClient> connect(std::string_view registrationName, std::string* error = nullptr,
                                              std::chrono::milliseconds requestTimeout = kIpcDefaultTimeout,
                                              std::chrono::milliseconds replyTimeout = kIpcDefaultTimeout);

    ~IpcClient();
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;

    // Calls `method` with `arguments` and answers its reply; nothing when the
    // call failed (see above), also when the reply's payload is longer than
    // `replyLimit` bytes.
    std::optional<IpcValue> call(std::string_view method, const std::vector<IpcArgument>& arguments = {},
                                 std::uint64_t replyLimit = kIpcDefaultReplyLimit);
    bool isConnected() const { return fd >= 0; }
    // Closes the connection now.
    void disconnect();

private:
    IpcClient(int fd, std::chrono::milliseconds requestTimeout, std::chrono::milliseconds replyTimeout);
    bool sendAll(const std::string& bytes);
    bool receive(char* into, std::size_t size, std::chrono::steady_clock::time_point deadline);
    // The reply's payload of `length` bytes, grown as they arrive.
    bool receivePayload(std::string& payload, std::uint64_t length, std::chrono::steady_clock::time_point deadline);

    int fd;
    const std::chrono::milliseconds requestTimeout;
    const std::chrono::milliseconds replyTimeout;
};

}  // namespace platform

#endif
