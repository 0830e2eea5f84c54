/*
 * Keeps the last temperature record that the amplifier sent and asks for a new one whenever a read
 * is scheduled. The error handler turns the "no readings" acknowledge into a quiet end, so the
 * status blocks keep reading the earlier levels.
 */
#include <VellExtension/Status/VellDeviceTemperatureDataItem.h>

#include <VellExtension/Items/TolerantReadErrorHandler.h>
#include <VellExtension/Messages/StatusMessages.h>

namespace VellExtension
{
namespace
{
// The reply's readings are copied whole into TemperatureData, so a record size that no longer
// matches fails to compile.
static_assert(sizeof(IVellDeviceTemperatureDataItem::TemperatureData) == TemperatureRecordSize);

void TemperatureErrorHandler(std::string const& text, Vell::Command<MSG_CmdHdr> reply)
{
    // Returning without a throw leaves data_ as it was.
    if (IsAcknowledgeWithCode(reply, AckNoTemperatures))
    {
        return;
    }
    // Every other failure is thrown by the default thrower with the reply attached.
    ThrowVellNetworkMessageError(text, std::move(reply));
}
} // namespace

VellDeviceTemperatureDataItem::VellDeviceTemperatureDataItem(IVellDeviceInstance& device) : BaseVellItem(device)
{
}

VellDeviceTemperatureDataItem::~VellDeviceTemperatureDataItem() = default;

std::uint32_t VellDeviceTemperatureDataItem::GetID() const
{
    // Zero and the empty class ID: the item is no OCA object.
    return 0;
}

std::string VellDeviceTemperatureDataItem::GetVellClassID() const
{
    return {};
}

void VellDeviceTemperatureDataItem::TransferFromPhysical()
{
    // The request adds nothing to its record; a valid reply replaces data_ whole.
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetAmpTempReadings>(
        0, [](MSG_GetAmpTempReadings&) {},
        [this](MSG_SetAmpTempReadings const& reply) { data_ = reply.readings; }, &TemperatureErrorHandler);
}

IVellDeviceTemperatureDataItem::TemperatureData VellDeviceTemperatureDataItem::GetData() const
{
    return data_;
}

void VellDeviceTemperatureDataItem::MonitorDataUpdate(tagMonitorData_t const&)
{
    // The record's contents are not read; any monitor change triggers a fresh read.
    ScheduleTransferFromPhysical();
}
} // namespace VellExtension
