#pragma once

// What a channel's two limiter thresholds share: an OcaFloat32Sensor in volts
// (value property 5.1, range 17.8 to 600.0, reading state always Valid) over
// the amplifier's raw integer in 0.1 V steps above 17.8 V, which the item
// caches and converts at the OCA face in single precision. Each threshold
// reads its own record (TransferFromPhysical); the reply's value is stored,
// with an event when it differs from the value held.
//
// Stored form: the worker's {"Label"} plus the raw value under the
// threshold's key. Recalling schedules a fresh read; an absent or null key
// keeps the value, a number the field cannot hold is the JSON library's type
// error.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaFloat32Sensor.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class BaseVellAmpChanPKLMThreshold : public BaseVellAmpChannelItem,
                                     public VellItemWorker<OCAModel::IOcaFloat32Sensor>
{
public:
    static constexpr float MinReading = 17.8F;
    static constexpr float MaxReading = 600.0F;

    ~BaseVellAmpChanPKLMThreshold() override;

    // raw / 10 + 17.8, in single precision.
    static float VellPKLMToOCA(int const& raw);
    // (volts - 17.8) x 10 in single precision, truncated toward zero; a
    // value beyond an int's range gives its nearest end, a NaN 0.
    static int OCAPKLMToVell(float const& volts);
    // The same steps before they are narrowed to an int (infinite when the
    // single-precision product overflows), for callers that must check a
    // value from outside against the int's range.
    static double OCAPKLMToVellSteps(float const& volts);

    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    OCAModel::OcaStatus GetReading(float& reading, float& minReading, float& maxReading) const override;
    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) const override;

protected:
    // `storedKey` names the raw value in the stored form.
    BaseVellAmpChanPKLMThreshold(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                 IVellDeviceInstance& device, short channel, int initialRaw, char const* storedKey);

    // Stores a raw value from the amplifier, publishing when it changed.
    void SetRawThreshold(int raw);

private:
    VellOCAConvertedProperty<int, float> threshold_;
    char const* storedKey_;
};
} // namespace VellExtension
