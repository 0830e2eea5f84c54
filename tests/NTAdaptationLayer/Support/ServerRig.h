#pragma once

// The server's own backend (Common::TolvoBackend) with the device extension
// ("vell") loaded offline, its model factories registered with the device
// layer, and the adaptation layer's loader registered and the layer loaded,
// as a server started from a template that lists both components. Devices
// are virtual devices of the real models; no device network is started.
// Projects are stored and recalled through the project manager, as the
// generic face does.
//
//   Testing::ServerRig server;
//   auto const id = server.AddVirtual("RUNA 7:2V");
//   server.Adapter().SynchronizeDeviceList();
//
// One rig at a time: it holds the global backend instance while it lives.

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Face/NTALComponentLoader.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <Common/BackendInstance.h>
#include <Common/ExtensionManager.h>
#include <Common/IDevice.h>
#include <Common/IDeviceComponent.h>
#include <Common/IDeviceLayer.h>
#include <Common/IProjectDataProvider.h>
#include <Common/IProjectManager.h>
#include <Common/TolvoBackend.h>
#include <Common/TolvoXMLProjectDataProvider.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Testing/LogCapture.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Testing
{
class ServerRig
{
public:
    ServerRig()
    {
        Common::ExtensionManager::RegisterAvailableExtensions();
        Projects().RegisterComponentLoader(NTAL::NTAdaptationLayer::kComponentID, loader);
        auto const vell = std::dynamic_pointer_cast<Common::IDeviceComponent>(Projects().GetComponent("vell"));
        if (!vell)
        {
            throw std::logic_error("component 'vell' is not a device component");
        }
        vell->RecallSettings(Bytes(R"({"network":"offline"})"));
        vell->Initialize(*Common::GetDeviceComponentHost(), {});
        Projects().GetComponent(NTAL::NTAdaptationLayer::kComponentID);
    }

    ~ServerRig() { backend.reset(); }

    ServerRig(ServerRig const&) = delete;
    ServerRig& operator=(ServerRig const&) = delete;

    static std::vector<std::uint8_t> Bytes(std::string const& text) { return {text.begin(), text.end()}; }

    Common::IProjectManager& Projects() { return *Common::GetProjectManager(); }
    DeviceLayer::IDeviceManager& Devices() { return *Common::GetDeviceLayer()->GetDeviceManager(); }
    NTAL::NTAdaptationLayer& Layer() { return *loader->GetAdaptationLayer(); }
    NTAL::TolvoModelAdapter& Adapter() { return *Layer().GetModelAdapter(); }

    // A managed virtual device of the model, settled (see Settle).
    Common::DeviceID AddVirtual(std::string const& model)
    {
        auto const device = Devices().CreateVirtualDevice(model);
        if (!Settle(*device))
        {
            throw std::runtime_error("the virtual device of " + model + " never had its first update");
        }
        return device->GetDeviceID();
    }

    // Waits until the device's first update has given it its state: the
    // update worker changes the state and publishes the change (the frame's
    // "offline" events among them) under the device's mutex, so once the
    // state is read under that mutex, no event of that update is still to
    // come. False when no update came within the limit.
    static bool Settle(Common::IDevice const& device)
    {
        return LogCapture::WaitFor([&] {
            std::lock_guard<std::recursive_mutex> const lock(*device.GetMutex());
            return device.GetState() != Common::DeviceState::NotReady;
        });
    }
    // Settles every managed device; false when one never had its update.
    bool SettleAll()
    {
        bool settled = true;
        for (auto const& id : Devices().GetManagedDevices())
        {
            if (auto const device = Devices().GetDevice(id))
            {
                settled = Settle(*device) && settled;
            }
        }
        return settled;
    }

    std::vector<std::uint8_t> Store() { return Projects().Store(); }
    void Recall(std::vector<std::uint8_t> const& package)
    {
        Common::TolvoXMLProjectDataProvider provider(package);
        Projects().Recall(provider);
    }

    std::shared_ptr<Common::TolvoBackend> backend = Common::TolvoBackend::Create();
    std::shared_ptr<NTAL::NTALComponentLoader> loader = std::make_shared<NTAL::NTALComponentLoader>();
};

// A project read from a package, with one component's settings replaced or
// one component added that no loader knows.
class AlteredProject : public Common::IProjectDataProvider
{
public:
    explicit AlteredProject(std::vector<std::uint8_t> const& package) : package_(package) {}

    Common::ProjectInfo GetProjectInfo() const override { return package_.GetProjectInfo(); }
    std::vector<std::string> GetComponentNames() const override
    {
        auto names = package_.GetComponentNames();
        if (!extraComponent.empty())
        {
            names.push_back(extraComponent);
        }
        return names;
    }
    std::vector<std::uint8_t> GetComponentSettings(std::string const& name) const override
    {
        if (name == replacedComponent)
        {
            return replacedSettings;
        }
        return name == extraComponent ? std::vector<std::uint8_t>{} : package_.GetComponentSettings(name);
    }
    std::vector<Common::ProjectDeviceEntry> GetDevices() const override { return package_.GetDevices(); }
    std::vector<std::uint8_t> GetDeviceSettings(Common::ProjectDeviceEntry const& entry) const override
    {
        return package_.GetDeviceSettings(entry);
    }

    std::string replacedComponent;
    std::vector<std::uint8_t> replacedSettings;
    std::string extraComponent;

private:
    Common::TolvoXMLProjectDataProvider package_;
};
} // namespace Testing
