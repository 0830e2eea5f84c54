/*
 * Supplies word B of the second platform's device status through a blocking hardware status
 * request with MSG_GetK7StatusData.
 */
#include <VellExtension/Status/VellDeviceStatusHX5R.h>

#include "HardwareStatusRequest.h"

namespace VellExtension
{
VellDeviceStatusHX5R::~VellDeviceStatusHX5R() = default;

std::uint16_t VellDeviceStatusHX5R::GetHWStatus()
{
    return Detail::RequestHardwareStatus<MSG_GetK7StatusData>(GetParentDevice());
}
} // namespace VellExtension
