// A 100 MB page read over the distributed-object link in 64 KiB blocks, as
// the bridge reads pages, timed beside socat moving the same bytes through a
// Unix socket.
//
// Both sides are whole programs moving the page file from the page cache.
// Ours is this program started again with --transfer and the file: it reads
// the file, serves readImageData: on its main run loop and reads the page
// through the link from a client on another thread until the first short
// block. The peer is two socat processes under one shell, one listening and
// writing to /dev/null, one sending the file. Printed as MB/s and as a ratio.

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ipc/Client.hpp"
#include "platform/ipc/Server.hpp"

#include "support/PeerBench.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t kPageBytes = 100'000'000;
constexpr std::uint32_t kBlockBytes = 64 << 10;
const std::string kName = "/opt/Ondrel/Ondrel.app (bench)";

std::string pageBytes()
{
    std::string page(kPageBytes, '\0');
    uint32_t seed = 1;
    for (char& c : page)
        c = char(nextNoise(seed) >> 24);
    return page;
}

// One whole page read by a client thread while the main loop serves it;
// true when it arrived whole.
bool readPage(std::size_t pageBytes)
{
    std::atomic<bool> done{false};
    std::size_t received = 0;
    std::thread bridge = platform::startThread("bridge", [&] {
        if (auto client = platform::IpcClient::connect(kName)) {
            for (;;) {
                const auto reply = client->call("readImageData:", {kBlockBytes});
                const auto* block = reply ? std::get_if<platform::IpcData>(&*reply) : nullptr;
                if (!block)
                    break;
                received += block->size();
                if (block->size() < kBlockBytes)
                    break;
            }
        }
        done = true;
        platform::RunLoop::main().wakeUp();
    });
    while (!done)
        platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, std::chrono::seconds(1), true);
    bridge.join();
    return received == pageBytes;
}

std::string socatPair(const std::string& socket, const std::string& file)
{
    std::string command = "socat -u UNIX-LISTEN:'";
    command += socket;
    command += "',unlink-early OPEN:/dev/null,wronly & while [ ! -S '";
    command += socket;
    command += "' ]; do sleep 0.001; done; socat -u OPEN:'";
    command += file;
    command += "' UNIX-CONNECT:'";
    command += socket;
    command += "'; wait";
    return command;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

// The --transfer side: serves the page file over the link and reads it back.
int transfer(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), {}};
    std::size_t dataRead = 0;
    platform::IpcInterface methods;
    methods.add("readImageData:", {platform::IpcArgumentType::Count}, [&](const std::vector<platform::IpcArgument>& a) {
        const std::size_t count = std::min<std::size_t>(std::get<std::uint32_t>(a[0]), page.size() - dataRead);
        platform::IpcValue block = page.substr(dataRead, count);
        dataRead += count;
        return block;
    });
    const auto server = platform::IpcServer::registerName(kName, std::move(methods));
    return server && readPage(page.size()) ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--transfer") == 0)
        return transfer(argv[2]);
    initBenchmarks(argc, argv);
    const ScratchDir scratch;
    if (scratch.path().empty())
        return 1;
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    writeFile(scratch.file("page"), pageBytes());

    benchProgram("ours/readImageData: 64 KiB blocks",
                 {std::filesystem::read_symlink("/proc/self/exe").string(), "--transfer", scratch.file("page")});
    benchProgram("peer/socat unix socket", {"sh", "-c", socatPair(scratch.file("peer.sock"), scratch.file("page"))});

    Collector collector;
    runBenchmarks(collector);

    const auto ours = collector.medians.find("ours/readImageData: 64 KiB blocks");
    const auto peer = collector.medians.find("peer/socat unix socket");
    if (ours != collector.medians.end() && peer != collector.medians.end())
        std::printf("\n100 MB through a Unix socket: ours %.0f MB/s, socat %.0f MB/s\n", 100e3 / ours->second.wallMs,
                    100e3 / peer->second.wallMs);
    printComparison(collector, "readImageData: vs socat", "ours/readImageData: 64 KiB blocks",
                    "peer/socat unix socket");
    return 0;
}
