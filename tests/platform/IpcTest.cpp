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
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <deque>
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

// Counts the server's connection notifications.
struct ConnectionEvents {
    explicit ConnectionEvents(const platform::IpcServer* server)
    {
        auto& center = platform::NotificationCenter::defaultCenter();
        initialized = center.addObserver(std::string(platform::kIpcConnectionDidInitializeNotification), server,
                                         [this](const auto&) { ++opened; });
        died = center.addObserver(std::string(platform::kIpcConnectionDidDieNotification), server,
                                  [this](const auto&) { ++closed; });
    }
    int opened = 0;
    int closed = 0;
    platform::ObserverToken initialized, died;
};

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

TEST_F(IpcServerTest, SocketLivesInAPrivateDirectoryAndGoesWithTheServer)
{
    std::string path;
    {
        FakePages queue;
        const auto server = platform::IpcServer::registerName(name, queue.interface());
        ASSERT_TRUE(server);
        path = server->socketPath();
        EXPECT_EQ(path.rfind(runtime.path() + "/ondrel/", 0), 0u) << path;
        struct stat info;
        ASSERT_EQ(stat((runtime.path() + "/ondrel").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));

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

}  // namespace
