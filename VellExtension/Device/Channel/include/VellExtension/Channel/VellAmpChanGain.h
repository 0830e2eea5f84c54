#pragma once

// A channel's amplifier gain, as an OcaLevelSensor in dB (value property
// 4.1). The amplifier keeps it in 0.1 dB steps above 3.20366599323398 dB;
// the item caches that raw value and converts at the OCA face. The reading is
// Unknown while the device allows no transfers, else UnderRange below 22 dB,
// OverRange above 44 dB and Valid between. The read checks the reply's
// channel and tolerates an acknowledge with -13 (TolerantReadErrorHandler).
//
// Stored form: the worker's {"Label"} plus "Reading" (raw). Recalling
// schedules a fresh read.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaLevelSensor.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanGain : public BaseVellAmpChannelItem, public VellItemWorker<OCAModel::IOcaLevelSensor>
{
public:
    static constexpr float MinReading = 22.0f;
    static constexpr float MaxReading = 44.0f;

    VellAmpChanGain(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                    IVellDeviceInstance& device, float initialDb, short channel);
    ~VellAmpChanGain() override;

    // dB to the amplifier's steps, to the nearest step (ties to even).
    static int OCAAmpGainToVell(float const& gain);
    // The same steps before they are narrowed to an int, for callers that
    // must check a value from outside against the int's range.
    static double OCAAmpGainToVellSteps(float const& gain);
    static float VellAmpGainToOCA(int const& raw);

    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;

    OCAModel::OcaStatus GetReading(float& reading, float& minReading, float& maxReading) const override;
    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) const override;

private:
    VellOCAConvertedProperty<int, float> gain_;
};
} // namespace VellExtension
