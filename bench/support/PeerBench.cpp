// Helpers shared by the peer comparisons.

#include "PeerBench.hpp"

#include <cstdlib>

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
