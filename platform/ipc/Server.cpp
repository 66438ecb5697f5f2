// The link's server: registration, the peer check, and per-connection
// reading, dispatch and replies on the main run loop.
//
// A connection reads one frame at a time, never more than the frame needs,
// so a request is cut off at the 8 + 4096 bytes the protocol allows. While a
// reply has not been written out in full, the connection stops reading: its
// readable source leaves the loop and a writable one takes its place, so a
// client that sends without reading cannot make the server buffer without
// bound. A frame that has to wait for its peer (part of a request read, part
// of a reply written) arms the connection's deadline; the frame's end
// disarms it, so a call that goes through at once costs no timer.

#include "platform/foundation/Paths.hpp"
#include "platform/ipc/Server.hpp"

#include "platform/foundation/Contract.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ipc/SocketDirectory.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kListenBacklog = 16;
// How long accepting rests when the process is out of descriptors and none
// of our own connections closes meanwhile.
constexpr std::chrono::seconds kAcceptRetry{1};

void reportRegistration(const std::string& name, const std::string& why)
{
    std::fprintf(stderr, "ondrel: ipc: cannot register \"%s\": %s\n", printablePath(name).c_str(),
                 printablePath(why).c_str());
}

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // the length was checked with the path
    return address;
}

// True when a server answers on the socket at `path`.
bool someoneListens(const std::string& path)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const sockaddr_un address = addressOf(path);
    const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return answered;
}

bool sameUser(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

void IpcInterface::add(std::string name, std::vector<IpcArgumentType> arguments, Body body)
{
    methods.insert_or_assign(std::move(name), Method{std::move(arguments), std::move(body)});
}

const IpcInterface::Method* IpcInterface::find(std::string_view name) const
{
    const auto it = methods.find(name);
    return it == methods.end() ? nullptr : &it->second;
}

class IpcServer::Connection
{
public:
    Connection(IpcServer& server, std::uint64_t number, int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // No frame under way either way: the peer may keep it so between calls.
    bool idle() const { return frame.empty() && output.empty(); }
    // When the last frame ended (or the peer was accepted).
    Clock::time_point idleSince() const { return lastFrameEnd; }

private:
    // Each answers false when the connection must end.
    bool readRequests();
    bool writeReplies();
    bool serve(std::string_view payload);
    void watch(bool forWriting);
    // The frame under way waits for the peer, or no longer does.
    void waitingForPeer(bool waiting);

    IpcServer& server;
    const std::uint64_t number;
    const int fd;
    std::shared_ptr<FdSource> reading;
    std::shared_ptr<FdSource> writing;
    std::shared_ptr<Timer> deadline;  // armed while a frame waits for the peer
    bool armed = false;
    Clock::time_point lastFrameEnd = Clock::now();
    std::string frame;  // the frame being read: header, then payload
    std::string output;
    std::size_t written = 0;
};

IpcServer::Connection::Connection(IpcServer& server, std::uint64_t number, int fd)
    : server(server), number(number), fd(fd)
{
    reading = FdSource::create(fd, FdSource::Readable, [this](FdSource&, short) {
        if (!readRequests())
            this->server.closeConnection(this->number);
    });
    writing = FdSource::create(fd, FdSource::Writable, [this](FdSource&, short) {
        if (!writeReplies())
            this->server.closeConnection(this->number);
    });
    watch(false);
}

IpcServer::Connection::~Connection()
{
    reading->invalidate();
    writing->invalidate();
    if (deadline)
        deadline->invalidate();
    close(fd);
}

void IpcServer::Connection::waitingForPeer(bool waiting)
{
    if (!waiting)
        lastFrameEnd = Clock::now();
    if (waiting == armed)
        return;
    armed = waiting;
    if (!waiting) {
        deadline->setFireDate(Clock::time_point::max());
        return;
    }
    // One timer serves every frame; a one-shot timer that fired while
    // disarmed has ended, and a new one takes its place.
    if (deadline && deadline->isValid()) {
        deadline->setFireDate(deadlineAfter(server.limits.frameDeadline));
        return;
    }
    deadline = Timer::create(server.limits.frameDeadline, false, [this](Timer&) {
        if (armed)
            this->server.closeConnection(this->number);
    });
    RunLoop::main().addTimer(deadline, kCommonRunLoopModes);
}

void IpcServer::Connection::watch(bool forWriting)
{
    RunLoop& loop = RunLoop::main();
    loop.removeSource(forWriting ? reading : writing, kCommonRunLoopModes);
    loop.addSource(forWriting ? writing : reading, kCommonRunLoopModes);
}

bool IpcServer::Connection::readRequests()
{
    for (;;) {
        std::size_t wanted = kIpcFrameHeaderBytes;
        if (frame.size() >= kIpcFrameHeaderBytes) {
            const std::uint64_t length = ipcFrameLength(frame.data());
            if (length > kIpcMaxRequestBytes)
                return false;
            wanted += length;
        }
        if (frame.size() == wanted) {
            // Disarmed before the body runs: a body may run the loop (a
            // modal panel), and the deadline must not end it meanwhile.
            waitingForPeer(false);
            if (!serve(std::string_view(frame).substr(kIpcFrameHeaderBytes)))
                return false;
            frame.clear();
            if (!output.empty()) {
                watch(true);  // no further request until this reply is out
                return writeReplies();
            }
            continue;
        }
        const std::size_t have = frame.size();
        frame.resize(wanted);
        const ssize_t got = recv(fd, frame.data() + have, wanted - have, 0);
        frame.resize(have + std::size_t(got > 0 ? got : 0));
        if (got == 0)
            return false;  // the peer closed its end
        if (got < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            waitingForPeer(!frame.empty());
            return true;
        }
    }
}

bool IpcServer::Connection::serve(std::string_view payload)
{
    const auto name = ipcRequestMethod(payload);
    const IpcInterface::Method* method = name ? server.interface.find(*name) : nullptr;
    const auto arguments = method ? decodeIpcArguments(payload, method->arguments) : std::nullopt;
    if (!arguments)
        return false;
    IpcValue reply;
    if (!callReporting([&] { reply = method->body(*arguments); }, "ipc: " + std::string(*name)))
        return false;
    appendIpcReplyFrame(output, reply);
    return true;
}

bool IpcServer::Connection::writeReplies()
{
    while (written < output.size()) {
        const ssize_t sent = send(fd, output.data() + written, output.size() - written, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            waitingForPeer(true);
            return true;
        }
        written += std::size_t(sent);
    }
    output.clear();
    written = 0;
    waitingForPeer(false);
    watch(false);
    return true;
}

std::unique_ptr<IpcServer> IpcServer::registerName(const std::string& registrationName, IpcInterface interface,
                                                   IpcServerLimits limits)
{
    const IpcSocketPath socketPath = ipcSocketPath(registrationName, true);
    if (socketPath.path.empty()) {
        reportRegistration(registrationName, socketPath.error);
        return nullptr;
    }
    const std::string& path = socketPath.path;
    // A socket file no server answers on is left from a process that died.
    if (someoneListens(path)) {
        reportRegistration(registrationName, "another server is registered at " + path);
        return nullptr;
    }
    unlink(path.c_str());

    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    struct stat info = {};
    // Owner only, as its directory: bind made it with the umask's mode, and
    // nobody can connect before listen.
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(listener, kListenBacklog) != 0 ||
        stat(path.c_str(), &info) != 0) {
        reportRegistration(registrationName, path + ": " + std::strerror(errno));
        if (listener >= 0)
            close(listener);
        return nullptr;
    }
    return std::unique_ptr<IpcServer>(
        new IpcServer(path, listener, info.st_dev, info.st_ino, std::move(interface), limits));
}

IpcServer::IpcServer(std::string path, int listener, dev_t device, ino_t inode, IpcInterface interface,
                     IpcServerLimits limits)
    : path(std::move(path)),
      listener(listener),
      device(device),
      inode(inode),
      interface(std::move(interface)),
      limits(limits)
{
    require(isMainThread(), "an ipc server is made on the main thread");
    require(limits.maxConnections > 0, "an ipc server takes at least one connection");
    RunLoop& loop = RunLoop::main();
    listening = FdSource::create(listener, FdSource::Readable, [this](FdSource&, short) { acceptPeers(); });
    loop.addSource(listening, kCommonRunLoopModes);
    // Made now and only ever rescheduled: out of descriptors is no time to
    // make anything.
    retryAccepting = Timer::create(kAcceptRetry, true, [this](Timer&) { resumeAccepting(); });
    retryAccepting->setFireDate(Clock::time_point::max());
    loop.addTimer(retryAccepting, kCommonRunLoopModes);
}

IpcServer::~IpcServer()
{
    connections.clear();
    listening->invalidate();
    retryAccepting->invalidate();
    close(listener);
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode)
        unlink(path.c_str());
}

