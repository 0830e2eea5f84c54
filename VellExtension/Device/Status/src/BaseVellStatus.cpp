/*
 * Builds the ".Status" and ".StatusReason" string children that every status block starts with. It
 * also keeps the latest monitor record and temperature record as the block's physical cache,
 * stored as base64 under "PhysData" and "PhysTemp" beside the block's own stored form.
 * MonitorDataUpdate copies a record into the cache and schedules a run; the subclass's
 * TransferFromPhysical then reads the cache through ReadPhysicalMonitorData and
 * ReadPhysicalTemperature. TransferToPhysical sends nothing, since a status block only shows what
 * the amplifier reports.
 */
#include <VellExtension/Status/BaseVellStatus.h>

#include <VellExtension/Generic/VellStringSensor.h>
#include <VellExtension/Items/Detail/StoredValue.h>

#include <Logger/Base64.h>
#include <OCAModel/SequentialOcaONoGenerator.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace VellExtension
{
namespace
{
using Bytes = std::vector<unsigned char>;

constexpr char const* StatusSuffix = ".Status";
constexpr char const* StatusReasonSuffix = ".StatusReason";

template <typename Record>
Bytes BytesOf(Record const& record)
{
    // The record is copied byte for byte, padding included, so the stored text always decodes to
    // exactly sizeof(Record) bytes, the length DecodeStored demands on recall.
    Bytes bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

// The decoded bytes of `key`, or nothing when it is absent; the wrong length
// fails before any cache is touched.
std::optional<Bytes> DecodeStored(nlohmann::json const& data, char const* key, std::size_t size)
{
    auto const* const stored = Detail::FindStored(data, key);
    if (stored == nullptr)
    {
        return std::nullopt;
    }
    // get<std::string> throws the JSON library's type error when the stored value is not a string.
    auto bytes = Serialization::Base64Decode(stored->get<std::string>());
    if (bytes.size() != size)
    {
        throw std::runtime_error("Fatal serialize/deserialize BaseVellStatus");
    }
    return bytes;
}

std::shared_ptr<VellStringSensor> MakeStatusChild(OCAModel::SequentialOcaONoGenerator& numbers,
                                                  std::string const& role, std::uint32_t owner,
                                                  IVellDeviceInstance& device, std::uint16_t maxLen)
{
    // Each child takes the next number from the shared generator, belongs to this block's object
    // number and starts with the empty text.
    auto child = std::make_shared<VellStringSensor>(role, numbers.GenerateONo(), owner, device, maxLen, "");
    // Marked parent-managed, so the block's own run fills the child's value.
    child->SetParentManagesPhysical(true);
    return child;
}
} // namespace

BaseVellStatus::BaseVellStatus(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                               std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device)
    : VellBlock(role, objectNumber, owner, device)
{
    auto status = MakeStatusChild(numbers, role + StatusSuffix, objectNumber, device, StatusMaxLen);
    auto reason = MakeStatusChild(numbers, role + StatusReasonSuffix, objectNumber, device, StatusReasonMaxLen);
    // The numbers are taken before the moves below empty the pointers; the getters find the
    // children by them.
    statusNumber_ = status->GetObjectNumber();
    statusReasonNumber_ = reason->GetObjectNumber();
    AddChild(std::move(status));
    AddChild(std::move(reason));
}

BaseVellStatus::~BaseVellStatus() = default;

nlohmann::json BaseVellStatus::SerializeItem() const
{
    auto stored = VellBlock::SerializeItem();
    stored["PhysData"] = Serialization::Base64Encode(BytesOf(monitorData_));
    stored["PhysTemp"] = Serialization::Base64Encode(BytesOf(temperatureData_));
    return stored;
}

void BaseVellStatus::DeserializeItem(nlohmann::json const& data)
{
    VellBlock::DeserializeItem(data);
    // Both keys are decoded and checked before either cache is written, so a wrong length in
    // "PhysTemp" also leaves the monitor cache untouched; an absent key keeps its cache as it was.
    auto const monitor = DecodeStored(data, "PhysData", sizeof(monitorData_));
    auto const temperature = DecodeStored(data, "PhysTemp", sizeof(temperatureData_));
    if (monitor)
    {
        std::memcpy(&monitorData_, monitor->data(), sizeof(monitorData_));
    }
    if (temperature)
    {
        std::memcpy(temperatureData_.data(), temperature->data(), sizeof(temperatureData_));
    }
}

void BaseVellStatus::TransferToPhysical()
{
}

void BaseVellStatus::MonitorDataUpdate(tagMonitorData_t const& data)
{
    std::memcpy(&monitorData_, &data, sizeof(monitorData_));
    // Only schedules: the verdict is worked out when the run reads the cache, so several records
    // that arrive before one run show only the last.
    ScheduleTransferFromPhysical();
}

tagMonitorData_t BaseVellStatus::ReadPhysicalMonitorData() const
{
    return monitorData_;
}

IVellDeviceTemperatureDataItem::TemperatureData BaseVellStatus::ReadPhysicalTemperature()
{
    // Refreshes the cache from the device's temperature item when there is one; without it the
    // last recalled or read record is returned.
    if (auto const item = GetParentDevice().GetTemperatureDataItem())
    {
        temperatureData_ = item->GetData();
    }
    return temperatureData_;
}

std::shared_ptr<VellStringSensor> BaseVellStatus::GetStatusParam() const
{
    // Null when the child is gone or of another class, as dynamic_pointer_cast gives.
    return std::dynamic_pointer_cast<VellStringSensor>(GetChild(statusNumber_));
}

std::shared_ptr<VellStringSensor> BaseVellStatus::GetStatusReasonParam() const
{
    return std::dynamic_pointer_cast<VellStringSensor>(GetChild(statusReasonNumber_));
}
} // namespace VellExtension
