/*
 * Implements the firmware manager object on BaseVellManager; both its ID and object number are the
 * fixed ObjectNumber, and it adds no state.
 */
#include <VellExtension/VellFirmwareManager.h>

namespace VellExtension
{
VellFirmwareManager::VellFirmwareManager(std::string const& role, IVellDeviceInstance& device)
    : BaseVellManager(role, device)
{
}

VellFirmwareManager::~VellFirmwareManager() = default;

std::uint32_t VellFirmwareManager::GetID() const
{
    return ObjectNumber;
}

std::uint32_t VellFirmwareManager::GetObjectNumber() const
{
    return ObjectNumber;
}
} // namespace VellExtension
