#pragma once

// The result of an impedance sweep: one resistance, phase and frequency per
// sweep point.

#include <OCAModel/IOcaBasicSensor.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaVellImpedanceSweepDataSensor : public IOcaBasicSensor
{
public:
    // Class 1.1.2.1.32768, version 1.
    IOcaVellImpedanceSweepDataSensor() : IOcaBasicSensor({1, 1, 2, 1, 32768}, 1) {}
    IOcaVellImpedanceSweepDataSensor(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaBasicSensor(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                                 std::vector<float>& frequencies) const = 0;
};
} // namespace OCAModel
