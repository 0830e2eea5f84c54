#pragma once

// The gain of the amplifier's signal-processing module, "Mod.A.Gain": an
// OcaGain in dB (value property 4.1) from -100 to 15 dB, kept as the linear
// factor that the amplifier holds in one processing-unit parameter, 1.0 (0 dB)
// until its first reply. dB = 20 log10(factor), factor = 10^(dB / 20), both
// in single precision; events carry dB. A factor from the amplifier is shown
// whatever it is (0.0 shows as -inf dB); only SetGain checks the range, and
// refuses a NaN as it refuses a value outside it: 7, nothing changes.
//
// Stored form: the worker's {"Label"} plus "Gain" (the linear factor); a
// null "Gain" (how a NaN factor is written) reads as absent. Recalling
// schedules a write of the recalled factor.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaGain.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellModuleGain : public VellItemWorker<OCAModel::IOcaGain>
{
public:
    static constexpr float MinGain = -100.0F;
    static constexpr float MaxGain = 15.0F;

    VellModuleGain(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device);
    ~VellModuleGain() override;

    static float DBToLinear(float const& gain);
    static float LinearToDB(float const& linear);

    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    OCAModel::OcaStatus GetGain(float& gain, float& minGain, float& maxGain) const override;
    OCAModel::OcaStatus SetGain(float const& gain) override;

private:
    float const minGain_ = MinGain;
    float const maxGain_ = MaxGain;
    VellOCAConvertedProperty<float, float> gain_;
};
} // namespace VellExtension
