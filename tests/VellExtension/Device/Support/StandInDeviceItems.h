#pragma once

// Stand-ins for the device item classes that a device instance holds itself:
// the four managers, meters and a temperature data item, each answering "not
// implemented" to the OCA operations that the item classes will add, with
// knobs for what the instance asks of them. The managers' transfers and stored
// forms are the item base's, so the instance's tests see no manager traffic. StandInInstance builds an
// instance as a factory does: the managers, the root block with a label
// worker and a test item (which reads through the item templates), and a
// temperature data item when asked.

#include "TestItem.h"
#include "TestWorkers.h"

#include <Testing/Unowned.h>
#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Instance/VellDeviceManager.h>
#include <VellExtension/Instance/VellFirmwareManager.h>
#include <VellExtension/Instance/VellPowerManager.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Items/IVellDeviceTemperatureDataItem.h>
#include <VellExtension/Items/IVellMonitorDataListener.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Module/VellMeter.h>

#include <OCAModel/IOcaStringActuator.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Testing
{
class StandInDeviceManager : public ::VellExtension::VellDeviceManager
{
public:
    // description_ is a static member, so it already exists when the base constructor receives it.
    explicit StandInDeviceManager(::VellExtension::IVellDeviceInstance& device)
        : VellDeviceManager("Dev.DeviceManager", device, description_)
    {
    }
    OcaStatus GetDeviceName(std::string& name) const override
    {
        // Answers the name the item currently holds, so a test sets the name through DeviceName()
        // rather than through a reply.
        name = DeviceName().Get();
        return OCAModel::OcaStatusCode::OK;
    }
    void TransferFromPhysical() override { BaseVellItem::TransferFromPhysical(); }
    void TransferToPhysical() override { BaseVellItem::TransferToPhysical(); }
    nlohmann::json SerializeItem() const override { return BaseVellItem::SerializeItem(); }
    // Deserialization goes to BaseVellManager while serialization goes to BaseVellItem.
    void DeserializeItem(nlohmann::json const& data) override { BaseVellManager::DeserializeItem(data); }
    OcaStatus GetEnabled(bool&) const override { return Unimplemented; }
    OcaStatus GetManagers(std::vector<OCAModel::OcaManagerDescriptor>&) const override { return Unimplemented; }
    OcaStatus GetMessage(std::string&) const override { return Unimplemented; }
    OcaStatus GetModelDescription(OCAModel::OcaModelDescription&) const override { return Unimplemented; }
    OcaStatus GetModelGUID(OCAModel::OcaModelGUID&) const override { return Unimplemented; }
    OcaStatus GetSerialNumber(std::string&) const override { return Unimplemented; }
    OcaStatus GetState(OCAModel::OcaDeviceState&) const override { return Unimplemented; }
    int GetBusy() override { return 0; }
    OcaStatus SetEnabled(bool const&) override { return Unimplemented; }
    OcaStatus SetMessage(std::string const&) override { return Unimplemented; }
    OcaStatus GetLockable(bool*) const override { return Unimplemented; }
    OcaStatus Lock() override { return Unimplemented; }
    OcaStatus Unlock() override { return Unimplemented; }

private:
    static inline OCAModel::OcaModelDescription description_{"Dravik", "JORVA 9N22", "1.0a"};
};

// Its check gives the verdict set here, or fails with `failure`.
class StandInFirmwareManager : public ::VellExtension::VellFirmwareManager
{
public:
    explicit StandInFirmwareManager(::VellExtension::IVellDeviceInstance& device)
        : VellFirmwareManager("Dev.FirmwareManager", device), device_(device)
    {
    }
    // The check is counted before anything else, so a failing check counts too. With `failure`
    // set, it throws before the verdict is given, and the device's compatibility is left as it
    // was. For example, with failure = "down", checks becomes 1 and nothing reaches
    // SetFirmwareCompatibility.
    void FetchComponentVersions() override
    {
        ++checks;
        if (failure)
        {
            throw ::VellExtension::VellNetworkErrorException(*failure);
        }
        device_.SetFirmwareCompatibility(verdict);
    }
    // Skips the firmware manager's own read, leaving FetchComponentVersions as the only path that
    // sets a verdict.
    void TransferFromPhysical() override { BaseVellItem::TransferFromPhysical(); }
    OcaStatus GetComponentVersions(std::vector<OCAModel::OcaVersion>&) const override { return Unimplemented; }
    OcaStatus StartUpdateProcess() override { return Unimplemented; }
    OcaStatus BeginActiveImageUpdate(OCAModel::OcaComponent&) override { return Unimplemented; }
    OcaStatus AddImageData(unsigned int, std::vector<std::uint8_t> const&) override { return Unimplemented; }
    OcaStatus VerifyImage(std::vector<std::uint8_t> const&) override { return Unimplemented; }
    OcaStatus EndActiveImageUpdate() override { return Unimplemented; }
    OcaStatus BeginPassiveComponentUpdate(OCAModel::OcaComponent const&, std::vector<std::uint8_t> const&,
                                          std::string const&) override
    {
        return Unimplemented;
    }
    OcaStatus EndUpdateProcess() override { return Unimplemented; }
    OcaStatus GetLockable(bool*) const override { return Unimplemented; }
    OcaStatus Lock() override { return Unimplemented; }
    OcaStatus Unlock() override { return Unimplemented; }

    ::VellExtension::IVellDeviceInstance::FirmwareCompatibility verdict = ::VellExtension::VellDeviceInstance::Compatible;
    // Takes precedence over `verdict` whenever it holds a text.
    std::optional<std::string> failure;
    // The number of FetchComponentVersions calls so far, failed ones included.
    int checks = 0;

private:
    ::VellExtension::IVellDeviceInstance& device_;
};

// GetState answers the held state, or `stateStatus` when that is not OK.
class StandInPowerManager : public ::VellExtension::VellPowerManager
{
public:
    explicit StandInPowerManager(::VellExtension::IVellDeviceInstance& device)
        : VellPowerManager("Dev.PowerManager", device)
    {
    }
    OcaStatus GetState(OCAModel::OcaPowerState& state) const override
    {
        // The held state is written out even when stateStatus is not OK, so the caller gets both
        // the state and the chosen status.
        state = PowerState().Get();
        return stateStatus;
    }
    OcaStatus SetState(OCAModel::OcaPowerState const&) override { return Unimplemented; }
    OcaStatus GetLockable(bool*) const override { return Unimplemented; }
    OcaStatus Lock() override { return Unimplemented; }
    OcaStatus Unlock() override { return Unimplemented; }

    // Set this to any non-OK code to make GetState report it.
    OcaStatus stateStatus = OCAModel::OcaStatusCode::OK;
};

class StandInMeter : public ::VellExtension::VellMeter
{
public:
    using VellMeter::VellMeter;
    // Keeps each top-level value it is fed, oldest first, instead of turning it into a reading.
    void UpdateFromTopLevel(float value) override { values.push_back(value); }
    OcaStatus GetReading(float&, float&, float&) const override { return Unimplemented; }
    OcaStatus GetReadingState(OCAModel::OcaSensorReadingState&) const override { return Unimplemented; }

    // Every value UpdateFromTopLevel received, in arrival order.
    std::vector<float> values;
};

// The temperature data item: an item outside the tree that counts updates.
class StandInTemperatureItem : public TestItem,
                               public ::VellExtension::IVellDeviceTemperatureDataItem,
                               public ::VellExtension::IVellMonitorDataListener
{
public:
    // Takes object number 0 and is never added to the root block. Its scheduled transfer is
    // cleared at once, as StandInInstance does for the label worker.
    explicit StandInTemperatureItem(::VellExtension::IVellDeviceInstance& device) : TestItem(device, 0)
    {
        ClearScheduledTransfer();
    }
    // Only counts; no transfer runs, so the instance's updates of this item cause no network
    // traffic.
    void Update() override { ++updates; }
    // Returns value-initialised data.
    TemperatureData GetData() const override { return {}; }
    void MonitorDataUpdate(::VellExtension::tagMonitorData_t const&) override {}

    // Counts the instance's calls to Update on this item.
    int updates = 0;
};

// Records the monitor data it is told.
class RecordingMonitorListener final : public ::VellExtension::IVellMonitorDataListener
{
public:
    // Keeps each record it is told, oldest first.
    void MonitorDataUpdate(::VellExtension::tagMonitorData_t const& data) override { received.push_back(data); }
    std::vector<::VellExtension::tagMonitorData_t> received;
};

// An instance of product 20 built as a factory builds one.
struct StandInInstance
{
    static constexpr int ProductType = 20;

    // The services object is passed through Unowned, and the instance is made with ProductType.
    // With withTemperatureItem left true, the instance also gets a temperature data item.
    StandInInstance(::VellExtension::IVellServices& services, bool withTemperatureItem = true)
        : instance(::VellExtension::VellDeviceInstance::CreateInstance(Unowned(services), ProductType))
    {
        auto& device = *instance;
        deviceManager = std::make_shared<StandInDeviceManager>(device);
        powerManager = std::make_shared<StandInPowerManager>(device);
        firmwareManager = std::make_shared<StandInFirmwareManager>(device);
        // A real subscription manager, so subscriptions such as ItemEvents makes reach real event
        // delivery.
        subscriptionManager = std::make_shared<::VellExtension::VellSubscriptionManager>("Dev.SubscriptionManager",
                                                                                       device);
        rootBlock = std::make_shared<::VellExtension::VellRootBlock>(device);
        // Every manager and the root block are made before any is handed over, so each setter
        // receives a fully built object.
        device.SetDeviceManager(deviceManager);
        device.SetPowerManager(powerManager);
        device.SetFirmwareManager(firmwareManager);
        device.SetSubscriptionManager(subscriptionManager);
        device.SetRootBlock(rootBlock);
        // Numbers come from the instance's own generator. The label therefore gets the first
        // number taken here and the test item the next one.
        auto& generator = device.GetObjectNumberGenerator();
        // The label's parent is the root block's fixed object number, matching the block it is
        // added to just below.
        label = std::make_shared<TestWorker<OCAModel::IOcaStringActuator>>("Dev.Label", generator.GenerateONo(),
                                                                            ::VellExtension::VellRootBlock::ObjectNumber,
                                                                            device);
        // The label's scheduled transfer is cleared, so the instance's first update does not send
        // anything on its behalf.
        label->ClearScheduledTransfer();
        rootBlock->AddChild(label);
        // The item gets a generated number, not TestObjectNumber. Its default read asks for
        // channel 2, the channel InstanceRig's responder answers with 1.5.
        item = std::make_shared<TestItem>(device, generator.GenerateONo());
        rootBlock->AddChild(item);
        // When this is false, `temperature` stays null and the instance has no temperature data
        // item.
        if (withTemperatureItem)
        {
            temperature = std::make_shared<StandInTemperatureItem>(device);
            device.SetTemperatureDataItem(temperature);
        }
    }

    // InstanceRig wraps this pointer in the device handle that the manager's devices map holds.
    std::shared_ptr<::VellExtension::VellDeviceInstance> instance;
    std::shared_ptr<StandInDeviceManager> deviceManager;
    std::shared_ptr<StandInPowerManager> powerManager;
    std::shared_ptr<StandInFirmwareManager> firmwareManager;
    std::shared_ptr<::VellExtension::VellSubscriptionManager> subscriptionManager;
    std::shared_ptr<::VellExtension::VellRootBlock> rootBlock;
    std::shared_ptr<TestWorker<OCAModel::IOcaStringActuator>> label;
    std::shared_ptr<TestItem> item;
    // Null unless the constructor was asked for a temperature item.
    std::shared_ptr<StandInTemperatureItem> temperature;
};
} // namespace Testing
