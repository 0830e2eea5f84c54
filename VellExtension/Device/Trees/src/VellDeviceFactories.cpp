/*
 * Builds the item tree of one device instance from a model's ModelTraits row, and supplies one
 * factory registration for each row that has a type ID. VellFactoryRegistrations builds its list
 * once from Models(). Each registration's make wraps its row in a VellModelFactory that holds the
 * services weakly. CreateDeviceInstance locks those services and runs a TreeBuilder. The builder
 * creates the instance and installs its four managers, then the root block and its fixed children,
 * the status item and the optional temperature item, and then, by family, the power supply, the
 * channel block and the module tree. Numbered items take object numbers from the instance's
 * generator in build order, so reordering any step renumbers every item built after it.
 */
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
#include <VellExtension/Module/VellMeter.h>
#include <VellExtension/Module/VellMetersControl.h>
#include <VellExtension/Module/VellModuleGain.h>
#include <VellExtension/Status/VellDeviceStatusHX3R.h>
#include <VellExtension/Status/VellDeviceStatusHX5R.h>
#include <VellExtension/Status/VellDeviceTemperatureDataItem.h>
#include <VellExtension/Status/VellFusar7400R.h>
#include <VellExtension/Status/VellFusarHX5R.h>
#include <VellExtension/Status/VellPSUStatus.h>
#include <VellExtension/Trees/VellAmpChannelsBlock.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Logger/SeverityLogger.h>

#include <OCAModel/OcaDescriptors.h>

#include <utility>
#include <vector>

namespace VellExtension
{
namespace
{
constexpr char const* Manufacturer = "Dravik";
constexpr char const* ModelVersion = "1.0a";

constexpr char const* ModulesRole = "Mod";
constexpr char const* FirstModuleRole = "Mod.A";
// Sent as moduleIndex in each meter's VellMeterID, so the device instance routes top-level values
// for module 0 to these meters.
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
    // Goes into VellMeterID::point and is not the entry's position in the array: the second entry,
    // PreLimiterFirst, carries 5.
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
    // The item gets its number before it exists, so its constructor never sees a number that has
    // not been taken.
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
    // The parent's number is drawn before its constructor numbers its children from the same
    // generator. If the next number is 10, the item gets 10 and its children get 11 onward.
    std::uint32_t const number = numbers.GenerateONo();
    auto item = std::make_shared<Item>(numbers, role, number, parent.GetID(), instance,
                                       std::forward<Arguments>(arguments)...);
    parent.AddChild(item);
    return item;
}

// Builds one instance of a model, step by step, from the model's row.
class TreeBuilder
{
public:
    // Members initialize in declaration order. services_ binds to *services before the pointer is
    // moved into CreateInstance, and device_ binds after instance_ is set, so reordering these
    // declarations breaks both.
    TreeBuilder(std::shared_ptr<IVellServices> services, ModelTraits const& model)
        : services_(*services), model_(model),
          instance_(VellDeviceInstance::CreateInstance(std::move(services), model.productID)), device_(*instance_)
    {
    }

    // Build can run only once, because it moves instance_ out at the end. The order decides the
    // object numbers.
    std::shared_ptr<VellDeviceInstance> Build()
    {
        AddManagers();
        AddRootBlock();
        AddDeviceStatus();
        if (model_.temperatureItem)
        {
            AddTemperatureDataItem();
        }
        // Only HX3R and HX5R get a power-supply block and a channel block. Other families get the
        // root children, the status item and the modules.
        bool const hasPowerSupply = model_.family == ModelFamily::HX3R || model_.family == ModelFamily::HX5R;
        // HX3R builds its modules before the power supply. HX5R builds them after the channel
        // block, so the two families number these subtrees in opposite order.
        bool const modulesLast = model_.family == ModelFamily::HX5R;
        if (!modulesLast)
        {
            AddModules();
        }
        if (hasPowerSupply)
        {
            AddPowerSupply();
            // Takes model_.channels as its channel count. It numbers its own children, so they
            // follow its number directly.
            AddNumberingChildren<VellAmpChannelsBlock>(device_, *root_, "Dev.Channels", model_.channels);
        }
        if (modulesLast)
        {
            AddModules();
        }
        return std::move(instance_);
    }

private:
    // The managers are set on the instance directly. They are not children of the root and draw no
    // number from the generator.
    void AddManagers()
    {
        // The description is the manufacturer constant, the row's type ID and the fixed model
        // version.
        OCAModel::OcaModelDescription description{Manufacturer, std::string(model_.typeID), ModelVersion};
        device_.SetDeviceManager(std::make_shared<VellDeviceManager>("Dev.DeviceManager", device_, description));
        device_.SetPowerManager(std::make_shared<VellPowerManager>("Dev.PowerManager", device_));
        device_.SetFirmwareManager(std::make_shared<VellFirmwareManager>("Dev.FirmwareManager", device_));
        device_.SetSubscriptionManager(std::make_shared<VellSubscriptionManager>("Dev.SubscriptionManager", device_));
    }

    // The root must exist before any other step, because every AddNumbered call names a parent
    // block under it.
    void AddRootBlock()
    {
        root_ = std::make_shared<VellRootBlock>(device_);
        device_.SetRootBlock(root_);
        AddNumberingChildren<VellReset>(device_, *root_, "Dev.Reset");
        // The same select-frame item is both a root child and the instance's selected-status
        // listener.
        device_.SetSelectedStatusListener(AddNumbered<VellSelectFrame>(device_, *root_, "Dev.Selected"));
        AddNumbered<VellMetersControl>(device_, *root_, "Dev.Meter.Rate");
    }

