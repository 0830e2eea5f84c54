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

#include <NTAL/NTALComponentLoader.h>
#include <NTAL/NTAdaptationLayer.h>
#include <NTAL/TolvoModelAdapter.h>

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

#include <memory>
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

    // A managed virtual device of the model.
    Common::DeviceID AddVirtual(std::string const& model)
    {
        return Devices().CreateVirtualDevice(model)->GetDeviceID();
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
