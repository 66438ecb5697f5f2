// The distributed-object link's server, judged by a python3 client written
// from the protocol note alone (tests/platform/ipc/ipc_client.py): calls
// while a modal alert runs, pages read in blocks, malformed requests, death
// notifications, the socket directory's checks, and peers of other users.

#include "platform/ipc/Client.hpp"
#include "platform/ipc/Server.hpp"
#include "platform/ipc/SocketDirectory.hpp"

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Dialogs.hpp"
#include "platform/ui/Responder.hpp"

#include "ChildProcess.hpp"
#include "FoundationTestSupport.hpp"
#include "MainLoop.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::ChildProcess;
using foundationtest::ScopedEnvironment;
using foundationtest::stderrLines;
using testsupport::TempDir;

namespace {

constexpr uid_t kNobody = 65534;

std::string clientScript()
{
    return testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/platform/ipc/ipc_client.py";
}

// The python client as this user.
std::vector<std::string> python(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"/usr/bin/python3", clientScript()});
    return arguments;
}

// The python client as user nobody. Its script travels on the command line:
// nobody may not be able to read our source tree.
std::vector<std::string> pythonAsNobody(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                         "-u", "XDG_RUNTIME_DIR", "/usr/bin/python3", "-c",
                                         testsupport::readFile(clientScript())});
    return arguments;
}

// A frame as hex, for the client's raw: action.
std::string hexFrame(const std::string& payload, std::uint64_t announced)
{
    std::string bytes;
    platform::appendIpcFrameHeader(bytes, announced);
    bytes += payload;
    std::string hex;
    for (const unsigned char c : bytes) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string hexFrame(const std::string& payload)
{
    return hexFrame(payload, payload.size());
}

// A page queue served the way the bridge reads it.
struct FakePages {
    struct Page {
        std::string bytes;
        platform::IpcDictionary properties;
    };
    std::deque<Page> pages;
    std::size_t dataRead = 0;
    std::vector<std::pair<bool, bool>> starts;

    platform::IpcInterface interface()
    {
        using platform::IpcArgument;
        using platform::IpcArgumentType;
        using platform::IpcValue;
        platform::IpcInterface methods;
        methods.add("startScanWithUI:andProgress:", {IpcArgumentType::Boolean, IpcArgumentType::Boolean},
                    [this](const std::vector<IpcArgument>& a) {
                        starts.emplace_back(std::get<bool>(a[0]), std::get<bool>(a[1]));
                        return IpcValue();
                    });
        methods.add("isScanning", {}, [](const auto&) { return IpcValue(false); });
        methods.add("availableImages", {}, [this](const auto&) { return IpcValue(std::uint32_t(pages.size())); });
        methods.add("getImageProperties", {}, [this](const auto&) {
            return pages.empty() ? IpcValue() : IpcValue(pages.front().properties);
        });
        methods.add("readImageData:", {IpcArgumentType::Count}, [this](const std::vector<IpcArgument>& a) {
            if (pages.empty())
                return IpcValue();
            const std::string block = pages.front().bytes.substr(dataRead, std::get<std::uint32_t>(a[0]));
            dataRead += block.size();
            return IpcValue(block);
        });
        methods.add("popImage", {}, [this](const auto&) {
            if (!pages.empty())
                pages.pop_front();
            dataRead = 0;
            return IpcValue();
        });
        return methods;
    }
};

std::string pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed) >> 3);
    return bytes;
}

// Counts the server's connection notifications, and names the dead.
struct ConnectionEvents {
    explicit ConnectionEvents(const platform::IpcServer* server)
    {
        auto& center = platform::NotificationCenter::defaultCenter();
        initialized = center.addObserver(std::string(platform::kIpcConnectionDidInitializeNotification), server,
                                         [this](const auto&) { ++opened; });
        died = center.addObserver(std::string(platform::kIpcConnectionDidDieNotification), server,
                                  [this](const platform::Notification& n) {
                                      ++closed;
                                      dead.push_back(std::any_cast<std::uint64_t>(n.userInfo));
                                  });
    }
    int opened = 0;
    int closed = 0;
    std::vector<std::uint64_t> dead;  // connection numbers, in the order they died
    platform::ObserverToken initialized, died;
};

