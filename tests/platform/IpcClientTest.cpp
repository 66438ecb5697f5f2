// The distributed-object link's client: calls from another thread while the
// main loop serves, replies larger than a socket buffer, replies the protocol
// does not allow, and time-outs.

#include "platform/ipc/Client.hpp"
#include "platform/ipc/Server.hpp"
#include "platform/ipc/SocketDirectory.hpp"

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Thread.hpp"

#include "FoundationTestSupport.hpp"
#include "MainLoop.hpp"
#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using foundationtest::ScopedEnvironment;
using testsupport::TempDir;

namespace {

using namespace std::chrono_literals;

// Drives IpcClient against three kinds of peer: a real IpcServer, a RawServer thread that sends
// prepared bytes, and a bare listener with a full queue. A call blocks its thread until the reply
// comes, so the peer has to run elsewhere: with the real server the client moves to its own thread
// while the test turns the main loop, otherwise the peer gets the thread. The fixture points
// XDG_RUNTIME_DIR at a temporary directory, and both sides find the socket there from the same
// name. Threads are joined before what they use goes away.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, while byte 256 is 1792 +
    // 1, stored as 1. A lost or repeated piece of a long reply therefore shows.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// Records a failure when time runs out but still returns, so the caller goes on to join its
// thread; destroying a joinable std::thread would end the whole process.
void serveUntil(const std::atomic<bool>& done)
{
    EXPECT_TRUE(testsupport::serveMainUntil([&] { return done.load(); }, platform::kDefaultRunLoopMode, 60s))
        << "the client thread did not finish in time";
}

class IpcClientTest : public testing::Test
{
protected:
    // Must be declared before environment, whose initializer reads its path; members are destroyed
    // in reverse, so the directory outlasts the variable's guard.
    TempDir runtime;
    ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime.path().c_str()}};
    const std::string name = "/usr/lib/ondrel/Ondrel.app";
};

TEST_F(IpcClientTest, CallsFromAnotherThreadAreServedOnTheMainLoop)
{
    using platform::IpcArgument;
    using platform::IpcArgumentType;
    using platform::IpcValue;
    platform::IpcInterface methods;
    std::atomic<bool> servedOnMain{true};
    methods.add("block:", {IpcArgumentType::Count}, [&](const std::vector<IpcArgument>& a) {
        // Once false it stays false, so a single call served on the wrong thread is enough to fail
        // the test.
        servedOnMain = servedOnMain && platform::isMainThread();
        return IpcValue(pattern(std::get<std::uint32_t>(a[0])));
    });
    methods.add("flag:count:", {IpcArgumentType::Boolean, IpcArgumentType::Count},
                [](const std::vector<IpcArgument>& a) {
                    // The count is widened before it is negated: 4000000000 gives -4000000000,
                    // where negating the unsigned 32-bit value would wrap to 294967296.
                    return IpcValue(platform::IpcDictionary{{"flag", std::get<bool>(a[0])},
                                                            {"count", -std::int64_t(std::get<std::uint32_t>(a[1]))}});
                });
    const auto server = platform::IpcServer::registerName(name, std::move(methods));
    ASSERT_TRUE(server);
    int deaths = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(platform::kIpcConnectionDidDieNotification), server.get(), [&](const auto&) { ++deaths; });

    // Bigger than a socket buffer, so the reply goes out over several writes.
    constexpr std::uint32_t kLarge = (3u << 20) + 5;
    std::atomic<bool> done{false};
    // Written by the bridge thread and read here only after join(), which makes the plain
    // variables free of races.
    std::optional<IpcValue> large, dictionary, unknown;
    // Starts true so that a client that never connected cannot pass the check for a closed
    // connection.
    bool connectedAfterUnknown = true;
    std::thread bridge = platform::startThread("bridge", [&] {
        auto client = platform::IpcClient::connect(name);
        if (client) {
            // The default limit is too small for a block of 3 MiB; the limit has to follow from
            // the size asked for.
            large = client->call("block:", {kLarge}, platform::ipcDataReplyLimit(kLarge));
            dictionary = client->call("flag:count:", {true, 4000000000u});
            // Without its colon this is another name, and none registered here.
            unknown = client->call("block", {1u});
            connectedAfterUnknown = client->isConnected();
        }
        // Set outside the if, so a failed connect ends the serving at once instead of after 60
        // seconds.
        done = true;
    });
    // Has to come before join(): the calls are answered by this loop, and joining first would
    // leave both threads waiting for each other.
    serveUntil(done);
    bridge.join();

    ASSERT_TRUE(large);
    EXPECT_EQ(std::get<platform::IpcData>(*large), pattern(kLarge));
    EXPECT_TRUE(servedOnMain);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(std::get<platform::IpcDictionary>(*dictionary),
              (platform::IpcDictionary{{"flag", 1}, {"count", -4000000000LL}}));
    EXPECT_FALSE(unknown);  // the server ends the connection of an unknown method
    EXPECT_FALSE(connectedAfterUnknown);
    // One turn without waiting lets the server handle what is still pending, so the count of
    // deaths is final.
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, 0s, false);
    EXPECT_EQ(deaths, 1);
}

