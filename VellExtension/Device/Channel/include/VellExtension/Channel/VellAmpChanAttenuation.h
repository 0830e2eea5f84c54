#pragma once

// A channel's input attenuation, as an OcaGain in dB from -100 to 0 (value
// property 4.1). The amplifier keeps it in quarter-dB steps, positive values
// attenuating; the item caches that raw value and converts at the OCA face.
// SetGain in range stores the value (an event if the raw value changed) and
// always schedules a write; out of range it answers 7 and changes nothing.
// The read takes only a reply for its channel: another channel's reply is
// refused ("MsgGetAmpChAttenuation: Unexpected channel index in response.")
// and the read fails, keeping the cached value.
//
// Stored form: the worker's {"Label"} plus "Attenuation" (raw). Recalling
// schedules a write of the recalled value.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaGain.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanAttenuation : public BaseVellAmpChannelItem, public VellItemWorker<OCAModel::IOcaGain>
{
public:
    static constexpr float MinGain = -100.0f;
    static constexpr float MaxGain = 0.0f;

    VellAmpChanAttenuation(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                           IVellDeviceInstance& device, float initialDb, short channel);
    ~VellAmpChanAttenuation() override;

    // dB to the amplifier's quarter-dB steps, truncated toward zero.
    static int OCAAttenuationToVell(float const& gain);
    // The same steps before they are narrowed to an int, for callers that
    // must check a value from outside against the int's range.
    static double OCAAttenuationToVellSteps(float const& gain);
    static float VellAttenuationToOCA(int const& raw);

    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    OCAModel::OcaStatus GetGain(float& gain, float& minGain, float& maxGain) const override;
    OCAModel::OcaStatus SetGain(float const& gain) override;

private:
    VellOCAConvertedProperty<int, float> attenuation_;
};
} // namespace VellExtension