// A peer of our own on the server's socket, non-blocking once connected.
int connectTo(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "cannot connect to " << path << ": " << std::strerror(errno);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void sendBytes(int fd, const std::string& bytes)
{
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

std::string requestFrame(const std::string& payload)
{
    std::string frame;
    platform::appendIpcFrameHeader(frame, payload.size());
    return frame + payload;
}

// Runs the main loop until `done` answers true (asked once each turn) or the
// time is up; answers whether it did.
bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return testsupport::serveMainUntil(done, platform::kDefaultRunLoopMode, limit);
}

// Whether the server has closed its end: whatever it sent before is read
// past, up to the end of the stream.
bool closedByServer(int fd)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
        if (got < 0)
            return false;
    }
}

// The peer's reply, once the main loop has served its request.
std::string replyTo(int fd, const std::string& payload)
{
    sendBytes(fd, requestFrame(payload));
    std::string reply;
    serveUntil([&] {
        char buffer[256];
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            reply.append(buffer, std::size_t(got));
        return got == 0 || (reply.size() >= platform::kIpcFrameHeaderBytes &&
                            reply.size() == platform::kIpcFrameHeaderBytes + platform::ipcFrameLength(reply.data()));
    });
    return reply.size() > platform::kIpcFrameHeaderBytes ? reply.substr(platform::kIpcFrameHeaderBytes) : "";
}

class IpcServerTest : public testing::Test
{
protected:
    TempDir runtime;
    ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime.path().c_str()}};
    const std::string name = "/opt/Ondrel Test/Ondrel.app";
};

