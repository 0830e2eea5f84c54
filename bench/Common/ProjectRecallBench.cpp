// Reading and recalling project packages.
//
// BM_ReadPackage/N: the package reader over a package of N devices of a type
// no extension supports and 1 000 components with settings: parsing plus
// every lookup a recall makes (the header, each component's settings, the
// device list and each device's blob). BM_RecallPackage/N: the whole recall
// of that package by the project manager, over the real device layer and
// subscription manager, with 1 000 components that accept any settings and a
// device component that creates no device (so each device is logged as not
// manageable and skipped). Compare N = 1 000, 4 000 and 16 000: a recall
// linear in its size stays within 16 times the time of 1 000.
//
// BM_PeakPerUploadedByte/<case>: the most memory (VmHWM, in a forked child,
// so it covers the XML parser's own allocations) that reading a package
// takes, divided by the package's size. Case 0: 1 MiB of empty elements
// among the devices; case 1: as many as the reader's element limit allows
// (about 400 KB). Counter peak_per_byte.

#include <Common/BackendInstance.h>
#include <Common/BuiltinSystemComponentLoader.h>
#include <Common/IAcquiredLock.h>
#include <Common/IDeviceComponent.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/TolvoProjectManager.h>
#include <Common/TolvoSubscriptionManager.h>
#include <Common/TolvoXMLProjectDataProvider.h>
#include <DeviceLayer/DeviceLayerImpl.h>
#include <Logger/SeverityLogger.h>

#include <Fakes/Backend.h>

#include "PeakResident.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kComponents = 1000;

std::string Uuid(std::size_t number)
{
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", number);
    return text;
}

std::string Header()
{
    return "<Header><Name>Bench</Name><Description>d</Description><Version>1.0.0</Version><Owner>o</Owner>"
           "<Timestamp>2024-03-05T14:07:09+0000</Timestamp></Header>";
}

std::string Package(std::size_t devices)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package>" + Header() +
                       "<Dependencies><Components>";
    for (int i = 0; i < kComponents; ++i)
    {
        text += "<Component name=\"c" + std::to_string(i) + "\"><Settings encoding=\"base64\">e30=</Settings></Component>";
    }
    text += "<Component name=\"vell\"><Settings encoding=\"base64\">e30=</Settings></Component>";
    text += "</Components></Dependencies><Body><System><Devices>";
    for (std::size_t i = 0; i < devices; ++i)
    {
        text += "<Device deviceTypeID=\"Unsupported\" deviceUUID=\"" + Uuid(i + 1) +
                "\"><Settings encoding=\"base64\">YmxvYg==</Settings></Device>";
    }
    return text + "</Devices></System></Body></Package>";
}

// Everything a recall reads from its provider.
std::size_t ReadAll(Common::IProjectDataProvider const& provider)
{
    std::size_t bytes = provider.GetProjectInfo().name.size();
    for (auto const& name : provider.GetComponentNames())
    {
        bytes += provider.GetComponentSettings(name).size();
    }
    for (auto const& entry : provider.GetDevices())
    {
        bytes += provider.GetDeviceSettings(entry).size();
    }
    return bytes;
}

// Registered first: it forks, which is only safe while no other thread runs.
void BM_PeakPerUploadedByte(benchmark::State& state)
{
    // Package, Header and its five fields, Dependencies, Components, Body,
    // System and Devices.
    std::size_t const frame = 13;
    std::size_t const elements = state.range(0) == 0 ? (1u << 20) / 4 : 100000 - frame;
    std::string devices;
    devices.reserve(elements * 4);
    for (std::size_t i = 0; i < elements; ++i)
    {
        devices += "<a/>";
    }
    std::string const package = "<Package>" + Header() +
                                "<Dependencies><Components/></Dependencies><Body><System><Devices>" + devices +
                                "</Devices></System></Body></Package>";
    std::size_t peak = 0;
    for (auto _ : state)
    {
        peak = Bench::PeakResidentBytes([&] {
            try
            {
                Common::TolvoXMLProjectDataProvider const provider(package);
                benchmark::DoNotOptimize(ReadAll(provider));
            }
            catch (Common::ProjectStoreRecallException const&)
            {
                // Past the limit: refused, which is the point.
            }
        });
    }
    state.counters["package_bytes"] = static_cast<double>(package.size());
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(package.size());
}
BENCHMARK(BM_PeakPerUploadedByte)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ReadPackage(benchmark::State& state)
{
    std::string const package = Package(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
        Common::TolvoXMLProjectDataProvider const provider(package);
        benchmark::DoNotOptimize(ReadAll(provider));
    }
    state.counters["package_bytes"] = static_cast<double>(package.size());
}
BENCHMARK(BM_ReadPackage)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

class QuietComponent : public Common::ISystemComponent
{
public:
    explicit QuietComponent(std::string id) : id_(std::move(id)) {}
    std::string GetComponentID() const override { return id_; }
    std::vector<std::uint8_t> StoreSettings() const override { return {'{', '}'}; }
    void RecallSettings(std::vector<std::uint8_t> const&) override {}
    std::vector<std::uint8_t> StoreSessionSettings() const override { return {}; }
    void RecallSessionSettings(std::vector<std::uint8_t> const&) override {}
    void OnAllComponentsInitialized() override {}

private:
    std::string id_;
};

// Supports no device type: every blob is dropped.
class EmptyDeviceComponent : public Common::IDeviceComponent
{
public:
    std::string GetComponentID() const override { return "vell"; }
    std::vector<std::uint8_t> StoreSettings() const override { return {'{', '}'}; }
    void RecallSettings(std::vector<std::uint8_t> const&) override {}
    std::vector<std::uint8_t> StoreSessionSettings() const override { return {}; }
    void RecallSessionSettings(std::vector<std::uint8_t> const&) override {}
    void OnAllComponentsInitialized() override {}
    void Initialize(Common::IDeviceComponentHost&, std::vector<std::vector<std::uint8_t>> const&) override {}
    void CheckDeviceData(std::vector<std::vector<std::uint8_t>> const&) const override {}
};

void BM_RecallPackage(benchmark::State& state)
{
    // The skipped devices are logged at Warning; the bench measures the
    // recall, not the console.
    Common::SeverityLogger::SetFilterLevel(Common::Error);
    std::string const package = Package(static_cast<std::size_t>(state.range(0)));

    Common::TolvoSubscriptionManager subscriptions;
    auto const layer = std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    Common::TolvoProjectManager manager;
    auto const backend = std::make_shared<Fakes::FakeBackend>(layer.get(), &subscriptions, &manager, layer.get());
    Common::SetBackendInstance(backend);
    auto const started = layer->AcquireInitializationLock(); // start-up: to normal mode

    std::vector<std::shared_ptr<Common::ISystemComponent>> components;
    auto const add = [&](std::string const& name, std::shared_ptr<Common::ISystemComponent> component) {
        components.push_back(component);
        manager.RegisterComponentLoader(name, std::make_shared<Common::BuiltinSystemComponentLoader>(component));
    };
    for (int i = 0; i < kComponents; ++i)
    {
        add("c" + std::to_string(i), std::make_shared<QuietComponent>("c" + std::to_string(i)));
    }
    add("vell", std::make_shared<EmptyDeviceComponent>());

    for (auto _ : state)
    {
        Common::TolvoXMLProjectDataProvider provider(package);
        manager.Recall(provider);
    }
    Common::SetBackendInstance({});
    layer->Dispose();
    state.counters["package_bytes"] = static_cast<double>(package.size());
}
BENCHMARK(BM_RecallPackage)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

} // namespace
