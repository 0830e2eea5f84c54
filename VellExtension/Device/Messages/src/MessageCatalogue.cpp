#include <VellExtension/Messages/MessageCatalogue.h>

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/DeviceCommandMessages.h>
#include <VellExtension/Messages/ImpedanceSweepMessages.h>
#include <VellExtension/Messages/ManagerMessages.h>
#include <VellExtension/Messages/ModuleMessages.h>
#include <VellExtension/Messages/OhmwatchMessages.h>
#include <VellExtension/Messages/QRMMessages.h>
#include <VellExtension/Messages/StatusMessages.h>

#include <algorithm>
#include <array>

namespace VellExtension
{
namespace
{
template <RequestRecord... Requests>
constexpr std::array<MessageTransfer, sizeof...(Requests)> TransfersOf()
{
    return {TransferOf<Requests>()...};
}

constexpr auto Transfers = TransfersOf<
    // Meters, device name, selection, reset, front panel.
    MSG_StopMeter, MSG_StartMeter, MSG_DownloadName, MSG_SelectFrame, MSG_FactoryReset, MSG_FrontPanelFreeze,
    // SPI slot, power supply limiter, standby, temperatures.
    MSG_GetSPISlot, MSG_GetDravikFuseData, MSG_SetDravikFuseData, MSG_SetStandby, MSG_GetDravikFuseLimited,
    MSG_GetAmpTempReadings,
    // The channel items.
    MSG_GetAmpChGain, MSG_GetAmpChAttenuation, MSG_SetAmpChAttenuation, MSG_GetAmpChMute, MSG_SetAmpChMute,
    MSG_GetAmpChPKLMThreshold, MSG_GetAmpChPKLMProfile, MSG_GetAmpChBridged, MSG_SetAmpChBridged,
    MSG_GetAmpChPKLMActualThreshold, MSG_GetAmpChModuleName, MSG_GetAmpChDspOutChName,
    // Power management.
    MSG_GetQRMGlobalData, MSG_SetQRMMode, MSG_GetQRMChCrestFactor, MSG_SetQRMChCrestFactor,
    MSG_GetQRMChVPLThreshold, MSG_SetQRMChVPLThreshold, MSG_GetQRMChNominalLoad, MSG_SetQRMChNominalLoad,
    // Load monitoring and the impedance sweep.
    MSG_StartLoadMonCalibration, MSG_GetLoadMonCalibrationResult, MSG_GetLoadMonCalibrationStatus,
    MSG_GetLoadMonReadings, MSG_GetLoadMonChannelParams, MSG_SetLoadMonChannelParams, MSG_StartImpedanceSweep,
    MSG_GetImpedanceSweepStatus, MSG_GetImpedanceSweepResult,
    // Device configuration, version information, hardware status, label.
    MSG_GetDeviceConfig, MSG_GetBIIVersionInfo, MSG_GetK7StatusDataRev1, MSG_GetK7StatusData, MSG_GetAmpChLabel,
    MSG_SetAmpChLabel,
    // The module gain.
    MSG_SetPUParam1, MSG_GetPUParam>();

// A read is answered by the type after its own; writes and commands by the
// acknowledge.
constexpr bool RepliesFollowTheirRequests()
{
    return std::ranges::all_of(Transfers, [](MessageTransfer const& t) {
        return t.kind == TransferKind::Read ? t.replyType == t.requestType + 1 : t.replyType == MSG_Ack::Type;
    });
}
static_assert(RepliesFollowTheirRequests());

constexpr bool InAscendingRequestType()
{
    return std::ranges::is_sorted(Transfers, {}, &MessageTransfer::requestType);
}
static_assert(InAscendingRequestType());
} // namespace

std::span<MessageTransfer const> MessageTransfers()
{
    return Transfers;
}
} // namespace VellExtension
