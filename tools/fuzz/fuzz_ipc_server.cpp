// Fuzz harness: the link's server reading what a peer sends. The input is
// written to a connection of the server's (a real socket, the server on
// this thread's main run loop), then the peer's end is shut; the loop runs
// until the server has closed the connection. Every reply the server wrote
// must be a whole frame that decodes; anything else aborts, and so does a
// connection still open long after its peer has gone.

#include "platform/foundation/RunLoop.hpp"
#include "platform/ipc/Server.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::IpcArgument;
using platform::IpcArgumentType;
using platform::IpcValue;

// The bridge's methods, answering fixed values of each kind.
platform::IpcInterface bridgeMethods()
{
    platform::IpcInterface methods;
    methods.add("startScanWithUI:andProgress:", {IpcArgumentType::Boolean, IpcArgumentType::Boolean},
                [](const auto&) { return IpcValue(); });
    methods.add("reActivate", {}, [](const auto&) { return IpcValue(); });
    methods.add("isScanning", {}, [](const auto&) { return IpcValue(true); });
    methods.add("wasCancelled", {}, [](const auto&) { return IpcValue(false); });
    methods.add("availableImages", {}, [](const auto&) { return IpcValue(std::uint32_t(2)); });
    methods.add("getImageProperties", {}, [](const auto&) {
        return IpcValue(platform::IpcDictionary{{"width", 100}, {"height", 2}, {"depth", 8}, {"samples", 1}});
    });
    methods.add("readImageData:", {IpcArgumentType::Count}, [](const std::vector<IpcArgument>& a) {
        return IpcValue(std::string(std::min<std::uint32_t>(std::get<std::uint32_t>(a[0]), 200), 'p'));
    });
    methods.add("popImage", {}, [](const auto&) { return IpcValue(); });
    return methods;
}

platform::IpcServer& server()
{
    static const std::unique_ptr<platform::IpcServer> instance = [] {
        char folder[] = "/tmp/fuzz-ipc-server-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        setenv("XDG_RUNTIME_DIR", folder, 1);
        auto made = platform::IpcServer::registerName("/fuzz/Ondrel.app", bridgeMethods(),
                                                      {std::chrono::milliseconds(200), 4});
        if (!made)
            std::abort();
        return made;
    }();
    return *instance;
}

// Every whole frame in `bytes` decodes as a reply, and nothing is left over.
void checkReplies(const std::string& bytes)
{
    std::size_t at = 0;
    while (bytes.size() - at >= platform::kIpcFrameHeaderBytes) {
        const std::uint64_t length = platform::ipcFrameLength(bytes.data() + at);
        at += platform::kIpcFrameHeaderBytes;
        if (length > bytes.size() - at || !platform::decodeIpcReply(std::string_view(bytes).substr(at, length))) {
            std::cerr << "the server wrote a reply that does not decode" << std::endl;
            std::abort();
        }
        at += length;
    }
    if (at != bytes.size()) {
        std::cerr << "the server wrote part of a frame" << std::endl;
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = server().socketPath();
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    std::string replies;
    std::size_t sent = 0;
    bool ended = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::cerr << "the server kept a connection whose peer had gone" << std::endl;
            std::abort();
        }
        if (sent < size) {
            const ssize_t put = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
            sent += put > 0 ? std::size_t(put) : 0;
            if (sent == size)
                shutdown(peer, SHUT_WR);
        } else if (size == 0) {
            shutdown(peer, SHUT_WR);
        }
        platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, std::chrono::milliseconds(10), true);
        char buffer[65536];
        for (ssize_t got; (got = recv(peer, buffer, sizeof buffer, 0)) != -1;) {
            if (got == 0) {
                ended = true;
                break;
            }
            replies.append(buffer, std::size_t(got));
        }
    }
    close(peer);
    // The server has noticed the end (its notification is posted) before the next input.
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, std::chrono::milliseconds(0), false);
    checkReplies(replies);
    return 0;
}
