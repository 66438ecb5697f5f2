// A 100 MB page read from the bridge server in 64 KiB blocks, as the bridge
// reads pages, timed beside socat moving the same bytes through a Unix socket.
//
// Ours: the application's bridge server queues the page and serves
// readImageData: on this program's main run loop; a client on another thread
// reads until the first short block and pops the page. The peer is
// two socat processes, one listening and writing to /dev/null, one sending
// the file from the page cache; a baseline run with an empty file measures
// their start-up. Printed as MB/s and as a ratio of times.

#include "app/AppController.hpp"
#include "app/services/ServerController.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ipc/Client.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A grey page of 10,000 × 10,000 samples.
constexpr int kPageSide = 10'000;
constexpr std::size_t kPageBytes = std::size_t(kPageSide) * kPageSide;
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

std::unique_ptr<Image> pageImage(const std::string& samples)
{
    auto image = std::make_unique<Image>();
    image->bps = 8;
    image->spp = 1;
    image->resize(kPageSide, kPageSide);
    std::copy(samples.begin(), samples.end(), image->getRawData());
    return image;
}

// One whole page read by a client thread while the main loop serves it.
void readPage(benchmark::State& state, ServerController& server, const std::string& samples)
{
    for (auto _ : state) {
        state.PauseTiming();
        server.queuePage(pageImage(samples));
        state.ResumeTiming();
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
                client->call("popImage");
            }
            done = true;
            platform::RunLoop::main().wakeUp();
        });
        while (!done)
            platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, std::chrono::seconds(1), true);
        bridge.join();
        if (received != kPageBytes)
            state.SkipWithError("the page did not arrive whole");
    }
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

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const ScratchDir scratch;
    if (scratch.path().empty())
        return 1;
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    const std::string page = pageBytes();
    writeFile(scratch.file("page"), page);
    writeFile(scratch.file("empty"), "");

    MainInterface ui = buildMainInterface();
    AppController app(ui);
    ServerController server(app, kName);
    if (!server.isRegistered())
        return 1;

    timeMs("ours/readImageData: 64 KiB blocks", [&](benchmark::State& s) { readPage(s, server, page); });
    timeMs("peer/socat unix socket", [&](benchmark::State& s) {
        runCommand(s, socatPair(scratch.file("peer.sock"), scratch.file("page")));
    });
    timeMs("peer/socat unix socket (start-up, empty file)", [&](benchmark::State& s) {
        runCommand(s, socatPair(scratch.file("peer.sock"), scratch.file("empty")));
    });

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const auto ours = collector.ms.find("ours/readImageData: 64 KiB blocks");
    const auto peer = collector.ms.find("peer/socat unix socket");
    if (ours != collector.ms.end() && peer != collector.ms.end())
        std::printf("\n100 MB through a Unix socket: ours %.0f MB/s, socat %.0f MB/s\n", 100e3 / ours->second,
                    100e3 / peer->second);
    printRatio(collector, "readImageData: vs socat (time)", "ours/readImageData: 64 KiB blocks",
               "peer/socat unix socket", "peer/socat unix socket (start-up, empty file)");
    return 0;
}
