// Fuzz harness: the link's client reading what a server answers. The first
// input byte picks the call (a value method or a block of data of a size
// from the next four bytes); the rest is what the server sends back before
// it shuts its end. A reply the client accepts must be exactly the frame
// the input began with, encoded again; a call that fails must leave the
// client disconnected. Anything else aborts.

#include "platform/ipc/Client.hpp"
#include "platform/ipc/SocketDirectory.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kName = "/fuzz/Ondrel.app";

// A listening socket at the name's path; the harness plays the server.
int listener()
{
    static const int fd = [] {
        char folder[] = "/tmp/fuzz-ipc-client-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        setenv("XDG_RUNTIME_DIR", folder, 1);
        const std::string path = platform::ipcSocketPath(kName, true).path;
        const int made = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        if (bind(made, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(made, 4) != 0)
            std::abort();
        return made;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const bool block = data[0] & 1;
    std::uint32_t count = 0;
    std::memcpy(&count, data + 1, 4);
    const std::string answer(reinterpret_cast<const char*>(data + 5), size - 5);

    const int serving = listener();
    auto client = platform::IpcClient::connect(kName, nullptr, std::chrono::milliseconds(1000),
                                               std::chrono::milliseconds(1000));
    const int server = accept4(serving, nullptr, nullptr, SOCK_CLOEXEC);
    if (!client || server < 0)
        std::abort();
    // The answer fits the socket's buffer: the server's side writes it all
    // before the client reads, then shuts its end.
    if (send(server, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size()))
        std::abort();
    shutdown(server, SHUT_WR);

    const auto reply = block ? client->call("readImageData:", {count}, platform::ipcDataReplyLimit(count))
                             : client->call("getImageProperties");
    if (reply) {
        std::string again;
        platform::appendIpcReplyFrame(again, *reply);
        if (answer.compare(0, again.size(), again) != 0) {
            std::cerr << "the client accepted a reply other than the one sent" << std::endl;
            std::abort();
        }
        const std::uint64_t limit = block ? platform::ipcDataReplyLimit(count) : platform::kIpcDefaultReplyLimit;
        if (again.size() - platform::kIpcFrameHeaderBytes > limit) {
            std::cerr << "the client accepted a reply longer than its call takes" << std::endl;
            std::abort();
        }
    } else if (client->isConnected()) {
        std::cerr << "a failed call left the client connected" << std::endl;
        std::abort();
    }
    close(server);
    return 0;
}