    // Only HX5R uses the HX5R status class; every other family gets the HX3R one. Either way the
    // item is a root child and a monitor-data listener.
    void AddDeviceStatus()
    {
        if (model_.family == ModelFamily::HX5R)
        {
            device_.AddMonitorDataListener(AddNumberingChildren<VellDeviceStatusHX5R>(device_, *root_, "Dev.Status"));
        }
        else
        {
            device_.AddMonitorDataListener(AddNumberingChildren<VellDeviceStatusHX3R>(device_, *root_, "Dev.Status"));
        }
    }

    // The item is given to the instance and registered for monitor data, but it is not added to
    // the tree and takes no number.
    void AddTemperatureDataItem()
    {
        auto item = std::make_shared<VellDeviceTemperatureDataItem>(device_);
        device_.SetTemperatureDataItem(item);
        device_.AddMonitorDataListener(item);
    }

    // The PSU block holds a status item that listens to monitor data, plus a fuse item chosen by
    // model_.fuse. FuseKind::None adds no fuse item.
    void AddPowerSupply()
    {
        auto const psu = AddNumbered<VellBlock>(device_, *root_, "Dev.PSU");
        device_.AddMonitorDataListener(AddNumberingChildren<VellPSUStatus>(device_, *psu, "Dev.PSU.Status"));
        switch (model_.fuse)
        {
        case FuseKind::None:
            break;
        case FuseKind::Jorva7400R:
            AddNumberingChildren<VellFusar7400R>(device_, *psu, "Dev.PSU.Fusar");
            break;
        case FuseKind::HX5R:
            AddNumberingChildren<VellFusarHX5R>(device_, *psu, "Dev.PSU.Fusar");
            break;
        }
    }

    // "Mod" with "Mod.A"; nothing under "nesk".
    void AddModules()
    {
        // Under the nesk feature set no "Mod" block is made, so the instance has no module items
        // or meters at all.
        if (services_.IsNeskFeatureSet())
        {
            return;
        }
        auto const modules = AddNumbered<VellBlock>(device_, *root_, ModulesRole);
        AddModule(FirstModuleRole, *modules, FirstModuleIndex);
    }

    // The module block `role` in `parent`: its gain, then for each meter
    // point a "<role>.Meter" block with its RMS and its peak meter, both
    // top-level meters of the instance.
    void AddModule(std::string const& role, VellBlock& parent, std::uint8_t moduleIndex)
    {
        // With module number N, the gain is N+1, and each of the seven points adds a block and two
        // meters. That is 23 numbers in all. Each point block has the same role, "<role>.Meter".
        auto const module = AddNumbered<VellBlock>(device_, parent, role);
        AddNumbered<VellModuleGain>(device_, *module, role + ".Gain");
        for (auto const& point : ModuleMeterPoints)
        {
            auto const pointBlock = AddNumbered<VellBlock>(device_, *module, role + ".Meter");
            for (auto const& [kind, suffix] : MeterKinds)
            {
                // For example, the second point gives "Mod.A.PreLimiterFirst.Meter.RMS" with ID
                // {0, 5, RMS}, and its peak meter follows it.
                device_.AddTopLevelMeter(AddNumbered<VellMeter>(
                    device_, *pointBlock, role + point.name + suffix, VellMeter::VellMeterID{moduleIndex, point.point, kind}));
            }
        }
    }

    IVellServices& services_;
    ModelTraits const& model_;
    std::shared_ptr<VellDeviceInstance> instance_;
    VellDeviceInstance& device_;
    std::shared_ptr<VellRootBlock> root_;
};

// Rows with an empty type ID are skipped. Each registration stores the row's address, so the rows
// must outlive the registrations.
std::vector<VellFactoryRegistration> MakeRegistrations()
{
    std::vector<VellFactoryRegistration> registrations;
    for (auto const& model : Models())
    {
        if (!model.typeID.empty())
        {
            registrations.push_back({&model, model.fullFeatureSetOnly});
        }
    }
    return registrations;
}
} // namespace

// The services are held weakly, so a factory does not keep them alive.
VellModelFactory::VellModelFactory(std::weak_ptr<IVellServices> services, ModelTraits const& model)
    : services_(std::move(services)), model_(model)
{
}

// Once the services are gone, this logs at debug level and throws DeviceException instead of
// building.
std::shared_ptr<Common::IDeviceInstance> VellModelFactory::CreateDeviceInstance()
{
    auto services = services_.lock();
    if (!services)
    {
        TOLVO_LOG(Common::Debug) << "No instance of '" << model_.typeID << "': the extension has been released.";
        throw Common::IDevice::DeviceException("Cannot create instance, invalid factory.");
    }
    // Each call builds a new instance with fresh managers and items.
    return TreeBuilder(std::move(services), model_).Build();
}

std::string VellModelFactory::GetTypeID() const
{
    return std::string(model_.typeID);
}

int VellModelFactory::GetProductID() const
{
    return model_.productID;
}

// Each call makes a new factory bound to this registration's row.
std::shared_ptr<Common::IDeviceInstanceFactory> VellFactoryRegistration::make(
    std::weak_ptr<IVellServices> services) const
{
    return std::make_shared<VellModelFactory>(std::move(services), *model);
}

std::span<VellFactoryRegistration const> VellFactoryRegistrations()
{
    // Built before the first caller can ask, from constant rows.
    static std::vector<VellFactoryRegistration> const registrations = MakeRegistrations();
    // A function-local static is initialized once, even if first calls happen concurrently. The
    // returned span refers to that vector.
    return registrations;
}
} // namespace VellExtension