TEST_F(IpcServerTest, ServesThePythonClientWhileAModalAlertRuns)
{
    FakePages queue;
    queue.pages.push_back({pattern(10000, 1), {{"width", 100}, {"height", 100}, {"depth", 8}, {"samples", 1},
                                               {"xresolution", 300}, {"yresolution", 0}}});
    queue.pages.push_back({pattern(8192, 2), {{"width", 4096}, {"height", 2}, {"depth", 1}, {"samples", 8},
                                              {"xresolution", -1}, {"yresolution", 1LL << 40}}});
    const auto server = platform::IpcServer::registerName(name, queue.interface());
    ASSERT_TRUE(server);
    ConnectionEvents events(server.get());

    const TempDir out;
    ChildProcess client(python({name, "call:startScanWithUI:andProgress:/b1/b0", "call:isScanning",
                                "call:availableImages", "call:getImageProperties",
                                "read-page:" + out.file("page1") + ":4096", "call:getImageProperties",
                                "read-page:" + out.file("page2") + ":4096", "call:availableImages",
                                "call:getImageProperties", "call:readImageData:/c4096", "call:popImage"}));

    // The calls must flow while the main loop runs only a modal panel's mode.
    platform::Responder responder([](const std::string& what) { ADD_FAILURE() << what; });
    responder.expect({.title = "Waiting for the bridge", .when = [&] { return client.outputEnded(); }});
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText("Waiting for the bridge");
    alert->runModal();

    ASSERT_EQ(client.finish(), 0) << client.output();
    EXPECT_EQ(client.lines(),
              (std::vector<std::string>{
                  "null", "false", "2",
                  R"({"depth": 8, "height": 100, "samples": 1, "width": 100, "xresolution": 300, "yresolution": 0})",
                  "blocks 3",
                  R"({"depth": 1, "height": 2, "samples": 8, "width": 4096, "xresolution": -1, )"
                  R"("yresolution": 1099511627776})",
                  "blocks 3",  // 4096, 4096, then the empty block that ends the page
                  "0", "null", "null", "null"}));
    EXPECT_EQ(testsupport::readFile(out.file("page1")), pattern(10000, 1));
    EXPECT_EQ(testsupport::readFile(out.file("page2")), pattern(8192, 2));
    EXPECT_EQ(queue.starts, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(events.opened, 1);
    EXPECT_EQ(events.closed, 1);  // the client's exit is its death
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(IpcServerTest, MalformedRequestsCloseTheirConnectionOnly)
{
    struct Bad {
        const char* why;
        std::string hex;
    };
    const std::string overLong(4097, 'x');
    const Bad cases[] = {
        {"empty payload", hexFrame("")},
        {"no NUL after the name", hexFrame("isScanning")},
        {"unknown method", hexFrame(std::string("launchMissiles", 15))},
        {"method named without its colon", hexFrame(std::string("readImageData\0\0\x10\0\0", 18))},
        {"boolean other than 0 or 1", hexFrame(std::string("startScanWithUI:andProgress:\0\x02\x00", 31))},
        {"count one byte short", hexFrame(std::string("readImageData:\0\0\x10\0", 18))},
        {"bytes after the arguments", hexFrame(std::string("isScanning\0\0", 12))},
        {"request over 4 KiB, announced only", hexFrame("", 4097)},
        {"request over 4 KiB", hexFrame(overLong)},
        {"length beyond 2^63", hexFrame("", ~std::uint64_t(0))},
    };
    FakePages queue;
    const auto server = platform::IpcServer::registerName(name, queue.interface());
    ASSERT_TRUE(server);
    ConnectionEvents events(server.get());

    std::vector<std::string> actions{name};
    for (const auto& c : cases) {
        actions.push_back("raw:" + c.hex);
        actions.push_back("expect-closed");
        actions.push_back("connect");
    }
    actions.push_back("call:isScanning");  // the server itself is unharmed
    ChildProcess client(python(actions));
    ASSERT_EQ(client.finish(), 0) << client.output();

    const auto lines = client.lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1) << client.output();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], "closed") << cases[i].why;
    EXPECT_EQ(lines.back(), "false");
    EXPECT_EQ(events.closed, int(std::size(cases)) + 1);
    EXPECT_EQ(queue.starts.size(), 0u);
}

