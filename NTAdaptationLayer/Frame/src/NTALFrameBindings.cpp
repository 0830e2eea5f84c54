// The frame's creation: its keys as one table of bindings, its channels and
// its subscriptions (see NTAL/NTALFrame.h).

#include <NTAL/Frame/NTALFrame.h>

#include <NTAL/Base/INTALIDGenerator.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Channel/NTALChannel.h>
#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>
#include <NTAL/Frame/Detail/NTALFrameSupport.h>
#include <NTAL/Frame/FindChannelBlocks.h>
#include <NTAL/Properties/INeskOcaProperty.h>
#include <NTAL/Properties/NeskOcaActuatorProperty.h>
#include <NTAL/Properties/NeskOcaChannelsBlockProperty.h>
#include <NTAL/Properties/NeskOcaDeviceNameProperty.h>
#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <Common/DeviceUtils.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/IOcaRoot.h>

#include <array>
#include <optional>

namespace NTAL
{
namespace
{
using Factory = std::shared_ptr<INeskOcaProperty> (*)(std::string const& key, std::string const& rolePath,
                                                      PropertyInstance const& instance,
                                                      PropertyLookupCache const& cache);

// Which frames have the row.
enum class Feature
{
    Always,
    Fuse,
    QRM,
    NoQRM,
};

// A row binds the key to the object under `path` through `factory`, or, with
// no factory, to the fixed text `path`. The two manager-backed keys come
// first and are bound apart.
struct KeyBinding
{
    char const* key;
    char const* path;
    Factory factory;
    Feature feature;
};

constexpr char const* NameKey = "name";
constexpr char const* ChannelsRole = "Dev.Channels";
constexpr char const* SoftResetRole = "Dev.Reset.Soft";

// clang-format off
constexpr std::array<KeyBinding, 13> KeyBindings{{
    {"frame_type",         "vell",                        nullptr,                        Feature::Always},
    {"temperature_psm",    "Dev.PSU.Status.TempLevel",    &CreateUint8SensorProperty,     Feature::Always},
    {"temperature_slot",   "Dev.Status.TempLevel",        &CreateUint8SensorProperty,     Feature::Always},
    {"mon_frame_status",   "Dev.Status.Status",           &CreateStatusSensorProperty,    Feature::Always},
    {"mon_frame_reason",   "Dev.Status.StatusReason",     &CreateStringSensorProperty,    Feature::Always},
    {"fuse_current_limit", "Dev.PSU.Fusar.NomCurrent",    &CreateFloat32ActuatorProperty, Feature::Fuse},
    {"fuse_type",          "Dev.PSU.Fusar.DesiredType",   &CreateSwitchActuatorProperty,  Feature::Fuse},
    {"fuse_actual_limit",  "Dev.PSU.Fusar.ActualCurrent", &CreateFloat32SensorProperty,   Feature::Fuse},
    {"zafo_mode",          "Dev.Channels.QRM.Mode",       &CreateSwitchActuatorProperty,  Feature::QRM},
    {"zafo_enabled",       "1",                           nullptr,                        Feature::QRM},
    {"zafo_mains_voltage", "230",                         nullptr,                        Feature::QRM},
    {"zafo_enabled",       "0",                           nullptr,                        Feature::NoQRM},
    {"selected",           "Dev.Selected",                &CreateBooleanActuatorProperty, Feature::Always},
}};
// clang-format on

OCAModel::OcaObjectIdentification ManagerIdentification(std::uint16_t managerClass, std::uint32_t objectNumber)
{
    return OCAModel::OcaObjectIdentification({1, 3, managerClass}, 1, objectNumber);
}
} // namespace

namespace FrameDetail
{
OCAModel::OcaObjectIdentification DeviceManagerIdentification()
{
    return ManagerIdentification(1, 1);
}

OCAModel::OcaObjectIdentification FirmwareManagerIdentification()
{
    return ManagerIdentification(3, 3);
}

OCAModel::OcaObjectIdentification PowerManagerIdentification()
{
    return ManagerIdentification(5, 5);
}
} // namespace FrameDetail

std::shared_ptr<INTALFrame> NTALFrame::Create(std::weak_ptr<INTALIDGenerator> const& generator,
                                              Common::DeviceID const& deviceID)
{
    auto const device = Detail::GetDeviceManager().GetDevice(deviceID);
    std::lock_guard const lock(*device->GetMutex());
    auto const active = device->GetActiveInstance();
    return CreateFrame(generator, device, active.instanceID, active.instance);
}

std::shared_ptr<INTALFrame> NTALFrame::CreateOnlineFrame(std::weak_ptr<INTALIDGenerator> const& generator,
                                                         Common::DeviceID const& deviceID)
{
    auto const device = Detail::GetDeviceManager().GetDevice(deviceID);
    std::lock_guard const lock(*device->GetMutex());
    Common::DeviceInstanceEntry online;
    try
    {
        online = device->GetOnlineIncomingInstance();
    }
    catch (Common::IDevice::DeviceInstanceNotFoundException const&)
    {
        return nullptr;
    }
    return CreateFrame(generator, device, online.instanceID, online.instance);
}

std::shared_ptr<INTALFrame> NTALFrame::CreateFrame(std::weak_ptr<INTALIDGenerator> const& weakGenerator,
                                                   std::shared_ptr<Common::IDevice> const& device,
                                                   Common::DeviceInstanceID const& instanceID,
                                                   std::shared_ptr<Common::IDeviceInstance> const& instance)
{
    auto const generator = weakGenerator.lock();
    if (!generator)
    {
        throw NTALObjectException(NoGeneratorText);
    }
    auto const deviceID = device->GetDeviceID();
    std::shared_ptr<NTALFrame> frame(new NTALFrame(generator->GetFrameID(deviceID)));
    frame->eventProxy_ = NTALDeviceInstanceEventProxy::Create(deviceID, instanceID,
                                                              std::weak_ptr<INTALDeviceEventHandler>(frame));
    frame->deviceID_ = deviceID;
    frame->typeID_ = device->GetTypeID();
    frame->generator_ = weakGenerator;
    frame->device_ = device;
    {
        std::lock_guard const rebind(frame->rebindMutex_);
        frame->deviceInstanceID_ = instanceID;
        frame->deviceInstance_ = instance;
    }
    try
    {
        frame->BindAll(false);
        frame->SubscribeAll();
    }
    catch (NeskOcaPropertyException const& error)
    {
        throw NTALFrameException(frame->GetID(), error.Describe());
    }
    frame->storedDocument_ = {{"__origin__", "discovery"}};
    frame->bridged_ = frame->IsBridged();
    return frame;
}

void NTALFrame::BindAll(bool keep)
{
    struct Forget
    {
        LookupCache& cache;
        ~Forget() { cache = nullptr; }
    } const forget{bindingCache_};
    // BindProperties keeps its cache there for its own feature tests too.
    auto const cache = BindProperties();
    AddChannels(keep, cache);
}

NTALFrame::LookupCache NTALFrame::BindProperties()
{
    properties_.clear();
    auto const instance = LockInstance();
    if (!instance)
    {
        return nullptr;
    }
    auto const cache = Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache(instance);
    bindingCache_ = cache;
    std::weak_ptr<INTALFrame> const self = shared_from_this();
    if (auto name = CreateNameProperty(NameKey, self))
    {
        properties_.push_back(std::move(name));
    }
    properties_.push_back(std::make_shared<NeskOcaActuatorProperty<OCAModel::IOcaPowerManager, std::uint8_t>>(
        FrameDetail::PowerKey, GetPowerManager(instance)));
    bool const fuse = SupportsFuse();
    bool const qrm = SupportsQRM();
    for (auto const& row : KeyBindings)
    {
        bool const bound = row.feature == Feature::Always || (row.feature == Feature::Fuse && fuse) ||
                           (row.feature == Feature::QRM && qrm) || (row.feature == Feature::NoQRM && !qrm);
        if (!bound)
        {
            continue;
        }
        properties_.push_back(row.factory != nullptr ? row.factory(row.key, row.path, instance, *cache)
                                                     : CreateStaticSensorProperty(row.key, row.path));
    }
    softResetProperty_ = CreateBooleanActuatorProperty(FrameDetail::SoftResetKey, SoftResetRole, instance, *cache);
    return cache;
}

std::shared_ptr<INeskOcaProperty> NTALFrame::CreateNameProperty(std::string const& key,
                                                                std::weak_ptr<INTALFrame> const& weakFrame)
{
    auto const frame = weakFrame.lock();
    auto const instance = frame ? frame->GetDeviceInstance().lock() : nullptr;
    if (!instance)
    {
        return nullptr;
    }
    auto const manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
        Common::DeviceUtils::FindObject(*instance, FrameDetail::DeviceManagerIdentification()).lock());
    return std::make_shared<NeskOcaDeviceNameProperty>(key, manager, weakFrame);
}

