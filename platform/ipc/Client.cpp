// The link's client: a non-blocking socket driven by poll(2) against the
// call's deadlines.

#include "platform/ipc/Client.hpp"

#include "platform/ipc/SocketDirectory.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A reply's buffer grows by at most this much before more of it has arrived.
constexpr std::size_t kReplyGrowth = 64 * 1024;

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, SteadyClock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = poll(&watched, 1, int(std::min<long long>(left.count(), std::numeric_limits<int>::max())));
        if (ready > 0)
            return true;  // readable, writable, or an error the next read or write reports
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

std::unique_ptr<IpcClient> IpcClient::connect(std::string_view registrationName, std::string* error,
                                              std::chrono::milliseconds requestTimeout,
                                              std::chrono::milliseconds replyTimeout)
{
    auto fail = [&](std::string why) -> std::unique_ptr<IpcClient> {
        if (error)
            *error = std::move(why);
        return nullptr;
    };
    const IpcSocketPath socketPath = ipcSocketPath(registrationName, false);
    if (socketPath.path.empty())
        return fail(socketPath.error);

    // Blocking while it connects: a local socket's connect fails at once
    // when non-blocking and the server's queue is full (no connect is then
    // under way to poll for), but a blocking one waits for room, as long as
    // the send time-out lets it.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::strerror(errno));
    auto client = std::unique_ptr<IpcClient>(new IpcClient(fd, requestTimeout, replyTimeout));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.path.c_str(), socketPath.path.size() + 1);
    const auto deadline = SteadyClock::now() + requestTimeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            return fail(socketPath.path + ": " + std::strerror(ETIMEDOUT));
        const timeval wait{time_t(left.count() / 1000000), suseconds_t(left.count() % 1000000)};
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0)
            return fail(std::strerror(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        if (errno == EISCONN)  // an interrupted connect that got through
            break;
        if (errno != EINTR)
            return fail(socketPath.path + ": " + std::strerror(errno == EAGAIN ? ETIMEDOUT : errno));
    }
    // Only a server of our own user is believed: a socket someone else
    // serves (put into our directory by root, say) could feed us anything.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0)
        return fail(std::strerror(errno));
    if (peer.uid != geteuid())
        return fail(socketPath.path + ": served by another user (uid " + std::to_string(peer.uid) + ")");
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(std::strerror(errno));
    return client;
}

IpcClient::IpcClient(int fd, std::chrono::milliseconds requestTimeout, std::chrono::milliseconds replyTimeout)
    : fd(fd), requestTimeout(requestTimeout), replyTimeout(replyTimeout)
{
}

IpcClient::~IpcClient()
{
    disconnect();
}

void IpcClient::disconnect()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

std::optional<IpcValue> IpcClient::call(std::string_view method, const std::vector<IpcArgument>& arguments,
                                        std::uint64_t replyLimit)
{
    if (fd < 0)
        return std::nullopt;
    const std::string payload = encodeIpcRequest(method, arguments);
    std::string request;
    appendIpcFrameHeader(request, payload.size());
    request += payload;

    std::optional<IpcValue> reply;
    char header[kIpcFrameHeaderBytes];
    if (payload.size() <= kIpcMaxRequestBytes && sendAll(request)) {
        const auto deadline = SteadyClock::now() + replyTimeout;
        std::string body;
        if (receive(header, sizeof header, deadline)) {
            const std::uint64_t length = ipcFrameLength(header);
            if (length <= replyLimit && receivePayload(body, length, deadline))
                reply = decodeIpcReply(body);
        }
    }
    if (!reply)
        disconnect();  // the stream's position is unknown now: nothing after this could be trusted
    return reply;
}

bool IpcClient::sendAll(const std::string& bytes)
{
    const auto deadline = SteadyClock::now() + requestTimeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += std::size_t(sent);
        } else if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        } else if (sent < 0 && errno != EINTR && !waitFor(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

bool IpcClient::receivePayload(std::string& payload, std::uint64_t length, SteadyClock::time_point deadline)
{
    payload.clear();
    while (payload.size() < length) {
        const std::size_t have = payload.size();
        payload.resize(have + std::size_t(std::min<std::uint64_t>(length - have, std::max(have, kReplyGrowth))));
        if (!receive(payload.data() + have, payload.size() - have, deadline))
            return false;
    }
    return true;
}

bool IpcClient::receive(char* into, std::size_t size, SteadyClock::time_point deadline)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = recv(fd, into + done, size - done, 0);
        if (got > 0) {
            done += std::size_t(got);
        } else if (got == 0) {
            return false;  // the server closed the connection
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        } else if (errno != EINTR && !waitFor(fd, POLLIN, deadline)) {
            return false;
        }
    }
    return true;
}

}  // namespace platform
