// The link's client: a non-blocking socket driven by poll(2) against the
// call's deadlines.

#include "platform/ipc/Client.hpp"

#include "platform/ipc/SocketDirectory.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The largest reply a call accepts: a type byte and the biggest block a
// 32-bit count can ask for.
constexpr std::uint64_t kMaxReplyBytes = 1 + std::uint64_t(std::numeric_limits<std::uint32_t>::max());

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

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::strerror(errno));
    auto client = std::unique_ptr<IpcClient>(new IpcClient(fd, requestTimeout, replyTimeout));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.path.c_str(), socketPath.path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return client;
    if (errno != EAGAIN && errno != EINPROGRESS)
        return fail(socketPath.path + ": " + std::strerror(errno));
    // A full listen queue: wait for the server to take us.
    int status = ETIMEDOUT;
    socklen_t size = sizeof status;
    if (waitFor(fd, POLLOUT, SteadyClock::now() + requestTimeout))
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &size);
    if (status != 0)
        return fail(socketPath.path + ": " + std::strerror(status));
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

std::optional<IpcValue> IpcClient::call(std::string_view method, const std::vector<IpcArgument>& arguments)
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
        if (receive(header, sizeof header, deadline)) {
            const std::uint64_t length = ipcFrameLength(header);
            std::string body;
            if (length <= kMaxReplyBytes) {
                body.resize(length);
                if (receive(body.data(), body.size(), deadline))
                    reply = decodeIpcReply(body);
            }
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
