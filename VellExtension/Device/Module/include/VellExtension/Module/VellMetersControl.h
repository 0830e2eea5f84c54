#pragma once

// The meter rate, "Dev.Meter.Rate": an OcaFrequencyActuator in Hz (value
// property 4.1) from 0 to 25 Hz, 0 at first. It is never read from the
// amplifier; every accepted SetFrequency (also of the rate it has) and every
// recall writes it as a pair of messages, one to the frame and one to the
// frame's second unit: at 0 Hz two MSG_StopMeter, otherwise two
// MSG_StartMeter with the interval 15 / rate. The second copy is the first
// with bit 0 of the destination's low word set; both travel to the frame.
//
// The two copies are two transfers of the item (tokens 0 and 1), each with
// its own state. Every update pass with the write scheduled steps both, the
// frame's first: an idle one is sent, one awaiting its acknowledge is left
// alone, an acknowledged one is finished and is not sent again in this write
// (the item base's rule for a transfer of several requests); the write ends
// once both are finished, whether their acknowledges are taken on one pass
// or on two, so each write sends each copy once.
//
// SetFrequency refuses a NaN and anything outside 0 to 25 Hz with 7, and
// changes nothing then. The interval is computed in single precision, cut
// toward zero and held at 65535, so even the tiniest rate gives a defined
// interval.
//
// Stored form: the worker's {"Label"} plus "Frequency"; a null "Frequency"
// reads as absent. No lock of its own: every call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaFrequencyActuator.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellMetersControl : public VellItemWorker<OCAModel::IOcaFrequencyActuator>
{
public:
    static constexpr float MinFrequency = 0.0F;
    static constexpr float MaxFrequency = 25.0F;

    // The two copies of each write.
    enum Token : std::uint32_t
    {
        Frame = 0,
        SecondUnit = 1,
    };

    VellMetersControl(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                      IVellDeviceInstance& device);
    ~VellMetersControl() override;

    // The interval field of MSG_StartMeter for a rate above 0 Hz.
    static std::uint16_t MeterInterval(float frequency);

    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    OCAModel::OcaStatus GetFrequency(float& frequency, float& minFrequency, float& maxFrequency) const override;
    OCAModel::OcaStatus SetFrequency(float const& frequency) override;

private:
    template <typename Record>
    void SendToBothUnits(std::uint16_t interval);

    float const minFrequency_ = MinFrequency;
    float const maxFrequency_ = MaxFrequency;
    VellProperty<float> frequency_;
};
} // namespace VellExtension
