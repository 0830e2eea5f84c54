/*
 * Builds one pilot tone (Low or High) for a channel. Its children are a read-impedance sensor and
 * one float actuator for each parameter. The actuators are parent-managed, so their values reach
 * the amplifier only through the parent Ohmwatch block, which moves them as an array indexed by
 * Parameter through TransferToChildren and TransferFromChildren. The sensor registers for monitor
 * records and refreshes itself.
 */
#include <VellExtension/Ohmwatch/VellOhmwatchTone.h>

#include <VellExtension/Generic/VellFloat32Actuator.h>
#include <VellExtension/Items/Detail/ParentManagedChild.h>
#include <VellExtension/Ohmwatch/VellOhmwatchReadImpedance.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <iterator>

namespace VellExtension
{
namespace
{
// A parameter's actuator: role suffix, initial values, range, tolerance.
struct ToneParameter
{
    char const* suffix;
    // The index into parameterNumbers_ and into ChildValueMap.
    VellOhmwatchTone::Parameter place;
    float lowInitial;
    float highInitial;
    // Every setting range starts at MinSetting and ends here.
    float maxSetting;
    float tolerance;
};

constexpr float MinSetting = 0.0F;
// The tolerance used for ReferenceImpedance and Frequency; the other parameters use the actuator
// default.
constexpr float LooseTolerance = 0.1F;
constexpr float DefaultTolerance = VellFloat32Actuator::DefaultTolerance;

// In the order of creation.
constexpr ToneParameter ToneParameters[] = {
    {".ReferenceImpedance", VellOhmwatchTone::ReferenceImpedance, 0.0F, 0.0F, 10000.1F, LooseTolerance},
    {".CableImpedance", VellOhmwatchTone::CableImpedance, 0.0F, 0.0F, 500.1F, DefaultTolerance},
    {".Amplitude", VellOhmwatchTone::Amplitude, 0.05F, 0.03F, 2.001F, DefaultTolerance},
    {".Factor", VellOhmwatchTone::Factor, 1.42F, 1.52F, 2.0001F, DefaultTolerance},
    {".UpperThreshold", VellOhmwatchTone::UpperThreshold, 660.0F, 660.0F, 10000.1F, DefaultTolerance},
    {".LowerThreshold", VellOhmwatchTone::LowerThreshold, 0.8F, 0.8F, 10000.1F, DefaultTolerance},
    {".Frequency", VellOhmwatchTone::Frequency, 10.0F, 24000.0F, 24000.1F, LooseTolerance},
};
// One row per parameter, so each slot in parameterNumbers_ gets an actuator.
static_assert(std::size(ToneParameters) == VellOhmwatchTone::ParameterCount);
} // namespace

VellOhmwatchTone::VellOhmwatchTone(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                                   std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
                                   short channel, PilotToneType tone)
    : VellBlock(role, objectNumber, owner, device)
{
    // Created before the actuators, so it takes the first number after the tone's own.
    auto const readImpedance = std::make_shared<VellOhmwatchReadImpedance>(
        role + ".ReadImpedance", numbers.GenerateONo(), objectNumber, device, channel, tone);
    readImpedanceNumber_ = readImpedance->GetObjectNumber();
    AddChild(readImpedance);
    // Registered with the device so each monitor record reaches the sensor directly; unlike the
    // actuators, it is not parent-managed.
    device.AddMonitorDataListener(readImpedance);

    for (auto const& parameter : ToneParameters)
    {
        auto const actuator = std::make_shared<VellFloat32Actuator>(
            role + parameter.suffix, numbers.GenerateONo(), objectNumber, device,
            tone == Low ? parameter.lowInitial : parameter.highInitial, MinSetting, parameter.maxSetting);
        actuator->SetTolerance(parameter.tolerance);
        // Stored at the parameter's index, so GetParameter finds the actuator regardless of
        // creation order.
        parameterNumbers_[parameter.place] = actuator->GetObjectNumber();
        AddChild(actuator);
        actuator->SetParentManagesPhysical(true);
    }
}

VellOhmwatchTone::~VellOhmwatchTone() = default;

void VellOhmwatchTone::TransferToChildren(ChildValueMap const& values)
{
    for (std::size_t place = 0; place < ParameterCount; ++place)
    {
        // A missing actuator is skipped, and its value in the array is ignored.
        if (auto const actuator = GetParameter(static_cast<Parameter>(place)))
        {
            actuator->SetSettingProperty(values[place]);
        }
    }
}

VellOhmwatchTone::ChildValueMap VellOhmwatchTone::TransferFromChildren() const
{
    // Zero-initialised, so a missing actuator yields 0 for its slot.
    ChildValueMap values{};
    for (std::size_t place = 0; place < ParameterCount; ++place)
    {
        if (auto const actuator = GetParameter(static_cast<Parameter>(place)))
        {
            float minSetting = 0.0F;
            float maxSetting = 0.0F;
            // The range is read but discarded; only the setting is kept.
            actuator->GetSetting(values[place], minSetting, maxSetting);
        }
    }
    return values;
}

std::shared_ptr<VellOhmwatchReadImpedance> VellOhmwatchTone::GetReadImpedance() const
{
    return Detail::ChildAs<VellOhmwatchReadImpedance>(*this, readImpedanceNumber_);
}

std::shared_ptr<VellFloat32Actuator> VellOhmwatchTone::GetParameter(Parameter parameter) const
{
    return Detail::ChildAs<VellFloat32Actuator>(*this, parameterNumbers_[parameter]);
}
} // namespace VellExtension
