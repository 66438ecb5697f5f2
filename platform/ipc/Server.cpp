// The link's server: registration, the peer check, and per-connection
// reading, dispatch and replies on the main run loop.
//
// A connection reads one frame at a time, never more than the frame needs,
// so a request is cut off at the 8 + 4096 bytes the protocol allows. While a
// reply has not been written out in full, the connection stops reading: its
// readable source leaves the loop and a writable one takes its place, so a
// client that sends without reading cannot make the server buffer without
// bound.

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

void reportRegistration(const std::string& name, const std::string& why)
{
    std::fprintf(stderr, "ondrel: ipc: cannot register \"%s\": %s\n", name.c_str(), why.c_str());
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

private:
    // Each answers false when the connection must end.
    bool readRequests();
    bool writeReplies();
    bool serve(std::string_view payload);
    void watch(bool forWriting);

    IpcServer& server;
    const std::uint64_t number;
    const int fd;
    std::shared_ptr<FdSource> reading;
    std::shared_ptr<FdSource> writing;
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
    close(fd);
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
        if (got < 0)
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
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
        if (sent < 0)
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        written += std::size_t(sent);
    }
    output.clear();
    written = 0;
    watch(false);
    return true;
}

std::unique_ptr<IpcServer> IpcServer::registerName(const std::string& registrationName, IpcInterface interface)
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
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, kListenBacklog) != 0 || stat(path.c_str(), &info) != 0) {
        reportRegistration(registrationName, path + ": " + std::strerror(errno));
        if (listener >= 0)
            close(listener);
        return nullptr;
    }
    return std::unique_ptr<IpcServer>(new IpcServer(path, listener, info.st_dev, info.st_ino, std::move(interface)));
}

IpcServer::IpcServer(std::string path, int listener, dev_t device, ino_t inode, IpcInterface interface)
    : path(std::move(path)), listener(listener), device(device), inode(inode), interface(std::move(interface))
{
    require(isMainThread(), "an ipc server is made on the main thread");
    listening = FdSource::create(listener, FdSource::Readable, [this](FdSource&, short) { acceptPeers(); });
    RunLoop::main().addSource(listening, kCommonRunLoopModes);
}

IpcServer::~IpcServer()
{
    connections.clear();
    listening->invalidate();
    close(listener);
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode)
        unlink(path.c_str());
}

void IpcServer::acceptPeers()
{
    // One peer per call: the listener stays readable while more wait, and an
    // observer of the notification below may destroy this server.
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;  // the peer gave up before we got to it
    if (!sameUser(fd)) {
        close(fd);
        return;
    }
    const std::uint64_t number = ++lastNumber;
    connections.emplace(number, std::make_unique<Connection>(*this, number, fd));
    NotificationCenter::defaultCenter().post(std::string(kIpcConnectionDidInitializeNotification), this, number);
}

void IpcServer::closeConnection(std::uint64_t number)
{
    if (connections.erase(number) == 0)
        return;
    // Last: an observer may do anything, even destroy this server.
    NotificationCenter::defaultCenter().post(std::string(kIpcConnectionDidDieNotification), this, number);
}

}  // namespace platform
