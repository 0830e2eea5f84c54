#pragma once

// The float setting of a device parameter as an OcaFloat32Actuator: the
// power-management limits, the nominal current, the load-monitoring tone.
// It behaves as its base (range check, write on every accepted set) and
// adds a relative tolerance, 0.001 unless SetTolerance changes it, with
// which two item trees compare: the float a client set and the one the
// amplifier sent back seldom agree to the last bit. Equals takes this item's
// tolerance, so it is not symmetric when the two tolerances differ; whether
// the settings are known is not compared.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Generic/VellNumericalActuator.h>

#include <OCAModel/IOcaFloat32Actuator.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
// |a - b| <= max(|a|, |b|) * tolerance, in single precision: two zeros are
// equal, a NaN equals nothing.
bool ApproximatelyEqual(float a, float b, float tolerance);

class VellFloat32Actuator : public VellNumericalActuator<float, OCAModel::IOcaFloat32Actuator>
{
public:
    static constexpr float DefaultTolerance = 0.001F;

    VellFloat32Actuator(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                        IVellDeviceInstance& device, float const& setting, float const& minSetting,
                        float const& maxSetting);
    ~VellFloat32Actuator() override;

    bool Equals(IVellItem const& other) const override;

    void SetTolerance(float tolerance);

private:
    float tolerance_ = DefaultTolerance;
};
} // namespace VellExtension
