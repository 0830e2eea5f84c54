#pragma once

// A channel's mute, as an OcaBooleanActuator (value property 5.1), starting
// muted. Its read takes only a reply for its channel, exactly 1 counting as
// muted; its write sends 1 or 0.
//
// Stored form: the actuator's {"Label", "Setting"} plus "Mute", which is what
// an item whose parent manages its transfers recalls instead of "Setting".
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellBooleanActuator.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellAmpChanMute : public BaseVellAmpChannelItem, public VellBooleanActuator
{
public:
    VellAmpChanMute(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                    IVellDeviceInstance& device, short channel);
    ~VellAmpChanMute() override;

    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

private:
    bool IsMuted() const;
};
} // namespace VellExtension
