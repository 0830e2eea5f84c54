// The frame's creation: its keys as one table of bindings (see
// NTAL/Properties/KeyBindings.h), its channels and its subscriptions (see
// NTAL/Frame/NTALFrame.h).

#include <NTAL/Frame/NTALFrame.h>

#include <NTAL/Base/INTALIDGenerator.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Channel/NTALChannel.h>
#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>
#include <NTAL/Frame/Detail/NTALFrameSupport.h>
#include <NTAL/Frame/FindChannelBlocks.h>
#include <NTAL/Properties/Detail/NeskOcaJSONRules.h>
#include <NTAL/Properties/INeskOcaProperty.h>
#include <NTAL/Properties/KeyBindings.h>
#include <NTAL/Properties/NeskOcaPropertyFactory.h>

#include <Common/DeviceUtils.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaRoot.h>

#include <array>
#include <cstdint>
#include <optional>

namespace NTAL
{
namespace
{
// The role of the soft-reset actuator, which BindProperties binds apart from the table and keeps
// in softResetProperty_ rather than in properties_.
constexpr char const* SoftResetRole = "Dev.Reset.Soft";

// The enumerators by their names alone, in the table only.
namespace FrameKeys
{
using enum KeySource;
using enum KeyFeature;

// clang-format off
constexpr KeyBinding Rows[] = {
    {"name",                   DeviceManager, "",                            nullptr,                        Always},
    {FrameDetail::PowerKey,    PowerManager,  "",                            nullptr,                        Always},
    {"frame_type",             FixedText,     "vell",                        nullptr,                        Always},
    {"temperature_psm",        DeviceRole,    "Dev.PSU.Status.TempLevel",    &CreateUint8SensorProperty,     Always},
    {"temperature_slot",       DeviceRole,    "Dev.Status.TempLevel",        &CreateUint8SensorProperty,     Always},
    {"mon_frame_status",       DeviceRole,    "Dev.Status.Status",           &CreateStatusSensorProperty,    Always},
    {"mon_frame_reason",       DeviceRole,    "Dev.Status.StatusReason",     &CreateStringSensorProperty,    Always},
    {"fuse_current_limit",     DeviceRole,    "Dev.PSU.Fusar.NomCurrent",    &CreateFloat32ActuatorProperty, Fuse},
    {"fuse_type",              DeviceRole,    "Dev.PSU.Fusar.DesiredType",   &CreateSwitchActuatorProperty,  Fuse},
    {"fuse_actual_limit",      DeviceRole,    "Dev.PSU.Fusar.ActualCurrent", &CreateFloat32SensorProperty,   Fuse},
    {"zafo_mode",              DeviceRole,    "Dev.Channels.QRM.Mode",       &CreateSwitchActuatorProperty,  QRM},
    {"zafo_enabled",           FixedText,     "1",                           nullptr,                        QRM},
    {"zafo_mains_voltage",     FixedText,     "230",                         nullptr,                        QRM},
    {"zafo_enabled",           FixedText,     "0",                           nullptr,                        NoQRM},
    {"selected",               DeviceRole,    "Dev.Selected",                &CreateBooleanActuatorProperty, Always},
    {FrameDetail::ChannelsKey, ChannelsBlock, "Dev.Channels",                nullptr,                        Always},
};
// clang-format on
} // namespace FrameKeys

// The writable keys of the table and the value type their wrapper converts
// to, so that a new frame's document is checked by the rules FromJSON applies
// before anything is made.
using ValueCheck = void (*)(std::string const& key, nlohmann::json const& value);

// Runs the conversion that FromJSON would run and discards the converted value, so only an
// exception from a value that does not convert has any effect.
template <typename Value>
void CheckValue(std::string const& key, nlohmann::json const& value)
{
    static_cast<void>(Detail::FromJSONValue<Value>(key, value));
}

struct WritableKey
{
    char const* key;
    ValueCheck check;
};

// Keys outside this list, such as the fixed texts and the sensors, are never checked. A fuse or
// QRM key is checked even when the device lacks that feature, because CheckDocument does not look
// at features.
constexpr std::array<WritableKey, 6> WritableKeys{{
    {"name", &CheckValue<std::string>},
    {FrameDetail::PowerKey, &CheckValue<std::uint8_t>},
    {"fuse_current_limit", &CheckValue<float>},
    {"fuse_type", &CheckValue<std::uint16_t>},
    {"zafo_mode", &CheckValue<std::uint16_t>},
    {"selected", &CheckValue<bool>},
}};
} // namespace

// Returns the whole static table, including both "zafo_enabled" rows. Only their KeyFeature
// column, QRM or NoQRM, tells those two rows apart.
std::span<KeyBinding const> NTALFrame::GetKeyBindings()
{
    return FrameKeys::Rows;
}

// Throws at the first failing key, in WritableKeys order. A document that is not an object, or
// that holds none of these keys, passes unchecked. For example, {"selected": "yes"} goes to
// CheckValue<bool> and stands or falls by that conversion.
void NTALFrame::CheckDocument(nlohmann::json const& document)
{
    if (!document.is_object())
    {
        return;
    }
    for (auto const& [key, check] : WritableKeys)
    {
        if (auto const found = document.find(key); found != document.end())
        {
            check(key, *found);
        }
    }
}

// Builds a frame on the device's active instance, with followsActive set. The device mutex is held
// through CreateFrame, so reading the instance and binding to it happen under one lock.
std::shared_ptr<INTALFrame> NTALFrame::Create(std::shared_ptr<INTALServices> services,
                                              std::weak_ptr<INTALIDGenerator> const& generator,
                                              Common::DeviceID const& deviceID)
{
    // Acquired before GetMutex is called on it.
    auto const device = services->GetDeviceManager().GetDevice(deviceID);
    std::lock_guard const lock(*device->GetMutex());
    auto const active = device->GetActiveInstance();
    return CreateFrame(std::move(services), generator, device, active.instanceID, active.instance, true);
}

std::shared_ptr<INTALFrame> NTALFrame::CreateOnlineFrame(std::shared_ptr<INTALServices> services,
                                                         std::weak_ptr<INTALIDGenerator> const& generator,
                                                         Common::DeviceID const& deviceID)
{
    auto const device = services->GetDeviceManager().GetDevice(deviceID);
    std::lock_guard const lock(*device->GetMutex());
    // Declared outside the try so that it stays in scope for the CreateFrame call below.
    Common::DeviceInstanceEntry online;
    try
    {
        online = device->GetOnlineIncomingInstance();
    }
    catch (Common::IDevice::DeviceInstanceNotFoundException const&)
    {
        // A device without an online incoming instance yields no frame instead of an error. Other
        // exceptions propagate.
        return nullptr;
    }
    return CreateFrame(std::move(services), generator, device, online.instanceID, online.instance, false);
}

// Shared by both creators. The frame is owned by a shared_ptr before anything is bound, because
// BindProperties and AddChannels call shared_from_this.
std::shared_ptr<INTALFrame> NTALFrame::CreateFrame(std::shared_ptr<INTALServices> services,
                                                   std::weak_ptr<INTALIDGenerator> const& weakGenerator,
                                                   std::shared_ptr<Common::IDevice> const& device,
                                                   Common::DeviceInstanceID const& instanceID,
                                                   std::shared_ptr<Common::IDeviceInstance> const& instance,
                                                   bool followsActive)
{
    auto const generator = weakGenerator.lock();
    // The generator is needed here for the frame ID and later for each channel ID. Without it,
    // nothing is created.
    if (!generator)
    {
        throw NTALObjectException(NoGeneratorText);
    }
    auto const deviceID = device->GetDeviceID();
    std::shared_ptr<NTALFrame> frame(new NTALFrame(std::move(services), generator->GetFrameID(deviceID)));
    // The proxy holds the frame only as a weak handler, so it does not keep the frame alive.
    frame->eventProxy_ = NTALDeviceInstanceEventProxy::Create(frame->services_, deviceID, instanceID,
                                                              std::weak_ptr<INTALDeviceEventHandler>(frame));
    frame->deviceID_ = deviceID;
    frame->typeID_ = device->GetTypeID();
    frame->generator_ = weakGenerator;
    frame->device_ = device;
    frame->followsActive_ = followsActive;
    {
        // The instance ID and the instance pointer are set together under rebindMutex_.
        std::lock_guard const rebind(frame->rebindMutex_);
        frame->deviceInstanceID_ = instanceID;
        frame->deviceInstance_ = instance;
    }
    // Device events are subscribed only after every property is bound.
    try
    {
        frame->BindAll(false);
        frame->SubscribeAll();
    }
    catch (NeskOcaPropertyException const& error)
    {
        // Property errors from binding or subscribing become frame errors that carry this frame's
        // ID. Other exception types pass through unchanged.
        throw NTALFrameException(frame->GetID(), error.Describe());
    }
    // Set only after binding and subscribing succeed. A throw above returns no frame.
    frame->boundWhole_ = true;
    frame->storedDocument_ = {{"__origin__", "discovery"}};
    frame->bridged_ = frame->IsBridged();
    return frame;
}

void NTALFrame::BindAll(bool keep)
{
    // Clears bindingCache_ when BindAll exits, also on a throw, so the member cache lives for one
    // pass only. The local copy keeps the lookup alive for AddChannels.
    struct Forget
    {
        LookupCache& cache;
        ~Forget() { cache = nullptr; }
    } const forget{bindingCache_};
    // BindProperties keeps its cache there for its own feature tests too.
    auto const cache = BindProperties();
    // keep is passed through, so a rebuild can hand each new channel the stored document of the
    // channel it replaces.
    AddChannels(keep, cache);
}

NTALFrame::LookupCache NTALFrame::BindProperties()
{
    // Cleared first, so a frame whose instance is gone ends with no properties and a null cache.
    // AddChannels then throws.
    properties_.clear();
    auto const instance = LockInstance();
    if (!instance)
    {
        return nullptr;
    }
    auto const cache = Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache(instance);
    // Stored before SupportsFuse and SupportsQRM run.
    bindingCache_ = cache;
    std::weak_ptr<INTALFrame> const self = shared_from_this();
    KeySources sources{instance, cache.get(), {}, self, {}};
    // These flags choose among the Fuse, QRM and NoQRM rows. Always rows do not depend on them.
    sources.features.fuse = SupportsFuse();
    sources.features.qrm = SupportsQRM();
    // First pass only. The ChannelsBlock row waits for KeyPass::AfterChannels.
    BindKeys(FrameKeys::Rows, sources, KeyPass::Keys, properties_);
    // Bound straight from the cache, outside properties_, so SubscribeProperties subscribes it on
    // its own.
    softResetProperty_ = CreateBooleanActuatorProperty(FrameDetail::SoftResetKey, SoftResetRole, instance, *cache);
    return cache;
}

void NTALFrame::AddChannels(bool keep, LookupCache const& cache)
{
    auto const instance = LockInstance();
    auto const generator = generator_.lock();
    if (!instance || !generator)
    {
        throw NTALFrameException(id_, AddChannelsText);
    }
    // Keyed by block object number as text. For example, a channel on block 42 is stored under
    // "42" and restored to whichever new channel sits on block 42, whatever its position.
    nlohmann::json kept;
    if (keep)
    {
        for (auto const& channel : channels_)
        {
            kept[std::to_string(channel->GetBlockObjectNumber())] = channel->GetStoredDocument();
        }
    }
    // Readers without the frame's lock see the channels as they stand when
    // this ends, also when it ends in a failure.
    struct ListOnExit
    {
        NTALFrame& frame;
        ~ListOnExit() { frame.ListChannels(); }
    } const listOnExit{*this};
    channels_.clear();
    std::weak_ptr<INTALFrame> const self = shared_from_this();
    // Each new channel gets this same sink slot.
    auto const slot = GetSinkSlot();
    auto const blocks = FindChannelBlocks(instance);
    // Taken at the first channel, as each channel would take them itself.
    std::optional<NTALChannel::Sources> sources;
    // The position in blocks feeds the channel ID, so IDs follow the order that FindChannelBlocks
    // returns.
    for (std::size_t position = 0; position < blocks.size(); ++position)
    {
        auto const& block = blocks[position];
        // Built lazily, so a device without channel blocks never calls MakeSources.
        if (!sources)
        {
            sources = NTALChannel::MakeSources(*this, instance, cache);
        }
        auto channel =
            NTALChannel::Create(services_, self, generator->GetChannelID(deviceID_, position), block, *sources);
        channel->SetEventSink(slot);
        // Skipped when the block has expired, or when kept is still null because keep was false or
        // there were no channels.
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
        BindKeys(FrameKeys::Rows, {instance, cache.get(), {}, self, {}}, KeyPass::AfterChannels, properties_);
    }
}

void NTALFrame::SubscribeAll()
{
    // Device events are subscribed before properties.
    SubscribeDeviceEvents();
    SubscribeProperties();
}

void NTALFrame::SubscribeDeviceEvents()
{
    eventProxy_->SubscribeDeviceUpdate();
    eventProxy_->SubscribeInstanceActivation();
}

void NTALFrame::SubscribeProperties()
{
    for (auto const& property : properties_)
    {
        // Each property in properties_ is subscribed by name. The soft-reset actuator, which is
        // not among them, goes to the proxy directly below.
        AddSubscription(property->GetName());
    }
    eventProxy_->SubscribePropertyChanged(softResetProperty_);
}
} // namespace NTAL
