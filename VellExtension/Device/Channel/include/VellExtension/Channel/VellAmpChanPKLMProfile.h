#pragma once

// A channel's limiter profile, as an OcaSwitch sensor (VellSwitchSensor,
// value property 4.1) of 13 named positions, "Classic" (0) to "HF" (12). Its
// read takes only a reply for its channel and passes quietly over an
// acknowledge -13 (TolerantReadErrorHandler); the low 16 bits of the reply's
// number are the position, and a position the item does not name is ignored
// (the transfer still succeeds).
//
// Stored form and recall are the switch sensor's ("Position", "Positions"):
// recalled names replace the item's own. A null "Position" counts as absent,
// as every channel item's number does, and a recall schedules a fresh read
// (where the switch base would schedule a write, which for a sensor sends
// nothing).
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellSwitchSensor.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VellExtension
{
class VellAmpChanPKLMProfile : public BaseVellAmpChannelItem, public VellSwitchSensor
{
public:
    // The amplifier's profiles, by position.
    static std::vector<SwitchSensorPosition> const& ProfileNames();

    VellAmpChanPKLMProfile(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                           IVellDeviceInstance& device, unsigned short const& position, short channel);
    ~VellAmpChanPKLMProfile() override;

    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
};
} // namespace VellExtension
