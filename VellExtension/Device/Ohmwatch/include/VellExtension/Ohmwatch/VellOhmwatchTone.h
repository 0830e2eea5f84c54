#pragma once

// One pilot tone of a channel's load monitoring (role + ".High" or ".Low"
// under the channel's Ohmwatch block): a block of the tone's measured
// impedance and its seven parameters, made in this order, each with the
// device's next object number and the block as owner:
//
//   ".ReadImpedance"       VellOhmwatchReadImpedance, 0 to 10000.1, no reading
//   ".ReferenceImpedance"  0 to 10000.1    Low 0     High 0      tolerance 0.1
//   ".CableImpedance"      0 to 500.1      Low 0     High 0
//   ".Amplitude"           0 to 2.001      Low 0.05  High 0.03
//   ".Factor"              0 to 2.0001     Low 1.42  High 1.52
//   ".UpperThreshold"      0 to 10000.1    Low 660   High 660
//   ".LowerThreshold"      0 to 10000.1    Low 0.8   High 0.8
//   ".Frequency"           0 to 24000.1    Low 10    High 24000  tolerance 0.1
//
// The parameters are float actuators (tolerance 0.001 where none is given)
// whose values travel in the Ohmwatch block's one parameters record: they are
// parent-managed, so a client's set schedules, through this block, a write of
// the whole record by the Ohmwatch block, which copies the values in and out
// with TransferToChildren and TransferFromChildren. The read impedance reads
// its own message and is registered with the device as a monitor-data
// listener (held weakly). The block itself transfers nothing.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Items/VellBlock.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace OCAModel
{
class SequentialOcaONoGenerator;
}

namespace VellExtension
{
class VellFloat32Actuator;
class VellOhmwatchReadImpedance;

class VellOhmwatchTone : public VellBlock
{
public:
    enum PilotToneType : std::int32_t
    {
        High = 0,
        Low = 1,
    };

    // The places of the seven parameters in a ChildValueMap.
    enum Parameter : std::size_t
    {
        LowerThreshold = 0,
        UpperThreshold = 1,
        ReferenceImpedance = 2,
        Factor = 3,
        CableImpedance = 4,
        Frequency = 5,
        Amplitude = 6,
    };
    static constexpr std::size_t ParameterCount = 7;
    using ChildValueMap = std::array<float, ParameterCount>;

    VellOhmwatchTone(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                     std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device, short channel,
                     PilotToneType tone);
    ~VellOhmwatchTone() override;

    // Shows the values as they come: no range check, nothing scheduled, an
    // event for each value that changed.
    void TransferToChildren(ChildValueMap const& values);
    ChildValueMap TransferFromChildren() const;

    // Null when the child is gone.
    std::shared_ptr<VellOhmwatchReadImpedance> GetReadImpedance() const;
    std::shared_ptr<VellFloat32Actuator> GetParameter(Parameter parameter) const;

private:
    std::uint32_t readImpedanceNumber_ = 0;
    std::array<std::uint32_t, ParameterCount> parameterNumbers_{};
};
} // namespace VellExtension
