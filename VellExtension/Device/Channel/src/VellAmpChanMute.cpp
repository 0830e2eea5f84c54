/*
 * A channel's mute as a boolean actuator, muted from construction. A read sets the setting from
 * the reply, and a write sends 1 for muted and 0 otherwise. Besides the actuator's own stored
 * form, the item stores "Mute". A recall applies that value only when the parent manages the
 * physical device.
 */
#include <VellExtension/Channel/VellAmpChanMute.h>

#include "AmpChannelTransfer.h"
#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace
{
constexpr std::int32_t Muted = 1;
constexpr std::int32_t Unmuted = 0;
constexpr bool InitiallyMuted = true;
} // namespace

VellAmpChanMute::VellAmpChanMute(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                 IVellDeviceInstance& device, short channel)
    : BaseVellAmpChannelItem(channel), VellBooleanActuator(role, objectNumber, owner, device, InitiallyMuted)
{
}

VellAmpChanMute::~VellAmpChanMute() = default;

// Both the stored form and the write take their value from here.
bool VellAmpChanMute::IsMuted() const
{
    bool muted = false;
    GetSetting(muted);
    return muted;
}

nlohmann::json VellAmpChanMute::SerializeItem() const
{
    auto stored = VellBooleanActuator::SerializeItem();
    stored["Mute"] = IsMuted();
    return stored;
}

void VellAmpChanMute::DeserializeItem(nlohmann::json const& data)
{
    VellBooleanActuator::DeserializeItem(data);
    bool muted = false;
    // The parent check comes first, so when the parent does not manage the physical device the
    // "Mute" key is not read at all.
    if (GetParentManagesPhysical() && Detail::ReadStored(data, "Mute", muted))
    {
        SetSettingProperty(muted);
    }
}

void VellAmpChanMute::TransferFromPhysical()
{
    // Only a reply value of 1 means muted; any other value unmutes the setting.
    Detail::ReadAmpChannelRecord<MSG_GetAmpChMute>(
        *this, [this](MSG_SetAmpChMute const& reply) { SetSettingProperty(reply.value == Muted); });
}

void VellAmpChanMute::TransferToPhysical()
{
    Detail::WriteAmpChannelRecord<MSG_SetAmpChMute>(
        *this, [this](MSG_SetAmpChMute& request) { request.value = IsMuted() ? Muted : Unmuted; });
}
} // namespace VellExtension
