// Helpers shared by the peer comparisons.

#include "PeerBench.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>

ScratchDir::ScratchDir()
{
    char pattern[] = "/tmp/ondrel-bench-XXXXXX";
    if (mkdtemp(pattern))
        path_ = pattern;
    else
        std::perror("mkdtemp");
}

ScratchDir::~ScratchDir()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void timeMs(const std::string& name, std::function<void(benchmark::State&)> body)
{
    benchmark::RegisterBenchmark(name.c_str(), std::move(body))->Unit(benchmark::kMillisecond)->UseRealTime();
}

void runCommand(benchmark::State& state, const std::string& command)
{
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError(("failed: " + command).c_str());
}

void Collector::ReportRuns(const std::vector<Run>& runs)
{
    for (const auto& run : runs) {
        if (run.error_occurred)
            continue;
        std::string name = run.benchmark_name();
        const auto suffix = name.rfind("/real_time");
        if (suffix != std::string::npos)
            name.erase(suffix);
        ms[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
}

void printRatio(const Collector& c, const char* what, const std::string& ours, const std::string& peer,
                const std::string& baseline)
{
    const auto o = c.ms.find(ours), p = c.ms.find(peer), b = c.ms.find(baseline);
    if (o == c.ms.end() || p == c.ms.end() || b == c.ms.end()) {
        std::printf("%s: no comparison (a run failed)\n", what);
        return;
    }
    const double peerOnly = p->second - b->second;
    std::printf("%s: ours %.2f ms; peer %.2f ms with start-up and file I/O (ratio %.2f), %.2f ms without "
                "(ratio %.2f)\n",
                what, o->second, p->second, o->second / p->second, peerOnly,
                peerOnly > 0 ? o->second / peerOnly : 0.0);
}

uint8_t textPageSample(int x, int y, int sheetWidth, int sheetHeight, uint32_t noise)
{
    constexpr int kMargin = 250, kTopMargin = 300, kLinePitch = 60, kWordPitch = 90;
    const bool inLine = y > kTopMargin && y < sheetHeight - kTopMargin && y % kLinePitch < kLinePitch / 2;
    const bool inWord = x > kMargin && x < sheetWidth - kMargin && (x / kWordPitch) % 5 != 4;
    if (inLine && inWord && (x / 4 + y / 6) % 3 == 0)
        return uint8_t(20 + (noise >> 16) % 40);
    return uint8_t(217 + (noise >> 24) % 17);
}
