// Helpers shared by the peer comparisons: a scratch folder, timing a peer's
// command line, collecting every run's time by name so the programs can print
// ratios, and the synthetic text page several comparisons scan.

#ifndef ONDREL_BENCH_SUPPORT_PEER_BENCH_HPP
#define ONDREL_BENCH_SUPPORT_PEER_BENCH_HPP

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A fresh folder under /tmp for the peers' files, removed with its contents
// when the comparison ends. Empty path() when it could not be made.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Registers a comparison timed in milliseconds of real time (the peers are
// separate processes, so CPU time of ours would not compare).
void timeMs(const std::string& name, std::function<void(benchmark::State&)> body);

// Times a shell command line (the peer, with its own start-up and file I/O).
void runCommand(benchmark::State& state, const std::string& command);

// Keeps every run's real time in milliseconds by name, for the ratios.
class Collector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> ms;

    void ReportRuns(const std::vector<Run>& runs) override;
};

// Prints ours against the peer, with and without the peer's fixed cost (its
// start-up and file I/O, measured by the `baseline` run), as ratios.
void printRatio(const Collector& c, const char* what, const std::string& ours, const std::string& peer,
                const std::string& baseline);

// Times `step` on a fresh copy of `page` per iteration; making the copy is
// not timed. `Page` is the imaging library's image (kept a template so that
// this support library needs none of ours).
template <typename Page, typename Step>
void runOnCopies(benchmark::State& state, const Page& page, Step step)
{
    for (auto _ : state) {
        state.PauseTiming();
        Page copy;
        copy = page;
        state.ResumeTiming();
        step(copy);
        benchmark::DoNotOptimize(copy.getRawData());
    }
}

// One sample of a scanned text page at (x, y) of a sheet of the given size:
// paper of about 225 with scanner noise taken from `noise` (a fresh random
// word per pixel) and lines of dark, text-like strokes inside the margins.
uint8_t textPageSample(int x, int y, int sheetWidth, int sheetHeight, uint32_t noise);

// The next word of the generators' linear congruential noise.
inline uint32_t nextNoise(uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

#endif
