// A 100 MB page read from the bridge server in 64 KiB blocks, as the bridge
// reads pages, timed beside socat moving the same bytes through a Unix socket.
//
// Both sides are whole programs moving the page file from the page cache.
// Ours is this program started again with --transfer and the file: it reads
// the file into a page, the application's bridge server queues it and serves
// readImageData: on the main run loop, and a client on another thread reads
// until the first short block and pops the page. The peer is two socat
// processes under one shell, one listening and writing to /dev/null, one
// sending the file. Printed as MB/s and as a ratio.

#include "app/AppController.hpp"
#include "app/services/ServerController.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ipc/Client.hpp"

#include "support/PeerBench.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// The page file as a grey image; null when the file is not one whole page.
std::unique_ptr<Image> readPageImage(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string samples{std::istreambuf_iterator<char>(in), {}};
    if (samples.size() != kPageBytes)
        return nullptr;
    auto image = std::make_unique<Image>();
    image->bps = 8;
    image->spp = 1;
    image->resize(kPageSide, kPageSide);
    std::copy(samples.begin(), samples.end(), image->getRawData());
    return image;
}

// One whole page read by a client thread while the main loop serves it;
// true when it arrived whole.
bool readPage()
{
    std::atomic<bool> done{false};
    std::size_t received = 0;
    std::thread bridge = platform::startThread("bridge", [&] {
        if (auto client = platform::IpcClient::connect(kName)) {
            for (;;) {
                const auto reply =
                    client->call("readImageData:", {kBlockBytes}, platform::ipcDataReplyLimit(kBlockBytes));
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
    return received == kPageBytes;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// The --transfer side: the bridge server serves the page file and a client
// reads it back.
int transfer(const char* file)
{
    auto page = readPageImage(file);
    if (!page)
        return 1;
    MainInterface ui = buildMainInterface();
    AppController app(ui);
    // The bridge server the application would register at launch, under a
    // name of the bench's own; it queues pages without scanning.
    ServerController server(ServerController::Links{app.settings(), app.handlers(), app.model(), app.scanSource(),
                                                    [] { return nullptr; }, [] { return nullptr; }, [] {},
                                                    [](image_job&) {}},
                            kName);
    if (!server.isRegistered())
        return 1;
    server.queuePage(std::move(page));
    return readPage() ? 0 : 1;
}

int compare(const ScratchDir& scratch)
{
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    writeFile(scratch.file("page"), pageBytes());

    benchProgram("ours/readImageData: 64 KiB blocks",
                 transferSide(scratch.file("page")));
    benchProgram("peer/socat unix socket",
                 {"sh", "-c", socatUnixPair(scratch.file("peer.sock"), scratch.file("page"))});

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

}  // namespace

int main(int argc, char** argv)
{
    return runTransferComparison(argc, argv, transfer, compare);
}