void IpcServer::acceptPeers()
{
    // One peer per call: the listener stays readable while more wait, and an
    // observer of the notifications below may destroy this server.
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors or memory, the listener stays readable: rest.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            pauseAccepting();
        return;  // otherwise the peer gave up before we got to it
    }
    std::uint64_t evicted = 0;
    if (!sameUser(fd) || !makeRoom(evicted)) {
        close(fd);
        return;
    }
    const std::uint64_t number = ++lastNumber;
    connections.emplace(number, std::make_unique<Connection>(*this, number, fd));
    // Last, as in closeConnection: an observer may destroy this server, so
    // nothing of it is used after the first post.
    auto& center = NotificationCenter::defaultCenter();
    if (evicted)
        center.post(std::string(kIpcConnectionDidDieNotification), this, evicted);
    center.post(std::string(kIpcConnectionDidInitializeNotification), this, number);
}

bool IpcServer::makeRoom(std::uint64_t& closed)
{
    closed = 0;
    if (connections.size() < limits.maxConnections)
        return true;
    auto oldest = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it)
        if (it->second->idle() &&
            (oldest == connections.end() || it->second->idleSince() < oldest->second->idleSince()))
            oldest = it;
    if (oldest == connections.end())
        return false;
    closed = oldest->first;
    connections.erase(oldest);
    return true;
}

void IpcServer::pauseAccepting()
{
    if (accepting)
        RunLoop::main().removeSource(listening, kCommonRunLoopModes);
    accepting = false;
    // Descriptors may be freed elsewhere in the process, where we hear of nothing.
    retryAccepting->setFireDate(deadlineAfter(kAcceptRetry));
}

void IpcServer::resumeAccepting()
{
    if (accepting)
        return;
    accepting = true;
    retryAccepting->setFireDate(Clock::time_point::max());
    RunLoop::main().addSource(listening, kCommonRunLoopModes);
}

void IpcServer::closeConnection(std::uint64_t number)
{
    if (connections.erase(number) == 0)
        return;
    resumeAccepting();  // a descriptor is free now
    // Last: an observer may do anything, even destroy this server.
    NotificationCenter::defaultCenter().post(std::string(kIpcConnectionDidDieNotification), this, number);
}

}  // namespace platform
