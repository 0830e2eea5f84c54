#pragma once

// The base of every status block (the device's, the power supply's, each
// channel's): two child string sensors, "<role>.Status" (at most 8
// characters) and "<role>.StatusReason" (256), which the subclass fills from
// the latest monitor record and device temperature record that the block
// caches. The block never sends a request: each monitor record schedules a
// read of the block, and the subclass's TransferFromPhysical computes the
// texts from the caches on the update worker. Both children are
// parent-managed: their own scheduling lands on the block, and their stored
// form carries only their labels.
//
// Stored form: the block's {"Label", "Children"} plus "PhysData" (the 60
// bytes of the monitor cache) and "PhysTemp" (the 24 bytes of the
// temperature cache), each Base64, so a recalled project shows the last
// known state. Recall checks both before it stores either: a text that is
// not Base64 fails with Serialization::Base64Exception, a wrong length with
// std::runtime_error "Fatal serialize/deserialize BaseVellStatus", a value
// that is not a string with the JSON library's type error; the caches stay
// as they were. An absent key keeps its cache.
//
// Threads and locks. Every call holds the device's lock, MonitorDataUpdate
// too: the device instance delivers monitor records from SetMonitorData,
// which runs under it (on the frame-event thread, or on an update worker that
// applies a kept record). That lock alone guards the two caches and the
// block's mark; the block has no mutex of its own.

#include <VellExtension/Items/IVellDeviceTemperatureDataItem.h>
#include <VellExtension/Items/IVellMonitorDataListener.h>
#include <VellExtension/Items/VellBlock.h>
#include <VellExtension/Messages/MonitorData.h>

#include <cstdint>
#include <memory>
#include <string>

namespace OCAModel
{
class SequentialOcaONoGenerator;
}

namespace VellExtension
{
class VellStringSensor;

class BaseVellStatus : public VellBlock, public IVellMonitorDataListener
{
public:
    static constexpr std::uint16_t StatusMaxLen = 8;
    static constexpr std::uint16_t StatusReasonMaxLen = 256;

    BaseVellStatus(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, std::uint32_t objectNumber,
                   std::uint32_t owner, IVellDeviceInstance& device);
    ~BaseVellStatus() override;

    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    // The block has nothing to write, and keeps its mark.
    void TransferToPhysical() override;

    // Caches the record and schedules a read of the block (once until the
    // read runs).
    void MonitorDataUpdate(tagMonitorData_t const& data) override;

    tagMonitorData_t ReadPhysicalMonitorData() const;
    // Refreshed first from the device's temperature data item, if it has
    // one; else the last record cached (zero until one was read).
    IVellDeviceTemperatureDataItem::TemperatureData ReadPhysicalTemperature();

    // Null when the child is not a string sensor; GetChild's
    // std::logic_error when it was removed.
    std::shared_ptr<VellStringSensor> GetStatusParam() const;
    std::shared_ptr<VellStringSensor> GetStatusReasonParam() const;

private:
    tagMonitorData_t monitorData_{};
    IVellDeviceTemperatureDataItem::TemperatureData temperatureData_{};
    std::uint32_t statusNumber_ = 0;
    std::uint32_t statusReasonNumber_ = 0;
};
} // namespace VellExtension
