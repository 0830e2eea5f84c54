/*
 * A float actuator on the numerical actuator whose equality compares setting, minimum and maximum
 * within a relative tolerance, which SetTolerance sets, instead of exactly.
 */
#include <VellExtension/Generic/VellFloat32Actuator.h>

#include <algorithm>
#include <cmath>

namespace VellExtension
{
bool ApproximatelyEqual(float a, float b, float tolerance)
{
    // The difference may be at most tolerance times the larger magnitude. For example, 100 and
    // 100.5 with tolerance 0.01 give 0.5 <= 1.005, so they are equal. When both values are 0 the
    // bound is 0, so only an exact match passes, and a NaN never compares equal.
    return std::fabs(a - b) <= std::max(std::fabs(a), std::fabs(b)) * tolerance;
}

VellFloat32Actuator::VellFloat32Actuator(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                         IVellDeviceInstance& device, float const& setting, float const& minSetting,
                                         float const& maxSetting)
    : VellNumericalActuator(role, objectNumber, owner, device, setting, minSetting, maxSetting)
{
}

VellFloat32Actuator::~VellFloat32Actuator() = default;

bool VellFloat32Actuator::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    auto const* const actuator = dynamic_cast<VellFloat32Actuator const*>(&other);
    return actuator != nullptr && ApproximatelyEqual(Setting().Get(), actuator->Setting().Get(), tolerance_) &&
           ApproximatelyEqual(MinSetting(), actuator->MinSetting(), tolerance_) &&
           ApproximatelyEqual(MaxSetting(), actuator->MaxSetting(), tolerance_);
}

void VellFloat32Actuator::SetTolerance(float tolerance)
{
    tolerance_ = tolerance;
}
} // namespace VellExtension
