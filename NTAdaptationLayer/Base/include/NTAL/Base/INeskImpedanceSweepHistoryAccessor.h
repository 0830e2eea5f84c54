#pragma once

// The narrow way into the history of impedance sweeps that the front end's
// configuration document keeps (its list "impedance_sweeps"): channels add the
// sweeps their device reports, the REST operations and the CSV report read
// them. NeskConfiguration implements it; both operations take the
// configuration's mutex, so channels (device-event threads) and requests (the
// HTTP layer's threads) may call at once.
//
// Callers hold the accessor by a weak reference and never destroy it through
// this interface, so the destructor is protected and not virtual.

#include <cstdint>
#include <string>
#include <vector>

namespace NTAL
{
class INeskImpedanceSweepHistoryAccessor
{
public:
    // One measurement; point i has resistances[i] ohms and phases[i] degrees
    // at frequencies[i] hertz. The timestamp counts seconds since the epoch.
    struct Sweep
    {
        std::vector<float> resistances;
        std::vector<float> phases;
        std::vector<float> frequencies;
        std::int64_t timestamp = 0;
    };

    virtual void AddSweep(std::string const& channelID, Sweep const& sweep) = 0;
    // The channel's sweeps, oldest first.
    virtual std::vector<Sweep> GetSweeps(std::string const& channelID) = 0;

protected:
    INeskImpedanceSweepHistoryAccessor() = default;
    INeskImpedanceSweepHistoryAccessor(INeskImpedanceSweepHistoryAccessor const&) = default;
    INeskImpedanceSweepHistoryAccessor& operator=(INeskImpedanceSweepHistoryAccessor const&) = default;
    ~INeskImpedanceSweepHistoryAccessor() = default;
};
} // namespace NTAL
