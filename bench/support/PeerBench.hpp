// Peer comparisons: both sides of a comparison run the same way, as whole
// programs, on the same input file and writing the same kind of output, so
// each side's start-up, file reading and writing are counted alike and no
// estimate is subtracted from either. Every run is measured from the outside:
// wall time around the process, its CPU time (user and system, from wait4,
// including any programs it runs itself) and its peak resident memory, all
// taken by the small program bench/tools/measure that starts it.
//
// Google Benchmark drives the runs: every side is one benchmark whose
// iterations are program runs, timed by hand; the repetitions of all sides
// are interleaved in random order, so a change of the machine's load falls
// on both sides alike, and the medians of the repetitions are reported. The
// load average is printed before and after, since the machine is shared.
//
// Typical use:
//
//     benchProgram("ours/decode", {imgtool(), in, out});
//     benchProgram("peer/djpeg", {"djpeg", "-outfile", out2, in});
//     Collector c;
//     runBenchmarks(c);
//     printComparison(c, "JPEG decode", "ours/decode", "peer/djpeg");

#ifndef ONDREL_BENCH_SUPPORT_PEER_BENCH_HPP
#define ONDREL_BENCH_SUPPORT_PEER_BENCH_HPP

#include "image/Image.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// A fresh folder under /tmp for the sides' files, removed with its contents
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

// What one run of a program cost.
struct RunCost {
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system, its own children included
    uint64_t peakBytes = 0; // largest resident set of the program or a child
};

// Runs `argv` (looked up on PATH, no shell) with standard input from
// /dev/null, standard output into the file `stdoutPath` (/dev/null when
// empty) and standard error to /dev/null. False when it cannot be started or
// does not exit with status 0.
bool runProgram(const std::vector<std::string>& argv, RunCost& cost, const std::string& stdoutPath = "");

// The files one side writes: its standard output (/dev/null when empty) and
// the files it names on its command line. Every run, the untimed ones too,
// starts without them, so no run replaces an earlier run's file: on ext4 a
// file replaced by a rename has its data forced to disk, and one truncated in
// place does not, so overwriting would time how each side replaces a file
// rather than its work.
struct SideOutputs {
    SideOutputs() = default;
    SideOutputs(std::string standardOutput) : stdoutPath(std::move(standardOutput)) {}
    SideOutputs(const char* standardOutput) : stdoutPath(standardOutput) {}
    SideOutputs(std::initializer_list<std::string> files) : files(files) {}

    std::string stdoutPath;
    std::vector<std::string> files;
};

// Registers one side of a comparison whose iterations are calls of `run`,
// which runs the side once and fills in what that cost (false: the run
// failed, which fails the side), after one untimed run per repetition.
void benchRuns(const std::string& name, std::function<bool(RunCost&)> run);

// Registers one side of a comparison: each iteration is one run of `argv`,
// after one untimed run per repetition.
void benchProgram(const std::string& name, std::vector<std::string> argv, SideOutputs outputs = {});

// The same, for a side whose outputs are the arguments that start with
// `outputPrefix` (a prefix its inputs do not share).
void benchProgramWriting(const std::string& name, std::vector<std::string> argv, const std::string& outputPrefix);

// Registers one side measured inside this process, for comparisons whose
// both sides are library calls: each iteration is one call of `step`, timed
// by hand (wall and this process's CPU), without a peak memory. A false
// return fails the side.
void benchInProcess(const std::string& name, std::function<bool()> step);

// Initialises Google Benchmark with this project's defaults before the
// caller's own flags (which win): 5 interleaved repetitions, medians only.
void initBenchmarks(int& argc, char** argv);

// A comparison whose own side is this program started again with
// "--transfer ARGUMENT" (transferSide(ARGUMENT) is that side's command line):
// such a run answers transfer(ARGUMENT) as its status; any other initialises
// Google Benchmark and answers compare(a scratch folder), or 1 when no scratch
// folder can be made.
int runTransferComparison(int argc, char** argv, const std::function<int(const char*)>& transfer,
                          const std::function<int(const ScratchDir&)>& compare);
std::vector<std::string> transferSide(const std::string& argument);

// The medians of every side that ran, by name.
class Collector : public benchmark::BenchmarkReporter
{
public:
    struct Cost {
        double wallMs = 0;
        double cpuMs = 0;
        double peakMB = 0;
    };
    std::map<std::string, Cost> medians;

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
};

// Runs every registered side, printing one line per side, with the load
// average before and after.
void runBenchmarks(Collector& collector);

// Prints ours against the peer: wall time, CPU time and peak memory of both,
// and ours / peer for each.
void printComparison(const Collector& c, const std::string& what, const std::string& ours, const std::string& peer);

// Prints an in-process ours against the peer: wall and CPU time of both and
// ours / peer for each.
void printInProcessComparison(const Collector& c, const std::string& what, const std::string& ours,
                              const std::string& peer);

// Prints what a decode takes in memory beyond the program's start-up: the
// peak of `ours` less the peak of `startup` (the same program on a one-pixel
// image), against the decoded image's bytes plus the encoded input's.
void printDecodeMemory(const Collector& c, const std::string& what, const std::string& ours,
                       const std::string& startup, uint64_t imageBytes, uint64_t inputBytes);

// The test tool that drives the codec registry (tests/tools/imgtool), the
// bench tool that applies one processing step to a page (bench/tools) and the
// standalone Lua interpreter with the built-in modules.
std::string imgtool();
std::string pagestep();
std::string luaInterpreter();

// A shell command line of two socat processes moving `file` through a Unix
// socket at `socket`: one listening and writing to /dev/null, one sending.
std::string socatUnixPair(const std::string& socket, const std::string& file);

// The size of a file in bytes, 0 when it cannot be read.
uint64_t fileSize(const std::string& path);

// A4 at 300 dpi.
constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;

// A scanned text page at 300 dpi (textPageSample): 8-bit gray for one
// sample, RGB with colour patches among the lines for three.
Image scannedPage(int samples, int width = kA4Width, int height = kA4Height);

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