// A peer that stops in the middle of a frame, either way, holds its
// connection no longer than the frame deadline; one that keeps its
// connection between calls, as the bridge does, keeps it.
TEST_F(IpcServerTest, FramesThatStallEndTheirConnectionsIdleOnesStay)
{
    using namespace std::chrono_literals;
    FakePages queue;
    queue.pages.push_back({pattern(8 << 20, 3), {}});  // far more than a socket buffer
    const auto server = platform::IpcServer::registerName(name, queue.interface(), {300ms, 32});
    ASSERT_TRUE(server);
    ConnectionEvents events(server.get());
    const std::string path = server->socketPath();

    const int idle = connectTo(path);
    const int halfHeader = connectTo(path);
    sendBytes(halfHeader, requestFrame(std::string("isScanning", 11)).substr(0, 3));
    const int halfPayload = connectTo(path);
    sendBytes(halfPayload, requestFrame(std::string("isScanning", 11)).substr(0, 8 + 5));
    const int unread = connectTo(path);
    sendBytes(unread, requestFrame(std::string("readImageData:\0\0\0\x80\0", 19)));  // 8 MiB, never read
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(serveUntil([&] { return events.closed == 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    for (const int fd : {halfHeader, halfPayload, unread})
        EXPECT_TRUE(closedByServer(fd));

    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 500ms, false);
    EXPECT_FALSE(closedByServer(idle));
    EXPECT_EQ(server->connectionCount(), 1u);
    EXPECT_EQ(replyTo(idle, std::string("isScanning", 11)), std::string("\x01\x00", 2));
    for (const int fd : {idle, halfHeader, halfPayload, unread})
        close(fd);
}

// One peer more than the server takes closes the connection idle the
// longest; when none is idle, the newcomer is refused.
TEST_F(IpcServerTest, ConnectionsAreCappedTheLongestIdleClosedFirst)
{
    using namespace std::chrono_literals;
    FakePages queue;
    const auto server = platform::IpcServer::registerName(name, queue.interface(), {10s, 3});
    ASSERT_TRUE(server);
    ConnectionEvents events(server.get());
    const std::string path = server->socketPath();
    std::vector<int> peers;
    auto open = [&] {
        peers.push_back(connectTo(path));
        const int opened = events.opened;
        serveUntil([&] { return events.opened > opened || closedByServer(peers.back()); }, 2s);
        return peers.back();
    };
    const std::string halfFrame = requestFrame(std::string("isScanning", 11)).substr(0, 3);

    const int a = open(), b = open(), c = open();  // connections 1, 2, 3
    EXPECT_EQ(replyTo(a, std::string("isScanning", 11)), std::string("\x01\x00", 2));  // b is idle longest now
    sendBytes(c, halfFrame);  // c is under way
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 50ms, false);
    const int d = open();
    EXPECT_EQ(events.dead, std::vector<std::uint64_t>{2});
    EXPECT_TRUE(closedByServer(b));
    const int e = open();
    EXPECT_EQ(events.dead, (std::vector<std::uint64_t>{2, 1}));
    EXPECT_TRUE(closedByServer(a));
    EXPECT_EQ(server->connectionCount(), 3u);

    sendBytes(d, halfFrame);
    sendBytes(e, halfFrame);
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 50ms, false);
    const int refused = open();
    EXPECT_TRUE(closedByServer(refused));
    EXPECT_EQ(events.opened, 5);
    EXPECT_EQ(events.dead, (std::vector<std::uint64_t>{2, 1}));
    for (const int fd : {c, d, e})
        EXPECT_FALSE(closedByServer(fd));
    for (const int fd : peers)
        close(fd);
}

