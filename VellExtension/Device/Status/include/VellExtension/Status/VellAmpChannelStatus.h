#pragma once

// A channel's status block (the channel block's role + ".Status"): three
// verdicts on the channel, each a status word ("Unknown", "OK", "Warning",
// "Fault") with a reason text, and the channel's temperature level. It sends
// nothing: each monitor record schedules a run, which reads the channel's
// flags word from the cached monitor record (offset 4 + 8 x channel) and its
// level from the device's temperature record (byte 8 + 4 x channel).
//
// Children, in this order: ".Status" and ".StatusReason" (the amplifier
// stage, built by the base), ".LoadStatus", ".LoadStatusReason" (the
// loudspeakers), ".SignalStatus", ".SignalStatusReason", ".TempLevel"
// (0 to 100). While the monitor record's on bit (bit 0 of byte 0) is clear,
// every verdict is "Unknown" with no reason; otherwise each verdict's table
// decides (VellAmpChannelStatus.cpp). Every run writes both children of
// every verdict; they publish only what changed.
//
// The channel index is checked first (std::logic_error "Bad amp channel
// index!" before anything is built). Stored form and locks: those of
// BaseVellStatus.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Status/BaseVellStatus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace VellExtension
{
class VellAmpChannelStatus : public BaseVellAmpChannelItem, public BaseVellStatus
{
public:
    using TempLevelSensor = VellNumericalSensor<unsigned char, OCAModel::IOcaUint8Sensor>;
    static constexpr unsigned char MaxTempLevel = 100;

    VellAmpChannelStatus(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, short channel,
                         std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device);
    ~VellAmpChannelStatus() override;

    void TransferFromPhysical() override;

    // Each computes one verdict from the record and writes its two children.
    void SetAmpStatus(tagMonitorData_t const& data);
    void SetLoadStatus(tagMonitorData_t const& data);
    void SetSignalStatus(tagMonitorData_t const& data);

    // Null when the child is gone or of another class.
    std::shared_ptr<TempLevelSensor> GetTempParam() const;
    std::shared_ptr<VellStringSensor> GetLoadStatusParam() const;
    std::shared_ptr<VellStringSensor> GetLoadStatusReasonParam() const;
    std::shared_ptr<VellStringSensor> GetSignalStatusParam() const;
    std::shared_ptr<VellStringSensor> GetSignalStatusReasonParam() const;

private:
    std::uint32_t loadStatusNumber_ = 0;
    std::uint32_t loadStatusReasonNumber_ = 0;
    std::uint32_t signalStatusNumber_ = 0;
    std::uint32_t signalStatusReasonNumber_ = 0;
    std::uint32_t tempLevelNumber_ = 0;
};
} // namespace VellExtension