std::shared_ptr<INeskOcaProperty> NTALFrame::CreateChannelsProperty(std::string const& key,
                                                                    std::string const& rolePath,
                                                                    std::weak_ptr<INTALFrame> const& weakFrame)
{
    auto const frame = weakFrame.lock();
    auto const instance = frame ? frame->GetDeviceInstance().lock() : nullptr;
    if (!instance)
    {
        return nullptr;
    }
    std::weak_ptr<OCAModel::IOcaRoot> object;
    if (auto const root = Common::DeviceUtils::GetRootBlock(*instance).lock())
    {
        auto const identification = Common::DeviceUtils::FindObjectIdentificationByRole(instance, root, rolePath);
        if (identification.ONo != 0)
        {
            object = Common::DeviceUtils::FindObject(*instance, identification);
        }
    }
    return std::make_shared<NeskOcaChannelsBlockProperty>(key, object, weakFrame);
}

void NTALFrame::AddChannels(bool keep, LookupCache const& cache)
{
    auto const instance = LockInstance();
    auto const generator = generator_.lock();
    if (!instance || !generator)
    {
        throw NTALFrameException(id_, AddChannelsText);
    }
    nlohmann::json kept;
    if (keep)
    {
        for (auto const& channel : channels_)
        {
            kept[std::to_string(channel->GetBlockObjectNumber())] = channel->GetStoredDocument();
        }
    }
    channels_.clear();
    std::weak_ptr<INTALFrame> const self = shared_from_this();
    auto const sink = GetEventSink();
    auto const blocks = FindChannelBlocks(instance);
    // Taken at the first channel, as each channel would take them itself.
    std::optional<NTALChannel::Sources> sources;
    for (std::size_t position = 0; position < blocks.size(); ++position)
    {
        auto const& block = blocks[position];
        if (!sources)
        {
            sources = NTALChannel::MakeSources(*this, instance, cache);
        }
        auto channel = NTALChannel::Create(self, generator->GetChannelID(deviceID_, position), block, *sources);
        channel->SetEventSink(sink);
        if (auto const live = block.lock(); live && kept.is_object())
        {
            auto const found = kept.find(std::to_string(live->GetObjectNumber()));
            if (found != kept.end())
            {
                channel->StoreDocument(*found);
            }
        }
        channels_.push_back(std::move(channel));
    }
    // Lookups and the subscription use the first "channels" wrapper: one is
    // enough, however often the channels are rebuilt.
    if (!HasChannelsProperty())
    {
        if (auto channels = CreateChannelsProperty(FrameDetail::ChannelsKey, ChannelsRole, self))
        {
            properties_.push_back(std::move(channels));
        }
    }
}

void NTALFrame::SubscribeAll()
{
    for (auto const& property : properties_)
    {
        AddSubscription(property->GetName());
    }
    eventProxy_->SubscribeDeviceUpdate();
    eventProxy_->SubscribeInstanceActivation();
    eventProxy_->SubscribePropertyChanged(softResetProperty_);
}
} // namespace NTAL
