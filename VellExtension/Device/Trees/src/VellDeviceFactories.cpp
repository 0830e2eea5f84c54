#include <VellExtension/Trees/VellDeviceFactories.h>

#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Instance/VellDeviceManager.h>
#include <VellExtension/Instance/VellFirmwareManager.h>
#include <VellExtension/Instance/VellPowerManager.h>
#include <VellExtension/Instance/VellReset.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Instance/VellSelectFrame.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Items/VellBlock.h>
#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Module/VellModuleGain.h>
#include <VellExtension/Module/VellMeter.h>
#include <VellExtension/Module/VellMetersControl.h>
#include <VellExtension/Status/VellDeviceStatusHX3R.h>
#include <VellExtension/Status/VellDeviceStatusHX5R.h>
#include <VellExtension/Status/VellDeviceTemperatureDataItem.h>
#include <VellExtension/Status/VellFusar7400R.h>
#include <VellExtension/Status/VellFusarHX5R.h>
#include <VellExtension/Status/VellPSUStatus.h>
#include <VellExtension/Trees/VellAmpChannelsBlock.h>

#include <Common/IDeviceInstance.h>

#include <OCAModel/OcaDescriptors.h>

#include <utility>

namespace VellExtension
{
namespace
{
constexpr char const* Manufacturer = "Dravik";
constexpr char const* ModelVersion = "1.0a";

constexpr char const* ModulesRole = "Mod";
constexpr char const* FirstModuleRole = "Mod.A";
constexpr std::uint8_t FirstModuleIndex = 0;

// The two meters of each point, in build order.
constexpr std::pair<VellMeter::Kind, char const*> MeterKinds[] = {
    {VellMeter::RMS, ".Meter.RMS"},
    {VellMeter::Peak, ".Meter.Peak"},
};

// A meter point of a module: the point number the top-level broadcast
// carries it under and the role part that names it.
struct ModuleMeterPoint
{
    std::uint32_t point;
    char const* name;
};

// In build order.
constexpr ModuleMeterPoint ModuleMeterPoints[] = {
    {0, ".InputMix"},          {5, ".PreLimiterFirst"},  {2, ".ModuleOutputFirst"}, {6, ".PreLimiterSecond"},
    {3, ".ModuleOutputSecond"}, {7, ".PreLimiterThird"}, {4, ".ModuleOutputThird"},
};

// Makes an item with the next number of the instance's generator (taken
// before the item is made) and adds it to `parent`.
template <typename Item, typename... Arguments>
std::shared_ptr<Item> AddNumbered(VellDeviceInstance& instance, VellBlock& parent, std::string const& role,
                                  Arguments&&... arguments)
{
    std::uint32_t const number = instance.GetObjectNumberGenerator().GenerateONo();
    auto item = std::make_shared<Item>(role, number, parent.GetID(), instance, std::forward<Arguments>(arguments)...);
    parent.AddChild(item);
    return item;
}

// The same for items that number their own children from the generator.
template <typename Item, typename... Arguments>
std::shared_ptr<Item> AddNumberingChildren(VellDeviceInstance& instance, VellBlock& parent, std::string const& role,
                                           Arguments&&... arguments)
{
    auto& numbers = instance.GetObjectNumberGenerator();
    std::uint32_t const number = numbers.GenerateONo();
    auto item = std::make_shared<Item>(numbers, role, number, parent.GetID(), instance,
                                       std::forward<Arguments>(arguments)...);
    parent.AddChild(item);
    return item;
}

std::shared_ptr<VellRootBlock> RootOf(VellDeviceInstance const& instance)
{
    for (auto const& item : instance.GetRootItems())
    {
        if (auto root = std::dynamic_pointer_cast<VellRootBlock>(item))
        {
            return root;
        }
    }
    return nullptr;
}
} // namespace

BaseVellDeviceInstanceFactory::BaseVellDeviceInstanceFactory(IVellServices& services) : services_(services)
{
}

IVellServices& BaseVellDeviceInstanceFactory::GetServices() const
{
    return services_;
}

void BaseVellDeviceInstanceFactory::AddOCAManagers(std::shared_ptr<VellDeviceInstance> const& instance)
{
    OCAModel::OcaModelDescription description{Manufacturer, GetTypeID(), ModelVersion};
    auto& device = *instance;
    device.SetDeviceManager(std::make_shared<VellDeviceManager>("Dev.DeviceManager", device, description));
    device.SetPowerManager(std::make_shared<VellPowerManager>("Dev.PowerManager", device));
    device.SetFirmwareManager(std::make_shared<VellFirmwareManager>("Dev.FirmwareManager", device));
    device.SetSubscriptionManager(std::make_shared<VellSubscriptionManager>("Dev.SubscriptionManager", device));
}

std::shared_ptr<VellRootBlock> BaseVellDeviceInstanceFactory::AddRootBlock(
    std::shared_ptr<VellDeviceInstance> const& instance)
{
    auto& device = *instance;
    auto root = std::make_shared<VellRootBlock>(device);
    device.SetRootBlock(root);
    AddNumberingChildren<VellReset>(device, *root, "Dev.Reset");
    device.SetSelectedStatusListener(AddNumbered<VellSelectFrame>(device, *root, "Dev.Selected"));
    AddNumbered<VellMetersControl>(device, *root, "Dev.Meter.Rate");
    return root;
}

std::shared_ptr<VellBlock> BaseVellDeviceInstanceFactory::AddPSUBlock(
    std::shared_ptr<VellDeviceInstance> const& instance)
{
    auto& device = *instance;
    auto const root = RootOf(device);
    auto psu = AddNumbered<VellBlock>(device, *root, "Dev.PSU");
    device.AddMonitorDataListener(AddNumberingChildren<VellPSUStatus>(device, *psu, "Dev.PSU.Status"));
    return psu;
}

void BaseVellDeviceInstanceFactory::AddAmpChannelsBlock(std::shared_ptr<VellDeviceInstance> const& instance,
                                                        short channelCount)
{
    auto& device = *instance;
    AddNumberingChildren<VellAmpChannelsBlock>(device, *RootOf(device), "Dev.Channels", channelCount);
}

std::shared_ptr<VellBlock> BaseVellDeviceInstanceFactory::AddModulesBlock(
    std::shared_ptr<VellDeviceInstance> const& instance)
{
    if (GetServices().IsNeskFeatureSet())
    {
        return nullptr;
    }
    auto& device = *instance;
    return AddNumbered<VellBlock>(device, *RootOf(device), ModulesRole);
}

void BaseVellDeviceInstanceFactory::AddModule(std::shared_ptr<VellDeviceInstance> const& instance,
                                              std::string const& role, std::shared_ptr<VellBlock> const& parent,
                                              std::uint8_t moduleIndex)
{
    if (GetServices().IsNeskFeatureSet())
    {
        return;
    }
    auto& device = *instance;
    auto const module = AddNumbered<VellBlock>(device, *parent, role);
    AddNumbered<VellModuleGain>(device, *module, role + ".Gain");
    for (auto const& point : ModuleMeterPoints)
    {
        auto const pointBlock = AddNumbered<VellBlock>(device, *module, role + ".Meter");
        for (auto const& [kind, suffix] : MeterKinds)
        {
            device.AddTopLevelMeter(AddNumbered<VellMeter>(device, *pointBlock, role + point.name + suffix,
                                                           VellMeter::VellMeterID{moduleIndex, point.point, kind}));
        }
    }
}

std::shared_ptr<VellDeviceInstance> BaseVellDeviceInstanceFactory::CreateEmptyInstance()
{
    return VellDeviceInstance::CreateInstance(GetServices(), GetProductID());
}

template <typename Status>
void BaseVellDeviceInstanceFactory::AddDeviceStatus(std::shared_ptr<VellDeviceInstance> const& instance,
                                                    VellRootBlock& root)
{
    instance->AddMonitorDataListener(AddNumberingChildren<Status>(*instance, root, "Dev.Status"));
}

void BaseVellDeviceInstanceFactory::AddTemperatureDataItem(std::shared_ptr<VellDeviceInstance> const& instance)
{
    auto item = std::make_shared<VellDeviceTemperatureDataItem>(*instance);
    instance->SetTemperatureDataItem(item);
    instance->AddMonitorDataListener(item);
}

std::shared_ptr<VellDeviceInstance> BaseVellDeviceInstanceFactory::CreateFamilyBaseInstance(
    TemperatureData temperatureData)
{
    auto instance = CreateEmptyInstance();
    AddOCAManagers(instance);
    auto const root = AddRootBlock(instance);
    AddDeviceStatus<VellDeviceStatusHX3R>(instance, *root);
    if (temperatureData == TemperatureData::Item)
    {
        AddTemperatureDataItem(instance);
    }
    AddModule(instance, FirstModuleRole, AddModulesBlock(instance), FirstModuleIndex);
    return instance;
}

std::shared_ptr<Common::IDeviceInstance> BaseVellDeviceIvraBrisaFactory::CreateDeviceInstance()
{
    return CreateBaseBrisaInstance();
}

std::shared_ptr<VellDeviceInstance> BaseVellDeviceIvraBrisaFactory::CreateBaseBrisaInstance()
{
    return CreateFamilyBaseInstance(TemperatureData::None);
}

std::shared_ptr<Common::IDeviceInstance> BaseVellDeviceIvraFennaFactory::CreateDeviceInstance()
{
    return CreateBaseFennaInstance();
}

std::shared_ptr<VellDeviceInstance> BaseVellDeviceIvraFennaFactory::CreateBaseFennaInstance()
{
    return CreateFamilyBaseInstance(TemperatureData::Item);
}

std::shared_ptr<Common::IDeviceInstance> BaseVellDeviceHX3RFactory::CreateDeviceInstance()
{
    auto instance = CreateBaseHX3RInstance();
    AddPSUBlock(instance);
    AddAmpChannelsBlock(instance, GetChannelCount());
    return instance;
}

std::shared_ptr<VellDeviceInstance> BaseVellDeviceHX3RFactory::CreateBaseHX3RInstance()
{
    return CreateFamilyBaseInstance(TemperatureData::Item);
}

std::shared_ptr<VellBlock> BaseVellDeviceJorva7400Factory::AddPSUBlock(
    std::shared_ptr<VellDeviceInstance> const& instance)
{
    auto psu = BaseVellDeviceHX3RFactory::AddPSUBlock(instance);
    AddNumberingChildren<VellFusar7400R>(*instance, *psu, "Dev.PSU.Fusar");
    return psu;
}

std::shared_ptr<Common::IDeviceInstance> BaseVellDeviceHX5RFactory::CreateDeviceInstance()
{
    auto instance = CreateEmptyInstance();
    AddOCAManagers(instance);
    auto const root = AddRootBlock(instance);
    AddDeviceStatus<VellDeviceStatusHX5R>(instance, *root);
    AddTemperatureDataItem(instance);
    AddPSUBlock(instance);
    AddAmpChannelsBlock(instance, GetChannelCount());
    AddModule(instance, FirstModuleRole, AddModulesBlock(instance), FirstModuleIndex);
    return instance;
}

std::shared_ptr<VellBlock> BaseVellDeviceHX5RFactory::AddPSUBlock(std::shared_ptr<VellDeviceInstance> const& instance)
{
    auto psu = BaseVellDeviceInstanceFactory::AddPSUBlock(instance);
    AddNumberingChildren<VellFusarHX5R>(*instance, *psu, "Dev.PSU.Fusar");
    return psu;
}

namespace
{
template <typename Factory>
std::shared_ptr<Common::IDeviceInstanceFactory> Make(IVellServices& services)
{
    return std::make_shared<Factory>(services);
}

constexpr bool Always = false;
constexpr bool FullOnly = true;

constexpr VellFactoryRegistration Registrations[] = {
    {&Make<VellDeviceJorva9n22Factory>, Always},
    {&Make<VellDeviceJorva6n22Factory>, Always},
    {&Make<VellDeviceJorva4n22Factory>, Always},
    {&Make<VellDeviceJorva2n22Factory>, Always},
    {&Make<VellDeviceRuna170Factory>, Always},
    {&Make<VellDeviceRuna95Factory>, Always},
    {&Make<VellDeviceRuna66Factory>, Always},
    {&Make<VellDeviceRuna39Factory>, Always},
    {&Make<VellDeviceRuna33Factory>, Always},
    {&Make<VellDeviceRuna14Factory>, Always},
    {&Make<VellDeviceRuna7Factory>, Always},
    {&Make<VellDeviceJorva3600RFactory>, Always},
    {&Make<VellDeviceJorva5200Factory>, Always},
    {&Make<VellDeviceJorva7400RFactory>, Always},
    {&Make<VellDeviceJorva7400SXFactory>, Always},
    {&Make<VellDeviceIvra31Factory>, FullOnly},
    {&Make<VellDeviceIvra57Factory>, FullOnly},
    {&Make<VellDeviceIvra31FennaFactory>, FullOnly},
    {&Make<VellDeviceIvra57FennaFactory>, FullOnly},
};
} // namespace

std::span<VellFactoryRegistration const> VellFactoryRegistrations()
{
    return Registrations;
}
} // namespace VellExtension
