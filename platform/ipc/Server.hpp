// The server side of the distributed-object link: a registered name that
// answers synchronous calls from other processes of the same user, on the
// main run loop (wire format: PROTOCOL.md beside this file).
//
// The server serves an IpcInterface, a table of methods: each has the name
// the protocol spells, its argument list and a body that answers the reply.
// It listens on the name's socket (SocketDirectory.hpp) and watches the
// listening socket and every connection with fd sources of the main run loop
// in its common modes, so calls are served while a modal panel or alert runs
// and never on any other thread; there are no threads of its own.
//
// Peers: a connection from another user (the kernel's SO_PEERCRED) is closed
// as soon as it is accepted, before anything of it is read, and it counts
// for nothing: no notification. A request the interface does not know, or
// that the protocol does not allow, closes its connection.
//
// Hostile peers hold nothing for long (IpcServerLimits): a request frame must
// arrive whole, and a reply must be taken whole, within the frame deadline
// from its first byte, or the connection is closed. At most maxConnections
// are open at once; one more closes the connection that has been idle (no
// frame under way) the longest, or is refused when none is idle. When the
// process runs out of descriptors, the server stops accepting until one of
// its connections closes (or a second passes), rather than spin on a
// listener that stays readable.
//
// Notifications, on the default NotificationCenter with the server as sender
// and the connection's number (std::uint64_t, from 1) as userInfo:
// kIpcConnectionDidInitializeNotification when a same-user peer is accepted,
// kIpcConnectionDidDieNotification when its connection ends for any reason
// (the peer closed it or died, or it broke the protocol). Destroying the
// server posts neither.
//
// Ownership and threads: make, use and destroy the server on the main
// thread. Method bodies run on the main thread, one at a time per
// connection; a body may run the loop (a modal panel) and other connections
// are served meanwhile. A body's exception is reported on stderr and closes
// that connection. The server's socket file is removed when it is destroyed.
// Failure: register() reports on stderr why a name could not be registered
// (refused directory, another live server under the name, bind failed) and
// answers null.

#ifndef ONDREL_PLATFORM_IPC_SERVER_HPP
#define ONDREL_PLATFORM_IPC_SERVER_HPP

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/ipc/Wire.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

inline constexpr std::string_view kIpcConnectionDidInitializeNotification = "IpcConnectionDidInitialize";
inline constexpr std::string_view kIpcConnectionDidDieNotification = "IpcConnectionDidDie";

// The methods a server answers.
class IpcInterface
{
public:
    using Body = std::function<IpcValue(const std::vector<IpcArgument>& arguments)>;

    // Adds (or replaces) `name`, called with `arguments` of those types in
    // that order. A method without result answers IpcValue() (nil).
    void add(std::string name, std::vector<IpcArgumentType> arguments, Body body);

    struct Method {
        std::vector<IpcArgumentType> arguments;
        Body body;
    };
    // The method called `name`, or null.
    const Method* find(std::string_view name) const;

private:
    std::map<std::string, Method, std::less<>> methods;
};

// What one peer may hold of a server (see above).
struct IpcServerLimits {
    std::chrono::milliseconds frameDeadline{10000};
    std::size_t maxConnections = 32;
};

class IpcServer
{
public:
    // Registers `registrationName` and starts serving `interface`; null, with
    // a line on stderr, when the name cannot be registered. The socket file
    // is made with mode 0600, whatever the umask.
    static std::unique_ptr<IpcServer> registerName(const std::string& registrationName, IpcInterface interface,
                                                   IpcServerLimits limits = {});

    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    const std::string& socketPath() const { return path; }
    // Connections of same-user peers now open.
    std::size_t connectionCount() const { return connections.size(); }

private:
    class Connection;

    IpcServer(std::string path, int listener, dev_t device, ino_t inode, IpcInterface interface,
              IpcServerLimits limits);
    void acceptPeers();
    // Makes room for one more connection; false when every one is busy.
    // Answers the number of the connection closed for it, 0 for none.
    bool makeRoom(std::uint64_t& closed);
    void pauseAccepting();
    void resumeAccepting();
    void closeConnection(std::uint64_t number);

    const std::string path;
    const int listener;
    const dev_t device;  // the socket file we made, so we remove only that
    const ino_t inode;
    const IpcInterface interface;
    const IpcServerLimits limits;
    std::shared_ptr<FdSource> listening;
    bool accepting = true;                  // the listener is watched
    std::shared_ptr<Timer> retryAccepting;  // due while out of descriptors
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::uint64_t lastNumber = 0;
};

}  // namespace platform

#endif
