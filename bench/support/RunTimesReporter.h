#pragma once

// The console table of Google Benchmark, which also keeps each run's real
// time per iteration by its name ("BM_Name/1000"), so that a benchmark's
// main can print ratios between runs after they all ran.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace Bench
{
class RunTimesReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs)
        {
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};
} // namespace Bench
