// ipcserve [--frame-deadline MS] [--max-connections N] NAME: registers NAME
// on the distributed-object link with those limits and serves one method,
// "isScanning" (answers true), printing "served isScanning" for each call.
// Prints "registered PATH" once it serves; ends when its standard input
// closes. The ipc tests run it as another user than their client, and under
// a low descriptor limit.

#include "platform/foundation/RunLoop.hpp"
#include "platform/ipc/Server.hpp"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    platform::IpcServerLimits limits;
    const option options[] = {{"frame-deadline", required_argument, nullptr, 'd'},
                              {"max-connections", required_argument, nullptr, 'm'},
                              {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        if (c == 'd')
            limits.frameDeadline = std::chrono::milliseconds(std::atol(optarg));
        else if (c == 'm')
            limits.maxConnections = std::size_t(std::atol(optarg));
        else
            return 2;
    }
    if (optind != argc - 1 || limits.maxConnections < 1) {
        std::fprintf(stderr, "usage: ipcserve [--frame-deadline MS] [--max-connections N] NAME\n");
        return 2;
    }
    platform::IpcInterface interface;
    interface.add("isScanning", {}, [](const std::vector<platform::IpcArgument>&) {
        std::printf("served isScanning\n");
        std::fflush(stdout);
        return platform::IpcValue(true);
    });
    const auto server = platform::IpcServer::registerName(argv[optind], std::move(interface), limits);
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