// A stand-in server on a thread that answers each request with fixed bytes.
class RawServer
{
public:
    RawServer(const std::string& name, std::string reply) : reply(std::move(reply))
    {
        const auto path = platform::ipcSocketPath(name, true).path;
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Copies no terminator; the zeroed address supplies it, as long as the path is shorter
        // than sun_path.
        path.copy(address.sun_path, path.size());
        // The destructor leaves the socket file behind, and a loop over cases reuses the name, so
        // bind() would fail on the second case without this.
        unlink(path.c_str());
        // Listening before the thread starts means a client may connect as soon as the constructor
        // returns; the queue holds it until accept().
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0)
            ADD_FAILURE() << "cannot listen at " << path;
        thread = platform::startThread("raw server", [this] { serve(); });
    }
    ~RawServer()
    {
        // serve() returns only after a peer has connected and then closed or sent more, so a test
        // declares its client after the server: it is destroyed first and this join can end.
        thread.join();
        close(listener);
    }

private:
    // Serves one connection and one request. The request is read in full, by the length in its
    // header, but its content is ignored; an empty reply sends nothing and leaves the client
    // waiting.
    void serve()
    {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        char header[8];
        if (recv(fd, header, sizeof header, MSG_WAITALL) == sizeof header) {
            std::string payload(platform::ipcFrameLength(header), '\0');
            recv(fd, payload.data(), payload.size(), MSG_WAITALL);
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        // Wait for the client to give up before closing, so a missing
        // reply is a time-out and not an end of file.
        char byte;
        recv(fd, &byte, 1, 0);
        close(fd);
    }

    const std::string reply;
    int listener = -1;
    std::thread thread;
};

std::string frame(const std::string& payload)
{
    std::string bytes;
    platform::appendIpcFrameHeader(bytes, payload.size());
    return bytes + payload;
}

