#pragma once

// A model adapter whose frames are fakes (Fakes/NTALFrame.h), on services
// of its own (no backend): the device manager is a fake one whose managed
// devices are what the test lists, the project manager the one the test sets
// in `services`, and every frame the adapter asks for is a FakeNTALFrame whose
// frame and channel IDs come from the adapter's generator, as a real frame's
// do. The rig keeps the frames it made (the last one per device) and fails
// the creation for devices in `failing`. A frame of a device that has an
// active instance (ManageWithInstance, the fake manager's virtual devices)
// stands in front of that device and instance, with its type. The online
// frame of a device (the sync job's device side) is the test's entry in
// `online`, none without one.
//
//   Testing::AdapterRig rig;
//   rig.Manage(rig.Device(1));
//   rig.adapter.SynchronizeDeviceList();
//   auto& frame = rig.Frame(rig.Device(1));

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Configuration/NeskConfiguration.h>

#include <Fakes/DeviceLayer.h>
#include <Fakes/NTALFrame.h>
#include <Fakes/NTALServices.h>
#include <Fakes/ProjectManager.h>

#include <Common/DeviceID.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace Testing
{
class AdapterRig
{
public:
    AdapterRig() { adapter.SetConfiguration(configuration); }

    static std::shared_ptr<Fakes::FakeNTALServices> ServicesOver(Fakes::FakeDeviceManager& manager,
                                                                 Fakes::FakeProjectManager& projects)
    {
        auto services = std::make_shared<Fakes::FakeNTALServices>();
        services->deviceManager = &manager;
        services->projectManager = &projects;
        return services;
    }

    // 00000000-0000-0000-0000-0000000000NN, NN the number in hex.
    static Common::DeviceID Device(unsigned number)
    {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012x", number);
        return Common::DeviceIDFromString(text);
    }

    void Manage(Common::DeviceID const& deviceID, bool managed = true)
    {
        manager.AddDevice(deviceID.ToString(), managed);
    }

    void Unmanage(Common::DeviceID const& deviceID) { manager.UnmanageDevice(deviceID); }

    // A device with one active instance whose data is `configuration`.
    std::shared_ptr<Fakes::FakeDevice> ManageWithInstance(Common::DeviceID const& deviceID, bool managed = true,
                                                          std::string const& configuration = "default")
    {
        auto device = manager.AddDevice(deviceID.ToString(), managed);
        device->AddInstance(deviceID.ToString(), Common::DeviceInstanceClassification::Active)->configuration =
            configuration;
        return device;
    }

    Fakes::FakeDeviceManager& Manager() { return manager; }

    // The last frame made for the device.
    Fakes::FakeNTALFrame& Frame(Common::DeviceID const& deviceID)
    {
        std::lock_guard lock(mutex_);
        auto const found = made_.find(deviceID);
        if (found == made_.end())
        {
            throw std::logic_error("no frame made for " + deviceID.ToString());
        }
        return *found->second;
    }

    Fakes::FakeNTALChannel& Channel(Common::DeviceID const& deviceID, std::size_t index)
    {
        return static_cast<Fakes::FakeNTALChannel&>(*Frame(deviceID).channels.at(index));
    }

    std::shared_ptr<NTAL::INTALFrame> MakeFrame(std::weak_ptr<NTAL::INTALIDGenerator> const& weakGenerator,
                                                Common::DeviceID const& deviceID)
    {
        if (failing.count(deviceID) != 0)
        {
            throw std::runtime_error("Role path 'Dev.Channels' not found");
        }
        auto const generator = weakGenerator.lock();
        if (!generator)
        {
            throw std::logic_error("generator gone");
        }
        auto frame = std::make_shared<Fakes::FakeNTALFrame>(deviceID);
        frame->id = generator->GetFrameID(deviceID);
        frame->log = frameLog;
        if (auto const device = Manager().FindDevice(deviceID).lock())
        {
            auto const active = device->GetInstances(Common::DeviceInstanceClassification::Active);
            if (!active.empty())
            {
                frame->device = device;
                frame->instance = active.front().instance;
                frame->typeID = device->GetTypeID();
            }
        }
        frame->document = {{"id", frame->id}, {"device_id", deviceID.ToString()}};
        for (std::size_t index = 0; index < channelsPerFrame; ++index)
        {
            auto const channelID = generator->GetChannelID(deviceID, index);
            frame->channels.push_back(
                std::make_shared<Fakes::FakeNTALChannel>(channelID, nlohmann::json{{"id", channelID}}));
        }
        std::lock_guard lock(mutex_);
        made_[deviceID] = frame;
        return frame;
    }

    std::shared_ptr<NTAL::INTALFrame> MakeOnlineFrame(Common::DeviceID const& deviceID)
    {
        std::lock_guard lock(mutex_);
        auto const found = online.find(deviceID);
        return found != online.end() ? found->second : nullptr;
    }

    Fakes::FakeDeviceManager manager;
    Fakes::FakeProjectManager projects;
    std::shared_ptr<Fakes::FakeNTALServices> services = ServicesOver(manager, projects);
    std::size_t channelsPerFrame = 2;
    std::set<Common::DeviceID> failing;
    std::map<Common::DeviceID, std::shared_ptr<Fakes::FakeNTALFrame>> online;
    // Given to every frame made from then on.
    std::shared_ptr<Fakes::CallLog> frameLog;
    std::shared_ptr<NTAL::NeskConfiguration> configuration = std::make_shared<NTAL::NeskConfiguration>();
    NTAL::TolvoModelAdapter adapter{
        services, [this](auto const& generator, auto const& deviceID) { return MakeFrame(generator, deviceID); },
        [this](auto const&, auto const& deviceID) { return MakeOnlineFrame(deviceID); }};

private:
    mutable std::mutex mutex_;
    std::map<Common::DeviceID, std::shared_ptr<Fakes::FakeNTALFrame>> made_;
};
} // namespace Testing