// Out of descriptors, the server rests instead of spinning on its listener,
// and serves again as soon as one of its connections closes. It runs under
// a limit of 64 descriptors, without a cap of its own on connections.
TEST_F(IpcServerTest, OutOfDescriptorsTheServerRestsAndServesAgainWhenOneCloses)
{
    using namespace std::chrono_literals;
    ChildProcess server({"prlimit", "--nofile=64:64", "--", testsupport::fromEnvironment("ONDREL_IPCSERVE"),
                         "--max-connections", "1000", name});
    ASSERT_TRUE(server.waitForOutput("\n")) << server.output();
    ASSERT_EQ(server.output().rfind("registered ", 0), 0u) << server.output();
    const std::string path = server.output().substr(11, server.output().size() - 12);

    // A hundred peers, each asking once: those the server took are answered,
    // the rest wait in its queue or found no room there (their connect gives
    // up after a while); only the answered stay.
    const std::string isScanning = requestFrame(std::string("isScanning", 11));
    std::vector<int> answered, waiting;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    for (int i = 0; i < 100; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval patience{0, 50000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            continue;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        sendBytes(fd, isScanning);
        waiting.push_back(fd);
    }
    char reply[64];
    serveUntil([&] {
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (recv(*it, reply, sizeof reply, MSG_DONTWAIT) == 10) {
                answered.push_back(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        return false;
    }, 1s);
    ASSERT_GT(answered.size(), 30u);
    ASSERT_LT(answered.size(), 64u);
    for (const int fd : waiting)
        close(fd);

    // Resting costs nothing: the server's CPU time over three seconds.
    auto cpuSeconds = [&] {
        std::ifstream stat("/proc/" + std::to_string(server.processId()) + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stol(field);  // user and system time
        return double(ticks) / double(sysconf(_SC_CLK_TCK));
    };
    const double before = cpuSeconds();
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 3s, false);
    EXPECT_LT(cpuSeconds() - before, 0.1);

    // Once a peer leaves, a newcomer is served: the server works through the
    // peers that gave up in its queue meanwhile, then takes the newcomer
    // (whose connect waits while the queue is full).
    close(answered.back());
    answered.pop_back();
    const auto left = std::chrono::steady_clock::now();
    const int newcomer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval patience{5, 0};
    setsockopt(newcomer, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ASSERT_EQ(connect(newcomer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno) << server.output();
    sendBytes(newcomer, isScanning);
    EXPECT_TRUE(serveUntil([&] { return recv(newcomer, reply, sizeof reply, MSG_DONTWAIT) == 10; }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - left, 1s);
    close(newcomer);
    for (const int fd : answered)
        close(fd);
    server.closeInput();
    EXPECT_EQ(server.finish(), 0);
}

TEST_F(IpcServerTest, SocketLivesInAPrivateDirectoryAndGoesWithTheServer)
{
    std::string path;
    {
        FakePages queue;
        const mode_t umaskBefore = umask(0);  // the socket is 0600 whatever the umask
        const auto server = platform::IpcServer::registerName(name, queue.interface());
        umask(umaskBefore);
        ASSERT_TRUE(server);
        path = server->socketPath();
        EXPECT_EQ(path.rfind(runtime.path() + "/ondrel/", 0), 0u) << path;
        struct stat info;
        ASSERT_EQ(stat((runtime.path() + "/ondrel").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);

        // One live server per name; the client names the same file.
        std::vector<std::string> errors = stderrLines([&] {
            EXPECT_FALSE(platform::IpcServer::registerName(name, queue.interface()));
        });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("ondrel: ipc: cannot register \"" + name + "\": another server is registered"),
                  std::string::npos) << errors[0];
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket file outlived its server";

    // A socket left by a server that died does not keep the name.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    FakePages queue;
    EXPECT_TRUE(platform::IpcServer::registerName(name, queue.interface()));
}

TEST_F(IpcServerTest, UntrustedDirectoriesAreRefused)
{
    struct Case {
        const char* why;
        std::function<void(const std::string& directory)> make;
        const char* message;
    };
    const Case cases[] = {
        {"group and others may enter", [](const std::string& d) { mkdir(d.c_str(), 0755); }, "has mode 0755, not 0700"},
        {"sticky bit", [](const std::string& d) { mkdir(d.c_str(), 0700), chmod(d.c_str(), 01700); },
         "has mode 1700, not 0700"},
        {"another user's",
         [](const std::string& d) { mkdir(d.c_str(), 0700), chown(d.c_str(), kNobody, kNobody); },
         "belongs to another user (uid 65534)"},
        {"a symbolic link to a private directory",
         [](const std::string& d) { mkdir((d + ".real").c_str(), 0700), symlink((d + ".real").c_str(), d.c_str()); },
         "is not a directory"},
        {"a file", [](const std::string& d) { testsupport::writeFile(d, ""); }, "is not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const TempDir base;
        const ScopedEnvironment runtimeDir{{"XDG_RUNTIME_DIR", base.path().c_str()}};
        c.make(base.path() + "/ondrel");
        FakePages queue;
        const auto errors = stderrLines([&] { EXPECT_FALSE(platform::IpcServer::registerName(name, queue.interface())); });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
        std::string why;
        EXPECT_FALSE(platform::IpcClient::connect(name, &why));
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
}

TEST_F(IpcServerTest, WithoutARuntimeDirectoryTheFolderIsNamedByUid)
{
    const ScopedEnvironment noRuntime{{"XDG_RUNTIME_DIR", nullptr}};
    FakePages queue;
    const auto server = platform::IpcServer::registerName(name + " (uid)", queue.interface());
    ASSERT_TRUE(server);
    const std::string directory = "/tmp/ondrel-" + std::to_string(geteuid());
    EXPECT_EQ(server->socketPath().rfind(directory + "/", 0), 0u) << server->socketPath();
    struct stat info;
    ASSERT_EQ(lstat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
}

// Another user cannot even reach our socket: the directory is ours, 0700.
TEST_F(IpcServerTest, AnotherUsersClientCannotReachTheSocket)
{
    FakePages queue;
    const auto server = platform::IpcServer::registerName(name, queue.interface());
    ASSERT_TRUE(server);
    ConnectionEvents events(server.get());
    ChildProcess client(pythonAsNobody({"--socket", server->socketPath(), name, "call:isScanning"}));
    EXPECT_EQ(client.finish(), 3);
    EXPECT_EQ(client.lines(), std::vector<std::string>{"refused EACCES"});
    EXPECT_EQ(events.opened, 0);
}

// A server of another user: our client (root, who passes any directory's
// permissions) connects, and the server closes the connection before serving
// anything; the server's own user is served.
TEST_F(IpcServerTest, TheServerClosesConnectionsOfOtherUsers)
{
    const std::string serverName = "/opt/Ondrel " + std::to_string(getpid()) + "/Ondrel.app";
    // The server runs as nobody; it may read and search anything (so it can
    // run from a build tree that nobody may not enter), but it is nobody.
    ChildProcess server({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_read_search",
                         "--ambient-caps=+dac_read_search", "env", "-u", "XDG_RUNTIME_DIR",
                         testsupport::fromEnvironment("ONDREL_IPCSERVE"), serverName});
    ASSERT_TRUE(server.waitForOutput("\n")) << server.output();
    ASSERT_EQ(server.output().rfind("registered /tmp/ondrel-65534/", 0), 0u) << server.output();
    const std::string socketPath = server.output().substr(11, server.output().size() - 12);
    struct stat info;
    ASSERT_EQ(lstat("/tmp/ondrel-65534", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, kNobody);

    ChildProcess intruder(python({"--socket", socketPath, serverName,
                                  "raw:" + hexFrame(std::string("isScanning", 11)), "expect-closed"}));
    EXPECT_EQ(intruder.finish(), 0);
    EXPECT_EQ(intruder.lines(), std::vector<std::string>{"closed"});

    // The same request from the server's own user is served; that client
    // finds the socket by the name alone.
    ChildProcess owner(pythonAsNobody({serverName, "call:isScanning"}));
    EXPECT_EQ(owner.finish(), 0);
    EXPECT_EQ(owner.lines(), std::vector<std::string>{"true"});

    server.closeInput();
    EXPECT_EQ(server.finish(), 0);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{"registered " + socketPath, "served isScanning"}));
}

// A socket in our own directory that another user serves (root can put one
// there): our client refuses it once connected, before sending anything.
TEST_F(IpcServerTest, TheClientRefusesAServerOfAnotherUser)
{
    const std::string serverName = "/opt/Ondrel " + std::to_string(getpid()) + "/Impostor.app";
    ChildProcess server({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_read_search",
                         "--ambient-caps=+dac_read_search", "env", "-u", "XDG_RUNTIME_DIR",
                         testsupport::fromEnvironment("ONDREL_IPCSERVE"), serverName});
    ASSERT_TRUE(server.waitForOutput("\n")) << server.output();
    ASSERT_EQ(server.output().rfind("registered /tmp/ondrel-65534/", 0), 0u) << server.output();
    const std::string theirs = server.output().substr(11, server.output().size() - 12);
    const std::string ours = platform::ipcSocketPath(serverName, true).path;
    ASSERT_EQ(link(theirs.c_str(), ours.c_str()), 0) << std::strerror(errno);

    std::string error;
    EXPECT_FALSE(platform::IpcClient::connect(serverName, &error));
    EXPECT_NE(error.find("served by another user (uid 65534)"), std::string::npos) << error;

    unlink(ours.c_str());
    server.closeInput();
    EXPECT_EQ(server.finish(), 0);
    EXPECT_EQ(server.lines(), std::vector<std::string>{"registered " + theirs});
}

}  // namespace
