#pragma once

// The console table of Google Benchmark, which also keeps each run's real
// time per iteration by its name ("BM_Name/1000"), so that a benchmark's
// main can print ratios between runs after they all ran. A benchmark run in
// repetitions is kept by the median of its repetitions (reported after them):
// one repetition slowed by the machine's other work does not move a ratio.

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
            if (run.run_type == Run::RT_Iteration)
            {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
            else if (run.aggregate_name == "median")
            {
                times[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> times;
};
} // namespace Bench
