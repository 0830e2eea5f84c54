/*
 * Exposes the QRM mode as a two-position switch, read from the QRM global data and written with
 * the set-mode record.
 */
#include <VellExtension/Channel/VellQRMMode.h>

#include <VellExtension/Messages/QRMMessages.h>

#include <vector>

namespace VellExtension
{
namespace
{
std::vector<SwitchActuatorPosition> const& ModePositions()
{
    // The list order is the mode number exchanged with the device: index 0 is Custom and 1 is
    // Auto.
    static std::vector<SwitchActuatorPosition> const positions{{"Custom", true}, {"Auto", true}};
    return positions;
}
} // namespace

VellQRMMode::VellQRMMode(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                         IVellDeviceInstance& device, unsigned short position)
    : VellSwitchActuator(role, objectNumber, owner, device, position, ModePositions())
{
}

VellQRMMode::~VellQRMMode() = default;

void VellQRMMode::TransferFromPhysical()
{
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetQRMGlobalData>(
        0, [](MSG_GetQRMGlobalData&) {}, [this](MSG_SetQRMMode const& reply) {
            std::uint32_t const mode = reply.mode;
            // A reply mode past the last position, such as 2 with two positions, is ignored and
            // the current position stays.
            if (mode < ModePositions().size())
            {
                SetPositionProperty(static_cast<unsigned short>(mode));
            }
        });
}

void VellQRMMode::TransferToPhysical()
{
    SendDataToPhysicalIfTransferAllowed<MSG_SetQRMMode>(
        0, [this](MSG_SetQRMMode& request) { request.mode = std::uint32_t{Position().Get()}; });
}
} // namespace VellExtension
