#include <VellExtension/Channel/VellAmpChanLabel.h>

#include "AmpChannelTransfer.h"

namespace VellExtension
{
namespace
{
constexpr std::uint16_t ReadType = 872;
constexpr std::uint16_t WriteType = 873;
} // namespace

VellAmpChanLabel::VellAmpChanLabel(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                   IVellDeviceInstance& device, short channel, std::string const& initial)
    : BaseVellAmpChannelItem(channel),
      VellStringActuator(role, objectNumber, owner, device, AmpChannelTextSize, initial)
{
}

VellAmpChanLabel::~VellAmpChanLabel() = default;

void VellAmpChanLabel::TransferFromPhysical()
{
    Detail::ReadAmpChannelRecord<MSG_GetAmpChLabel, MSG_SetAmpChLabel>(
        *this, ReadType, [this](MSG_SetAmpChLabel const& reply) { SetStringProperty(ReadAmpChannelText(reply)); });
}

void VellAmpChanLabel::TransferToPhysical()
{
    Detail::WriteAmpChannelRecord<MSG_SetAmpChLabel>(*this, WriteType, [this](MSG_SetAmpChLabel& request) {
        std::string label;
        GetSetting(label);
        WriteAmpChannelText(request, label);
    });
}
} // namespace VellExtension