TEST_F(IpcClientTest, RepliesTheProtocolDoesNotAllowFailTheCall)
{
    using namespace std::string_literals;
    struct Case {
        const char* why;
        std::string bytes;
        bool decodes;
        platform::IpcValue value;
    };
    // The s suffix keeps zero bytes inside a payload, where a plain literal would end at the
    // first. The count shows the byte order: 01 02 03 04 is 0x04030201, lowest byte first. The
    // reply cut short is a 12-byte frame reduced to 10, so two of its four announced payload bytes
    // never come.
    const Case cases[] = {
        {"a dictionary", frame("\x04\x01\x00\x01k\xff\xff\xff\xff\xff\xff\xff\xff"s), true,
         platform::IpcDictionary{{"k", -1}}},
        {"empty data", frame("\x03"s), true, platform::IpcData()},
        {"a count", frame("\x02\x01\x02\x03\x04"s), true, std::uint32_t(0x04030201)},
        {"no type byte", frame(""), false, {}},
        {"unknown type", frame("\x05"s), false, {}},
        {"boolean 2", frame("\x01\x02"s), false, {}},
        {"nil with a value", frame("\x00\x00"s), false, {}},
        {"count of 3 bytes", frame("\x02\x01\x02\x03"s), false, {}},
        {"dictionary entry cut short", frame("\x04\x02\x00\x01k\x00\x00\x00\x00\x00\x00\x00\x00\x05"s), false, {}},
        {"reply cut short", frame("\x03xyz").substr(0, 10), false, {}},
        {"no reply at all", "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RawServer server(name, c.bytes);
        auto client = platform::IpcClient::connect(name, nullptr, 1s, 200ms);
        ASSERT_TRUE(client);
        const auto start = std::chrono::steady_clock::now();
        const auto reply = client->call("isScanning");
        // Far above the time-outs given to connect(), so a slow machine passes while a call that
        // hangs does not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        ASSERT_EQ(reply.has_value(), c.decodes);
        if (reply) {
            EXPECT_EQ(*reply, c.value);
        }
        // Only a reply that decodes leaves the connection usable; after any of the others the
        // client has given it up.
        EXPECT_EQ(client->isConnected(), c.decodes);
    }
}

// A header may announce anything: a reply longer than the call can take
// fails the call before its bytes are asked for, and a long reply that is
// allowed is read into memory only as fast as it comes.
TEST_F(IpcClientTest, RepliesAreBoundedByWhatTheMethodCanAnswer)
{
    using platform::IpcArgument;
    std::string announcing4GiB;
    // The header is written apart from the payload, so it can announce 4294967296 bytes while only
    // 101 follow.
    platform::appendIpcFrameHeader(announcing4GiB, std::uint64_t(1) << 32);
    announcing4GiB += "\x03" + std::string(100, 'x');
    const std::string largeData = frame("\x03" + std::string(100000, 'x'));
    // The first three replies exceed the limit passed with the call. The last does not: 4294967295
    // bytes of data and one type byte make exactly the announced length, so that call fails for
    // want of bytes instead.
    const struct {
        const char* why;
        std::string bytes;
        const char* method;
        std::vector<IpcArgument> arguments;
        std::uint64_t limit;
    } cases[] = {
        {"4 GiB announced for a block of 4096 bytes", announcing4GiB, "readImageData:", {4096u},
         platform::ipcDataReplyLimit(4096)},
        {"4 GiB announced for a count", announcing4GiB, "availableImages", {}, platform::kIpcDefaultReplyLimit},
        {"100 kB of data for a boolean", largeData, "isScanning", {}, platform::kIpcDefaultReplyLimit},
        {"4 GiB announced for the largest block, 101 bytes sent", announcing4GiB, "readImageData:", {0xFFFFFFFFu},
         platform::ipcDataReplyLimit(0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RawServer server(name, c.bytes);
        auto client = platform::IpcClient::connect(name, nullptr, 1s, 200ms);
        ASSERT_TRUE(client);
        // Started after connecting, so what the connection itself allocated does not count.
        testsupport::AllocationWatch allocations;
        EXPECT_FALSE(client->call(c.method, c.arguments, c.limit));
        if (testsupport::AllocationWatch::counts()) {
            // A buffer sized from the header would be 4 GiB; staying under 1 MiB shows that memory
            // follows the bytes received.
            EXPECT_LT(allocations.largest(), std::size_t(1) << 20);
        }
        EXPECT_FALSE(client->isConnected());
    }
    // Skips only after every case has run, so the refusals are checked in any build and just the
    // memory bound goes unmeasured.
    if (!testsupport::AllocationWatch::counts())
        GTEST_SKIP() << "the replies were refused, but what the client allocated is counted only under a sanitizer";
}

// A server whose queue of connections is full: connecting waits until it
// takes the next one, and the first call goes through.
TEST_F(IpcClientTest, AConnectToAFullQueueWaitsForTheServer)
{
    const std::string path = platform::ipcSocketPath(name, true).path;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);  // room for one waiting connection
    const int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The server takes the filler after a while, then serves the next peer.
    std::thread server = platform::startThread("slow server", [listener] {
        std::this_thread::sleep_for(300ms);
        // Waits at most 5 seconds for a peer and gives -1 if none comes, so the thread ends, and
        // can be joined, even when the client fails.
        auto next = [listener] {
            pollfd ready{listener, POLLIN, 0};
            return poll(&ready, 1, 5000) == 1 ? accept(listener, nullptr, nullptr) : -1;
        };
        // Dropping the filler makes room in the queue, which lets the waiting client through.
        close(next());
        const int fd = next();
        // The 8-byte header, then the ten letters of isScanning and a NUL; the method has no
        // arguments.
        char request[8 + 11];
        if (fd >= 0 && recv(fd, request, sizeof request, MSG_WAITALL) == sizeof request) {
            const std::string reply = frame(std::string("\x01\x01", 2));
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            // Waits for the client to hang up before closing, so the client is not cut off while
            // still reading.
            pollfd closed{fd, POLLIN, 0};
            poll(&closed, 1, 5000);
        }
        if (fd >= 0)
            close(fd);
    });
    std::string why;
    auto client = platform::IpcClient::connect(name, &why, 5s, 5s);
    // Not an ASSERT: returning here would skip the join below.
    EXPECT_TRUE(client) << why;
    if (client) {
        EXPECT_EQ(client->call("isScanning"), std::optional<platform::IpcValue>(true));
        // Closing the client ends the server's last poll(); otherwise the join would wait out its
        // 5 seconds.
        client.reset();
    }
    server.join();
    close(filler);
    close(listener);
}

// Nothing has registered the name in this fresh directory, so connecting fails at the missing
// socket file and the system's own message must reach the caller.
TEST_F(IpcClientTest, NoServerNoClient)
{
    std::string why;
    EXPECT_FALSE(platform::IpcClient::connect(name, &why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

}  // namespace
