#include <VellExtension/Channel/VellAmpChanPKLMProfile.h>

#include "AmpChannelTransfer.h"
#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

namespace VellExtension
{
namespace
{
// The position is the profile number's low half.
constexpr std::uint32_t PositionMask = 0xFFFF;
constexpr char const* PositionKey = "Position";
} // namespace

std::vector<SwitchSensorPosition> const& VellAmpChanPKLMProfile::ProfileNames()
{
    static std::vector<SwitchSensorPosition> const names{
        {"Classic"}, {"Acoustic"}, {"Universal"}, {"Pop/Rock"}, {"Voice"}, {"Old SUB"}, {"SUB/LF"},
        {"Test1"},   {"Test2"},    {"SUB"},       {"LF"},       {"MF"},    {"HF"},
    };
    return names;
}

VellAmpChanPKLMProfile::VellAmpChanPKLMProfile(std::string const& role, std::uint32_t objectNumber,
                                               std::uint32_t owner, IVellDeviceInstance& device,
                                               unsigned short const& position, short channel)
    : BaseVellAmpChannelItem(channel), VellSwitchSensor(role, objectNumber, owner, device, position, ProfileNames())
{
}

VellAmpChanPKLMProfile::~VellAmpChanPKLMProfile() = default;

void VellAmpChanPKLMProfile::DeserializeItem(nlohmann::json const& data)
{
    // The switch base schedules a write on a recall, a switch being an
    // actuator class; only the amplifier sets the profile, so a recalled
    // profile is read afresh instead, also when the recall fails half way.
    auto const readAfresh = [this] {
        if (GetScheduledTransfer() == ToPhysical)
        {
            SetScheduledTransfer(FromPhysical);
        }
    };
    try
    {
        auto const* const position = Detail::FindStored(data, PositionKey);
        if (position != nullptr && position->is_null())
        {
            auto withoutPosition = data;
            withoutPosition.erase(PositionKey);
            VellSwitchSensor::DeserializeItem(withoutPosition);
        }
        else
        {
            VellSwitchSensor::DeserializeItem(data);
        }
    }
    catch (...)
    {
        readAfresh();
        throw;
    }
    readAfresh();
}

void VellAmpChanPKLMProfile::TransferFromPhysical()
{
    Detail::ReadAmpChannelRecord<MSG_GetAmpChPKLMProfile>(
        *this, [this](MSG_SetAmpChPKLMProfile const& reply) {
            SetReadingProperty(static_cast<unsigned short>(reply.value & PositionMask));
        });
}
} // namespace VellExtension
