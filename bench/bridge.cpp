// A 26 MB page acquired through the TWAIN bridge, timed beside socat moving
// the same bytes through a Unix socket.
//
// Ours is this program started again with --transfer: it starts bridgeserve
// (the tests' stand-in for the program's bridge server) with one grey page of
// 5,000 × 5,200 samples, loads the bridge through our manager as any TWAIN
// application does, enables it, waits for its ready message and takes the
// page in memory transfers of the size the bridge prefers. The bridge polls
// the program once a second, so our whole run holds up to a second of
// waiting that is no transfer: the program also reports the time from the
// ready message to the last chunk, printed beside the whole runs. The peer is
// two socat processes under one shell, one listening and writing to
// /dev/null, one sending the page's bytes.

#include "platform/ipc/SocketDirectory.hpp"
#include "scanners/twain/TWAINHandler.hpp"

#include "support/PeerBench.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = "gray8:5000x5200";
constexpr double kPageMB = 26.0;
constexpr auto kWaitLimit = std::chrono::seconds(30);

std::atomic<bool> ready{false};

TW_UINT16 callback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16 MSG, TW_MEMREF)
{
    if (MSG == MSG_XFERREADY)
        ready = true;
    return TWRC_SUCCESS;
}

// The program's bundle path as the bridge derives it from its link.
std::string bundlePath()
{
    return fs::weakly_canonical(fs::path(ONDREL_BRIDGE_DS) / "../../..").string();
}

template <class Done>
bool waitFor(Done done)
{
    const auto deadline = Clock::now() + kWaitLimit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One page from bridgeserve through the bridge; the seconds from the ready
// message to the last chunk are appended to `times`.
int transfer(const std::string& times)
{
    // bridgeserve ends when its standard input closes.
    int input[2];
    if (pipe(input) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    const std::string name = bundlePath();
    const char* argv[] = {ONDREL_BRIDGESERVE_PATH, "--page", kPage, name.c_str(), nullptr};
    pid_t server;
    if (posix_spawn(&server, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        return 1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    const std::string socket = platform::ipcSocketPath(name, false).path;
    struct stat info;
    bool ok = waitFor([&] { return stat(socket.c_str(), &info) == 0; });

    TWAINHandler host(lengthPrefixed("Ondrel Bench").data(), lengthPrefixed("Ondrel").data(),
                      lengthPrefixed("bench_bridge").data(), lengthPrefixed("1.0").data());
    host.openDSM();
    bool found = false;
    for (TW_UINT16 MSG = MSG_GETFIRST; ok && !found && host.selectDS(MSG) == TWRC_SUCCESS; MSG = MSG_GETNEXT)
        found = identityText(host.dsIdentity.ProductName) == "Ondrel Bridge";
    ok = found && host.openDS() == TWRC_SUCCESS && host.registerCallback(callback, 0) == TWRC_SUCCESS;
    TW_CAPABILITY mechanism{ICAP_XFERMECH, TWON_ONEVALUE, nullptr};
    TWAINHandler::setupOneValue(mechanism, TWTY_UINT16, TW_UINT32(TWSX_MEMORY));
    ok = ok && host.messageDS(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &mechanism) == TWRC_SUCCESS;
    TWAINHandler::releaseContainer(mechanism);
    TW_USERINTERFACE ui{0, 0, nullptr};
    ok = ok && host.enableDS(&ui) == TWRC_SUCCESS && waitFor([] { return ready.load(); });

    const auto started = Clock::now();
    TW_IMAGEINFO image{};
    TW_SETUPMEMXFER setup{};
    ok = ok && host.messageDS(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &image) == TWRC_SUCCESS &&
         host.messageDS(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) == TWRC_SUCCESS;
    std::vector<TW_UINT8> buffer(setup.Preferred);
    std::size_t received = 0;
    for (int result = TWRC_SUCCESS; ok && result == TWRC_SUCCESS;) {
        TW_IMAGEMEMXFER chunk{};
        chunk.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, setup.Preferred, buffer.data()};
        result = host.messageDS(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &chunk);
        ok = result == TWRC_SUCCESS || result == TWRC_XFERDONE;
        received += chunk.BytesWritten;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ok = ok && received == std::size_t(image.ImageWidth) * std::size_t(image.ImageLength);
    TW_PENDINGXFERS pending{};
    host.messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    host.disableDS(&ui);
    host.closeDS();
    host.closeDSM();

    close(input[1]);
    int status;
    waitpid(server, &status, 0);
    if (ok)
        std::ofstream(times, std::ios::app) << seconds << '\n';
    return ok ? 0 : 1;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int compare(const ScratchDir& scratch)
{
    // The runs' sockets, settings and data sources stay in the scratch folder.
    const std::string sockets = scratch.file("run");
    fs::create_directory(sockets);
    chmod(sockets.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", sockets.c_str(), 1);
    setenv("XDG_CONFIG_HOME", scratch.file("config").c_str(), 1);
    const std::string sources = scratch.file("sources");
    fs::create_directories(sources + "/Ondrel Bridge.ds");
    fs::create_directory_symlink(bundlePath() + "/Contents/Resources/Ondrel Bridge.ds/Contents",
                                 sources + "/Ondrel Bridge.ds/Contents");
    setenv("ONDREL_TWAIN_SOURCES", sources.c_str(), 1);
    // The peer sends the very bytes bridgeserve serves.
    RunCost cost;
    if (!runProgram({ONDREL_BRIDGESERVE_PATH, "--page", kPage, "--dump", scratch.path(), "--lifetime", "0",
                     scratch.file("dump")},
                    cost))
        return 1;

    const std::string times = scratch.file("transfer-times");
    benchProgram("ours/bridge memory transfers", transferSide(times));
    benchProgram("peer/socat unix socket",
                 {"sh", "-c", socatUnixPair(scratch.file("peer.sock"), scratch.file("page-1.raw"))});

    Collector collector;
    runBenchmarks(collector);

    std::vector<double> transfers;
    std::ifstream in(times);
    for (double seconds; in >> seconds;)
        transfers.push_back(seconds);
    const auto ours = collector.medians.find("ours/bridge memory transfers");
    const auto peer = collector.medians.find("peer/socat unix socket");
    if (ours != collector.medians.end() && peer != collector.medians.end() && !transfers.empty())
        std::printf("\n26 MB page: the bridge's transfer alone (ready message to last chunk) %.0f MB/s; "
                    "whole runs: ours %.0f MB/s (with the bridge's 1 s poll), socat %.0f MB/s\n",
                    kPageMB / median(transfers), kPageMB * 1e3 / ours->second.wallMs,
                    kPageMB * 1e3 / peer->second.wallMs);
    printComparison(collector, "TWAIN bridge vs socat", "ours/bridge memory transfers", "peer/socat unix socket");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return runTransferComparison(argc, argv, transfer, compare);
}
