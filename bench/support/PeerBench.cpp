// Peer comparisons: program runs measured from the outside, and their report.

#include "PeerBench.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Times whole programs and in-process steps as benchmarks with hand-set times, then prints each
// side's medians and the ratios between sides. A caller runs initBenchmarks, registers its sides,
// calls runBenchmarks with a Collector and then prints comparisons from it. A program side passes
// through benchRuns to runProgram, which starts it under a measuring program and parses the
// figures that one reports. The Collector stores medians under the registered names, and the
// comparison functions look them up by those names, so both spellings must match exactly.
extern char** environ;

namespace {

constexpr double kBytesPerMB = 1024.0 * 1024.0;

// Repetitions of every side, interleaved at random with the other sides'.
constexpr const char* kDefaultFlags[] = {
    "--benchmark_repetitions=5",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_report_aggregates_only=true",
};

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    if (!(in >> one >> five >> fifteen))
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// The library adds "/manual_time" to the name of a benchmark timed by hand. Cutting it off turns
// "peer/djpeg 20 pages/manual_time" back into the registered name, which is the key for the
// medians.
std::string withoutSuffix(std::string name)
{
    const auto slash = name.find("/manual_time");
    if (slash != std::string::npos)
        name.erase(slash);
    return name;
}

double secondsOn(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

ScratchDir::ScratchDir()
{
    char pattern[] = "/tmp/ondrel-bench-XXXXXX";
    // mkdtemp writes the final name into the array, which is why it is not a const string. On
    // failure path_ stays empty, and callers test for that.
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
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

// Returns true only when the measuring program ran and exited with 0, its report held all four
// numbers, and the measured program's own exit status was 0. After a false return cost may be
// partly filled, so it must not be used.
bool runProgram(const std::vector<std::string>& argv, RunCost& cost, const std::string& stdoutPath)
{
    // The program runs under measure, which reports on a pipe.
    std::vector<std::string> command = {ONDREL_MEASURE_PATH, stdoutPath.empty() ? "-" : stdoutPath};
    command.insert(command.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // The pointers refer to the strings inside command, so command must not change from here until
    // the spawn.
    for (const std::string& a : command)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int report[2];
    if (pipe(report) != 0)
        return false;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, report[1], 1);
    posix_spawn_file_actions_addclose(&files, report[0]);
    posix_spawn_file_actions_addclose(&files, report[1]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    // The parent has to drop its copy of the write end before reading, or read would never see the
    // end of the pipe and the loop would hang.
    close(report[1]);
    std::string line;
    char buffer[256];
    // Reading to the end before waitpid collects a report that arrives in pieces and keeps the
    // child from blocking on a full pipe.
    for (ssize_t n; spawned == 0 && (n = read(report[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, size_t(n));
    close(report[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    long peakKB = 0;
    int exitStatus = -1;
    if (std::sscanf(line.c_str(), "%lf %lf %ld %d", &cost.wallSeconds, &cost.cpuSeconds, &peakKB, &exitStatus) != 4)
        return false;
    cost.peakBytes = uint64_t(peakKB) * 1024;
    return exitStatus == 0;
}

// Registers `run` to be called later by the library, so the lambda owns its copies of name and
// run. The time comes from the cost that `run` fills in, not from the library's clock.
void benchRuns(const std::string& name, std::function<bool(RunCost&)> run)
{
    benchmark::RegisterBenchmark(name.c_str(), [name, run = std::move(run)](benchmark::State& state) {
        // One untimed run first: memory that other sides' runs left free for a
        // while has been handed back to the host of this virtual machine, and
        // the first run to touch it again pays for fetching it (a fault per
        // page, up to several times the program's own time). That is the
        // machine's cost, and it would fall hardest on whichever side uses
        // more memory, whose peak is reported beside its time anyway.
        RunCost warmUp;
        // The result is not checked here; only a failure in the timed loop marks the benchmark as
        // failed.
        run(warmUp);
        double cpu = 0, peak = 0;
        for (auto _ : state) {
            RunCost cost;
            if (!run(cost)) {
                state.SkipWithError(("failed: " + name).c_str());
                break;
            }
            state.SetIterationTime(cost.wallSeconds);
            cpu += cost.cpuSeconds * 1000;
            peak = std::max(peak, double(cost.peakBytes) / kBytesPerMB);
        }
        // The sum is divided by the number of iterations: 30 ms over 3 iterations is reported as
        // 10. The peak below is the highest of the iterations, not an average.
        state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
        state.counters["peak_MB"] = peak;
    })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void benchProgram(const std::string& name, std::vector<std::string> argv, SideOutputs outputs)
{
    // Timed by hand: removing the outputs is not counted.
    benchRuns(name, [argv = std::move(argv), outputs = std::move(outputs)](RunCost& cost) {
        // Removal comes before every run, the warm-up included, so that each run creates its
        // outputs anew. A file that does not exist yet is no failure.
        std::error_code ignored;
        if (!outputs.stdoutPath.empty())
            std::filesystem::remove(outputs.stdoutPath, ignored);
        for (const std::string& file : outputs.files)
            std::filesystem::remove(file, ignored);
        return runProgram(argv, cost, outputs.stdoutPath);
    });
}

// Finds the output files among the program's own arguments: with the prefix "/tmp/d/chain-", the
// argument "/tmp/d/chain-ours.pbm" is removed before each run. An argument with the prefix further
// inside, as in "of=/tmp/d/chain-x", is not recognised.
void benchProgramWriting(const std::string& name, std::vector<std::string> argv, const std::string& outputPrefix)
{
    SideOutputs outputs;
    for (const std::string& argument : argv)
        if (argument.starts_with(outputPrefix))
            outputs.files.push_back(argument);
    benchProgram(name, std::move(argv), std::move(outputs));
}

void initBenchmarks(int& argc, char** argv)
{
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    // The defaults go right after the program name, ahead of the user's flags. As flags are read
    // in order, a --benchmark_repetitions=9 from the command line overrides the 5.
    for (const char* flag : kDefaultFlags)
        args.insert(args.begin() + 1, const_cast<char*>(flag));
    argc = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&argc, args.data());
}

// One executable plays two parts: started with the arguments from transferSide it does a single
// transfer, otherwise it runs the comparison. The test comes first so that a measured transfer
// neither sets up the benchmarks nor makes a scratch directory.
int runTransferComparison(int argc, char** argv, const std::function<int(const char*)>& transfer,
                          const std::function<int(const ScratchDir&)>& compare)
{
    if (argc == 3 && std::strcmp(argv[1], "--transfer") == 0)
        return transfer(argv[2]);
    initBenchmarks(argc, argv);
    const ScratchDir scratch;
    if (scratch.path().empty())
        return 1;
    return compare(scratch);
}

std::vector<std::string> transferSide(const std::string& argument)
{
    // The link is resolved here, in this process. Passed on unresolved, it would name the
    // measuring program by the time that one starts the command.
    return {std::filesystem::read_symlink("/proc/self/exe").string(), "--transfer", argument};
}

bool Collector::ReportContext(const Context& context)
{
    std::printf("%d CPUs; each side is a whole program, measured from outside: median of the repetitions of wall "
                "time, CPU time (user + system) and peak resident memory\n",
                context.cpu_info.num_cpus);
    std::printf("%-58s %11s %11s %10s\n", "side", "wall ms", "CPU ms", "peak MB");
    // Returning false would make the library skip the benchmarks.
    return true;
}

void Collector::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        const std::string name = withoutSuffix(run.run_name.str());
        // A failed run is printed but stores no median, which is how the comparisons learn that a
        // side failed.
        if (run.error_occurred) {
            std::printf("%-58s failed: %s\n", name.c_str(), run.error_message.c_str());
            continue;
        }
        // The other aggregates, such as mean and standard deviation, are dropped.
        if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
            continue;
        Cost cost;
        // This is in the unit set at registration, so wallMs holds milliseconds only because both
        // registering functions ask for kMillisecond.
        cost.wallMs = run.GetAdjustedRealTime();
        const auto cpu = run.counters.find("cpu_ms"), peak = run.counters.find("peak_MB");
        cost.cpuMs = cpu == run.counters.end() ? 0 : double(cpu->second);
        // Sides from benchInProcess set no peak_MB counter and get 0 here.
        cost.peakMB = peak == run.counters.end() ? 0 : double(peak->second);
        medians[name] = cost;
        std::printf("%-58s %11.2f %11.2f %10.1f\n", name.c_str(), cost.wallMs, cost.cpuMs, cost.peakMB);
    }
    std::fflush(stdout);
}

void runBenchmarks(Collector& collector)
{
    std::printf("load average before: %s\n", loadAverage().c_str());
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::printf("load average after: %s\n", loadAverage().c_str());
}

void printComparison(const Collector& c, const std::string& what, const std::string& ours, const std::string& peer)
{
    const auto o = c.medians.find(ours), p = c.medians.find(peer);
    if (o == c.medians.end() || p == c.medians.end()) {
        std::printf("%s: no comparison (a side failed)\n", what.c_str());
        return;
    }
    const Collector::Cost& a = o->second;
    const Collector::Cost& b = p->second;
    // A peer value of 0 gives a ratio of 0 instead of a division by zero.
    auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    // The peer is shown without its group: "peer/djpeg 20 pages" prints as "djpeg 20 pages". A
    // name without a slash prints whole, because npos + 1 wraps to 0.
    std::printf("%s\n  ours %.2f ms wall, %.2f ms CPU, %.1f MB; %s %.2f ms wall, %.2f ms CPU, %.1f MB\n"
                "  ours / peer: wall %.2f, CPU %.2f, memory %.2f\n",
                what.c_str(), a.wallMs, a.cpuMs, a.peakMB, peer.substr(peer.find('/') + 1).c_str(), b.wallMs,
                b.cpuMs, b.peakMB, ratio(a.wallMs, b.wallMs), ratio(a.cpuMs, b.cpuMs), ratio(a.peakMB, b.peakMB));
}

// Times a step inside this process, without a warm-up run. The CPU clock covers the whole process,
// so work the step does on other threads counts too, and CPU time can exceed wall time.
void benchInProcess(const std::string& name, std::function<bool()> step)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [step = std::move(step)](benchmark::State& state) {
                                     double cpuMs = 0;
                                     for (auto _ : state) {
                                         const double wall0 = secondsOn(CLOCK_MONOTONIC);
                                         const double cpu0 = secondsOn(CLOCK_PROCESS_CPUTIME_ID);
                                         if (!step()) {
                                             state.SkipWithError("the step failed");
                                             break;
                                         }
                                         state.SetIterationTime(secondsOn(CLOCK_MONOTONIC) - wall0);
                                         cpuMs += (secondsOn(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1000;
                                     }
                                     state.counters["cpu_ms"] =
                                         benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void printInProcessComparison(const Collector& c, const std::string& what, const std::string& ours,
                              const std::string& peer)
{
    const auto o = c.medians.find(ours), p = c.medians.find(peer);
    // Zero times of the peer are turned away here because the ratios below divide by them
    // directly.
    if (o == c.medians.end() || p == c.medians.end() || p->second.wallMs <= 0 || p->second.cpuMs <= 0) {
        std::printf("%s: no comparison (a side failed)\n", what.c_str());
        return;
    }
    std::printf("%s\n  ours %.2f ms wall, %.2f ms CPU; %s %.2f ms wall, %.2f ms CPU\n"
                "  ours / peer: wall %.2f, CPU %.2f\n",
                what.c_str(), o->second.wallMs, o->second.cpuMs, peer.substr(peer.find('/') + 1).c_str(),
                p->second.wallMs, p->second.cpuMs, o->second.wallMs / p->second.wallMs,
                o->second.cpuMs / p->second.cpuMs);
}

// Takes the peak of a start-up side away from the peak of a decoding side, then relates the rest
// to image plus input. With peaks of 60 and 10 MB, a 24 MB image and 1 MB of input, it prints 50 /
// 25 = 2.00.
void printDecodeMemory(const Collector& c, const std::string& what, const std::string& ours,
                       const std::string& startup, uint64_t imageBytes, uint64_t inputBytes)
{
    const auto o = c.medians.find(ours), s = c.medians.find(startup);
    if (o == c.medians.end() || s == c.medians.end()) {
        std::printf("%s: no memory figure (a side failed)\n", what.c_str());
        return;
    }
    const double used = o->second.peakMB - s->second.peakMB;
    const double own = double(imageBytes + inputBytes) / kBytesPerMB;
    std::printf("%s: %.1f MB beyond start-up (%.1f MB) for a %.1f MB image and %.1f MB of input: %.2f of both\n",
                what.c_str(), used, s->second.peakMB, double(imageBytes) / kBytesPerMB,
                double(inputBytes) / kBytesPerMB, own > 0 ? used / own : 0.0);
}

std::string imgtool()
{
    return ONDREL_IMGTOOL_PATH;
}

std::string pagestep()
{
    return ONDREL_PAGESTEP_PATH;
}

std::string luaInterpreter()
{
    return ONDREL_LUA_PATH;
}

// Builds a shell command in which a background socat listens and discards what a second one sends.
// The loop waits for the socket to exist, since connecting earlier would fail, and the last wait
// lets the listener finish. Both paths stand in single quotes and must not contain one.
std::string socatUnixPair(const std::string& socket, const std::string& file)
{
    // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) of a
    // literal + std::string in an optimised build.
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

uint64_t fileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A file whose size cannot be read counts as 0, the same as an empty one.
    return error ? 0 : uint64_t(size);
}

Image scannedPage(int samples, int width, int height)
{
    Image page;
    page.spp = uint8_t(samples);
    page.bps = 8;
    page.resize(width, height, 0);
    page.setResolution(300, 300);
    uint8_t* p = page.getRawData();
    // The fixed seed gives the same page for the same arguments, so separate runs work on equal
    // input.
    uint32_t seed = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += samples) {
            const uint8_t v = textPageSample(x, y, width, height, nextNoise(seed));
            if (samples == 1) {
                *p = v;
                continue;
            }
            // One in five tiles of 300 x 400 pixels is a colour patch: at x = 300, y = 1600 the
            // sum is 1 + 4 = 5, so that tile is one.
            const bool patch = (x / 300 + y / 400) % 5 == 0;
            p[0] = patch ? uint8_t(x * 255 / width) : v;
            p[1] = patch ? uint8_t(y * 255 / height) : uint8_t(v - 8);
            // textPageSample returns at least 20, so neither v - 8 nor v - 20 wraps below zero.
            // Three bytes are written per pixel, so samples must be 1 or at least 3.
            p[2] = patch ? uint8_t((x + y) % 256) : uint8_t(v - 20);
        }
    return page;
}

uint8_t textPageSample(int x, int y, int sheetWidth, int sheetHeight, uint32_t noise)
{
    constexpr int kMargin = 250, kTopMargin = 300, kLinePitch = 60, kWordPitch = 90;
    const bool inLine = y > kTopMargin && y < sheetHeight - kTopMargin && y % kLinePitch < kLinePitch / 2;
    // Each run of five 90-pixel columns has four of text and one gap: x = 400 falls in column 4, a
    // gap, and x = 450 in column 5, text again.
    const bool inWord = x > kMargin && x < sheetWidth - kMargin && (x / kWordPitch) % 5 != 4;
    // Ink covers every third cell of 4 x 6 pixels along a row and comes out as 20 to 59; paper is
    // 217 to 233, so the two never overlap.
    if (inLine && inWord && (x / 4 + y / 6) % 3 == 0)
        return uint8_t(20 + (noise >> 16) % 40);
    return uint8_t(217 + (noise >> 24) % 17);
}
