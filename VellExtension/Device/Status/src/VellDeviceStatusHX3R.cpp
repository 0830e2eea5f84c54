/*
 * Supplies word B of the first platform's device status through a blocking hardware status request
 * with MSG_GetK7StatusDataRev1.
 */
#include <VellExtension/Status/VellDeviceStatusHX3R.h>

#include "HardwareStatusRequest.h"

namespace VellExtension
{
VellDeviceStatusHX3R::~VellDeviceStatusHX3R() = default;

std::uint16_t VellDeviceStatusHX3R::GetHWStatus()
{
    return Detail::RequestHardwareStatus<MSG_GetK7StatusDataRev1>(GetParentDevice());
}
} // namespace VellExtension
