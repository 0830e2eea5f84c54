#pragma once

// What the adaptation layer's benchmarks through the whole server program
// share: the layer's component element for the template project, and their
// main (plain programs: Google Benchmark's arguments, which scripts/bench
// passes, are ignored).

#include <cstdio>
#include <exception>
#include <string>

namespace Bench
{
// The component "NTAdaptationLayer" as a fresh layer stores its settings:
// {"configuration": the empty configuration's XML, "ntal":"null","version":1}.
inline std::string FreshLayerComponent()
{
    return "<Component name=\"NTAdaptationLayer\"><Settings encoding=\"base64\">"
           "eyJjb25maWd1cmF0aW9uIjoiPD94bWwgdmVyc2lvbj1cIjEuMFwiIGVuY29kaW5nPVwidXRmLThcIj8+XG48Y29uZmlndXJhdGlvbi8+Iiwi"
           "bnRhbCI6Im51bGwiLCJ2ZXJzaW9uIjoxfQ=="
           "</Settings></Component>";
}

// Runs the benchmark; an exception is printed with the program's name and
// makes the exit status 1.
template <typename Run>
int RunReportingFailure(char const* program, Run const& run)
{
    try
    {
        return run();
    }
    catch (std::exception const& error)
    {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
}
} // namespace Bench
