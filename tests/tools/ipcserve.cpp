// ipcserve NAME: registers NAME on the distributed-object link and serves one
// method, "isScanning" (answers true), printing "served isScanning" for each
// call. Prints "registered PATH" once it serves; ends when its standard input
// closes. The ipc tests run it as another user than their client.

#include "platform/foundation/RunLoop.hpp"
#include "platform/ipc/Server.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ipcserve NAME\n");
        return 2;
    }
    platform::IpcInterface interface;
    interface.add("isScanning", {}, [](const std::vector<platform::IpcArgument>&) {
        std::printf("served isScanning\n");
        std::fflush(stdout);
        return platform::IpcValue(true);
    });
    const auto server = platform::IpcServer::registerName(argv[1], std::move(interface));
    if (!server)
        return 1;
    std::printf("registered %s\n", server->socketPath().c_str());
    std::fflush(stdout);

    auto& loop = platform::RunLoop::main();
    const auto input = platform::FdSource::create(STDIN_FILENO, platform::FdSource::Readable, [&loop](auto&, short) {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) <= 0)
            loop.stop();
    });
    loop.addSource(input, platform::kCommonRunLoopModes);
    loop.run();
    input->invalidate();
    return 0;
}
