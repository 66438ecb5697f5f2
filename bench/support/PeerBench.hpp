// Helpers shared by the peer comparisons: timing a peer's command line and
// collecting every run's time by name so the programs can print ratios.

#ifndef ONDREL_BENCH_SUPPORT_PEER_BENCH_HPP
#define ONDREL_BENCH_SUPPORT_PEER_BENCH_HPP

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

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

#endif
