#pragma once

// A device instance with the real device-level items, built as a factory
// builds one: the firmware, device, power and subscription managers, the root
// block with the reset block and the selection item (the device's selection
// listener), and a monitor-data listener that records what reaches it. A
// test adds its own items through `addItems`. DeviceLevelFactory makes such
// instances for the server's device layer (for loopback runs against the
// Python fake amplifier), keeping the last one it made.

#include <Testing/Unowned.h>
#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Instance/VellDeviceManager.h>
#include <VellExtension/Instance/VellFirmwareManager.h>
#include <VellExtension/Instance/VellPowerManager.h>
#include <VellExtension/Instance/VellReset.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Instance/VellSelectFrame.h>
#include <VellExtension/Items/IVellMonitorDataListener.h>
#include <VellExtension/Items/VellSubscriptionManager.h>

#include <Common/IDeviceInstanceFactory.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Testing
{
// Records the monitor data it is told; called with the device locked.
class MonitorDataRecorder final : public ::VellExtension::IVellMonitorDataListener
{
public:
    void MonitorDataUpdate(::VellExtension::tagMonitorData_t const& data) override
    {
        std::lock_guard const lock(mutex_);
        received_.push_back(data);
    }
    std::size_t Count() const
    {
        std::lock_guard const lock(mutex_);
        return received_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<::VellExtension::tagMonitorData_t> received_;
};

struct DeviceLevelInstance
{
    using AddItems = std::function<void(DeviceLevelInstance&)>;

    DeviceLevelInstance(::VellExtension::IVellServices& services, int productType, std::string const& modelName,
                        AddItems const& addItems = {})
        : description{"Dravik", modelName, "1.0a"},
          instance(::VellExtension::VellDeviceInstance::CreateInstance(Unowned(services), productType))
    {
        auto& device = *instance;
        firmwareManager = std::make_shared<::VellExtension::VellFirmwareManager>("Dev.FirmwareManager", device);
        deviceManager = std::make_shared<::VellExtension::VellDeviceManager>("Dev.DeviceManager", device, description);
        powerManager = std::make_shared<::VellExtension::VellPowerManager>("Dev.PowerManager", device);
        subscriptionManager =
            std::make_shared<::VellExtension::VellSubscriptionManager>("Dev.SubscriptionManager", device);
        rootBlock = std::make_shared<::VellExtension::VellRootBlock>(device);
        device.SetFirmwareManager(firmwareManager);
        device.SetDeviceManager(deviceManager);
        device.SetPowerManager(powerManager);
        device.SetSubscriptionManager(subscriptionManager);
        device.SetRootBlock(rootBlock);
        auto& numbers = device.GetObjectNumberGenerator();
        reset = std::make_shared<::VellExtension::VellReset>(numbers, "Dev.Reset", numbers.GenerateONo(),
                                                           ::VellExtension::VellRootBlock::ObjectNumber, device);
        rootBlock->AddChild(reset);
        selected = std::make_shared<::VellExtension::VellSelectFrame>("Dev.Selected", numbers.GenerateONo(),
                                                                    ::VellExtension::VellRootBlock::ObjectNumber, device);
        rootBlock->AddChild(selected);
        device.SetSelectedStatusListener(selected);
        device.AddMonitorDataListener(monitorData);
        if (addItems)
        {
            addItems(*this);
        }
    }

    OCAModel::OcaModelDescription description;
    std::shared_ptr<::VellExtension::VellDeviceInstance> instance;
    std::shared_ptr<::VellExtension::VellFirmwareManager> firmwareManager;
    std::shared_ptr<::VellExtension::VellDeviceManager> deviceManager;
    std::shared_ptr<::VellExtension::VellPowerManager> powerManager;
    std::shared_ptr<::VellExtension::VellSubscriptionManager> subscriptionManager;
    std::shared_ptr<::VellExtension::VellRootBlock> rootBlock;
    std::shared_ptr<::VellExtension::VellReset> reset;
    std::shared_ptr<::VellExtension::VellSelectFrame> selected;
    std::shared_ptr<MonitorDataRecorder> monitorData = std::make_shared<MonitorDataRecorder>();
};

class DeviceLevelFactory final : public Common::IDeviceInstanceFactory
{
public:
    DeviceLevelFactory(::VellExtension::IVellServices& services, std::string typeID, int productID,
                       DeviceLevelInstance::AddItems addItems = {})
        : services_(services), typeID_(std::move(typeID)), productID_(productID), addItems_(std::move(addItems))
    {
    }

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override
    {
        auto made = std::make_shared<DeviceLevelInstance>(services_, productID_, typeID_, addItems_);
        std::lock_guard const lock(mutex_);
        last_ = made;
        return made->instance;
    }
    std::string GetTypeID() const override { return typeID_; }
    int GetProductID() const override { return productID_; }

    // The items of the last instance made (their instance may have gone).
    std::shared_ptr<DeviceLevelInstance> Last() const
    {
        std::lock_guard const lock(mutex_);
        return last_;
    }

private:
    ::VellExtension::IVellServices& services_;
    std::string const typeID_;
    int const productID_;
    DeviceLevelInstance::AddItems const addItems_;
    mutable std::mutex mutex_;
    std::shared_ptr<DeviceLevelInstance> last_;
};
} // namespace Testing
