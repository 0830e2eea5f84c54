// The frame object: identity, lock, dirty state, device queries, feature
// tests, soft reset, subscriptions and device-event handling (see
// NTAL/NTALFrame.h).

#include <NTAL/Frame/NTALFrame.h>

#include <NTAL/Base/Detail/ExceptionText.h>
#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALChannelIndex.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>
#include <NTAL/Events/NTALEventSink.h>
#include <NTAL/Events/NTALEventTexts.h>
#include <NTAL/Events/ProjectDirtyGuard.h>
#include <NTAL/Frame/Detail/NTALFrameSupport.h>
#include <NTAL/Frame/NTALDeviceModelMap.h>
#include <NTAL/Properties/INeskOcaProperty.h>
#include <NTAL/Properties/NeskOcaProperty.h>

#include <Common/DeviceUtils.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <DeviceLayer/IDeviceManager.h>

#include <Logger/SeverityLogger.h>

#include <OCAModel/IOcaActuator.h>
#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaFirmwareManager.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/OcaEnums.h>
#include <OCAModel/OcaEventData.h>
#include <OCAModel/OcaStatus.h>

#include <algorithm>
#include <array>
#include <optional>

namespace NTAL
{
namespace
{
using DeviceLayer::DeviceManagerState;

constexpr std::uint16_t ProtocolComponent = 6;
constexpr std::uint16_t SoftwareIDComponent = 7;
constexpr std::uint16_t RequiredProtocolComponent = 10;
constexpr std::uint16_t SerialNumberComponent = 11;

// Shared by every frame in the process; it is atomic so a test can change it while
// RequestSoftReset reads it on another thread.
std::atomic<std::chrono::milliseconds> softResetTimeout{std::chrono::seconds(15)};

// The major number of the last entry of the component, if any.
std::optional<std::uint32_t> LastMajor(std::vector<OCAModel::OcaVersion> const& versions, std::uint16_t component)
{
    // Keeps overwriting, so the last entry of the component wins: entries {6, major 3} then {6,
    // major 4} give 4 for component 6, and no entry gives nullopt.
    std::optional<std::uint32_t> major;
    for (auto const& version : versions)
    {
        if (version.ComponentID == component)
        {
            major = version.Major;
        }
    }
    return major;
}

struct FeatureTest
{
    char const* rolePath;
    char const* goneText;
};

constexpr FeatureTest FuseTest{"Dev.PSU.Fusar", "Invalid frame while reading channels."};
constexpr FeatureTest QRMTest{"Dev.Channels.QRM.Mode", "Invalid frame while attempting to read QRM support."};
constexpr FeatureTest BridgeModeTest{"Dev.Channels.0.Bridged",
                                     "Invalid frame while attempting to read bridge mode support."};
constexpr FeatureTest OhmwatchTest{"Dev.Channels.0.Ohmwatch",
                                   "Invalid frame while attempting to read ohmwatch mode support."};

// The search by role suffix answered from the lookup cache of the same tree,
// where the cache can tell: the cache holds every role path the search meets,
// the first object of each, so no path ending with the suffix means nothing
// found (null), and exactly one means its object, the first the search meets.
// Several paths ending with it leave the answer to the search's order: none.
std::optional<std::shared_ptr<OCAModel::IOcaRoot>>
FindUniqueRoleSuffix(Common::DeviceUtils::RoleToOcaObjectIDLookupCache const& cache, std::string const& suffix)
{
    std::shared_ptr<OCAModel::IOcaRoot> found;
    bool matched = false;
    for (auto const& [role, object] : cache.GetEntries())
    {
        if (!role.ends_with(suffix))
        {
            continue;
        }
        if (matched)
        {
            return std::nullopt;
        }
        matched = true;
        found = object.lock();
        if (!found)
        {
            // Gone since the walk: the search would not meet it either,
            // but it might meet another, so it decides.
            return std::nullopt;
        }
    }
    // nullopt tells the caller to search the tree, while a present null means no cached path ends
    // with the suffix.
    return found;
}

std::shared_ptr<OCAModel::IOcaFirmwareManager> FirmwareManagerOf(Common::IDeviceInstance const& instance)
{
    return FrameDetail::FindManager<OCAModel::IOcaFirmwareManager>(instance,
                                                                   FrameDetail::FirmwareManagerIdentification());
}
} // namespace

bool FirmwareComponentsMatch(std::vector<OCAModel::OcaVersion> const& versions)
{
    // Both components absent gives 0 == 0, a match; only component 10 present with major 2 gives 2
    // against 0, no match.
    return LastMajor(versions, RequiredProtocolComponent).value_or(0) ==
           LastMajor(versions, ProtocolComponent).value_or(0);
}

NTALFrame::NTALFrame(std::shared_ptr<INTALServices> services, std::string id)
    : services_(std::move(services)), id_(std::move(id))
{
}

NTALFrame::~NTALFrame() = default;

std::chrono::milliseconds NTALFrame::GetSoftResetTimeout()
{
    return softResetTimeout.load();
}

void NTALFrame::SetSoftResetTimeout(std::chrono::milliseconds timeout)
{
    softResetTimeout.store(timeout);
}

// --- identity and access -------------------------------------------------------

std::string NTALFrame::GetID() const
{
    return id_;
}

Common::DeviceID NTALFrame::GetDeviceID() const
{
    return deviceID_;
}

Common::DeviceInstanceID NTALFrame::GetDeviceInstanceID() const
{
    // The instance identifier is replaced by Rebind, so it is read under the rebind mutex; the
    // device and type identifiers are read without it.
    std::lock_guard const lock(rebindMutex_);
    return deviceInstanceID_;
}

std::string NTALFrame::GetTypeID() const
{
    return typeID_;
}

std::weak_ptr<Common::IDeviceInstance> NTALFrame::GetDeviceInstance() const
{
    std::lock_guard const lock(rebindMutex_);
    return deviceInstance_;
}

std::shared_ptr<Common::IDeviceInstance> NTALFrame::LockInstance() const
{
    // Null once the instance has gone; callers check this and throw their own text.
    return GetDeviceInstance().lock();
}

std::weak_ptr<Common::IDevice> NTALFrame::GetDevice() const
{
    return device_;
}

std::shared_ptr<EventSinkSlot const> NTALFrame::GetSinkSlot() const
{
    std::lock_guard const lock(rebindMutex_);
    return sinkSlot_;
}

std::weak_ptr<Common::IEventHandler> NTALFrame::GetEventSink() const
{
    // Copies the slot under the rebind mutex, then asks the slot for its current stream after that
    // mutex is released.
    return EventSinkSlot::CurrentOf(GetSinkSlot());
}

std::vector<std::shared_ptr<INTALChannel>> NTALFrame::GetChannels() const
{
    // As the frame's lock would: a frame whose device has gone has none.
    if (device_.expired())
    {
        // Gives the same text NTALDeviceLock would, without waiting for the frame's lock.
        throw NTALFrameException(id_, NTALDeviceLock::DeviceGoneText);
    }
    std::lock_guard const lock(channelListMutex_);
    // Returns a copy of the list ListChannels last published, which may lag channels_ while a
    // rebuild holds the frame's lock.
    return listedChannels_;
}

void NTALFrame::SetChannelIndex(std::weak_ptr<INTALChannelIndex> const& index)
{
    std::lock_guard const lock(channelListMutex_);
    channelIndex_ = index;
    // A newly set index hears the current list at once, under the same mutex that ListChannels
    // uses, so the two cannot interleave.
    if (auto const live = index.lock())
    {
        live->IndexChannels(id_, listedChannels_);
    }
}

void NTALFrame::ListChannels() noexcept
{
    try
    {
        std::lock_guard const lock(channelListMutex_);
        // Copying the list and indexing it under one hold of the mutex keeps readers and the index
        // seeing lists in the same order.
        listedChannels_ = channels_;
        if (auto const index = channelIndex_.lock())
        {
            index->IndexChannels(id_, listedChannels_);
        }
    }
    catch (std::exception const& error)
    {
        // Logged rather than thrown, so a failing index cannot abort a rebuild that has already
        // replaced channels_.
        TOLVO_LOG(Common::Error) << "Frame [" << id_ << "] could not list its channels: " << error.what();
    }
}

NTALDeviceLock NTALFrame::LockDevice() const
{
    return NTALDeviceLock(device_, id_);
}

std::shared_ptr<INeskOcaProperty> NTALFrame::FindProperty(std::string const& key) const
{
    auto const found = std::find_if(properties_.begin(), properties_.end(),
                                    [&](auto const& property) { return property->GetName() == key; });
    return found == properties_.end() ? nullptr : *found;
}

bool NTALFrame::HasChannelsProperty() const
{
    return FindProperty(FrameDetail::ChannelsKey) != nullptr;
}

// --- events and subscriptions ----------------------------------------------------

void NTALFrame::SetEventSink(std::shared_ptr<EventSinkSlot const> const& slot)
{
    // The frame's lock is taken before the rebind mutex, the order this file keeps. It stays held
    // while the channels get the same slot, so a channel rebuild cannot come in between.
    auto const lock = LockDevice();
    {
        std::lock_guard const rebind(rebindMutex_);
        sinkSlot_ = slot;
    }
    for (auto const& channel : channels_)
    {
        channel->SetEventSink(slot);
    }
}

void NTALFrame::AddSubscription(std::string const& key)
{
    auto const lock = LockDevice();
    // Without an event proxy the request is dropped, as is a key that no wrapper has.
    if (!eventProxy_)
    {
        return;
    }
    if (auto const property = FindProperty(key))
    {
        eventProxy_->SubscribePropertyChanged(property);
    }
}

void NTALFrame::RemoveSubscription(std::string const& key)
{
    auto const lock = LockDevice();
    if (!eventProxy_)
    {
        return;
    }
    if (auto const property = FindProperty(key))
    {
        try
        {
            // Only unsubscribing turns the wrapper's failure into a frame failure carrying the
            // frame's identifier; AddSubscription lets its errors pass unchanged.
            eventProxy_->UnsubscribePropertyChanged(property);
        }
        catch (NeskOcaPropertyException const& error)
        {
            throw NTALFrameException(id_, error.Describe());
        }
    }
}

void NTALFrame::SendFrameEvent(nlohmann::json data) const
{
    // Every frame event carries the frame's identifier, which overwrites any "id" the data had.
    data["id"] = id_;
    SendEventText(GetEventSink(), NTALEventsDocument().AddFrame(id_, std::move(data)).GetText());
}

// --- dirty state -------------------------------------------------------------------

bool NTALFrame::IsProjectDirty() const
{
    return projectDirty_.load();
}

void NTALFrame::SetProjectDirty(bool dirty)
{
    // Clearing the flag never publishes; only the turn from false to true is told.
    if (!dirty)
    {
        projectDirty_.store(false);
        return;
    }
    // Only the thread that turned the flag from false to true tells: through
    // the operation it runs, which knows whether the project was clean, or
    // itself when it runs none (an amplifier's own change).
    if (!projectDirty_.exchange(true))
    {
        ProjectDirtyGuard::TellTurnedDirty([this] { PublishProjectDirty(); });
    }
}

void NTALFrame::PublishProjectDirty() const
{
    SendEventText(GetEventSink(), ProjectDirtyText);
}

// --- device state -------------------------------------------------------------------

bool NTALFrame::IsSynced()
{
    // The device manager answers without waiting for a busy device; the
    // frame's lock would only add that wait.
    if (device_.expired())
    {
        throw NTALFrameException(id_, NTALDeviceLock::DeviceGoneText);
    }
    // Every state except OutOfSync counts as synced, Offline and Virtual included.
    return services_->GetDeviceManager().GetDeviceState(deviceID_) != DeviceManagerState::OutOfSync;
}

void NTALFrame::RefreshDeviceState()
{
    // Runs the whole state-change path: it follows the active instance, waiting for the lock, and
    // then publishes the frame if a sink is set.
    OnDeviceStateChange();
}

bool NTALFrame::IsBridged() const
{
    for (auto const& channel : channels_)
    {
        // A result that is not an object, or that lacks "bridged", or whose value is not a
        // boolean, counts as not bridged.
        auto const bridged = channel->GetBridgedJSON();
        if (bridged.is_object())
        {
            auto const found = bridged.find("bridged");
            if (found != bridged.end() && found->is_boolean() && found->get<bool>())
            {
                return true;
            }
        }
    }
    return false;
}

void NTALFrame::UpdateBridged()
{
    auto const lock = LockDevice();
    bool const bridged = IsBridged();
    // Publishes only when the value changes; because bridged_ starts false, the first call
    // publishes only if some channel is bridged.
    if (bridged == bridged_)
    {
        return;
    }
    bridged_ = bridged;
    SendFrameEvent({{"bridged", bridged}});
}

// --- managers and values read from them ---------------------------------------------

std::shared_ptr<OCAModel::IOcaDeviceManager> NTALFrame::GetDeviceManager() const
{
    // The instance is read through the reference that Rebind replaces; if it has gone, the failure
    // is DeviceManagerFrameText.
    auto const instance = LockInstance();
    if (!instance)
    {
        throw NTALFrameException(id_, DeviceManagerFrameText);
    }
    auto manager =
        FrameDetail::FindManager<OCAModel::IOcaDeviceManager>(*instance, FrameDetail::DeviceManagerIdentification());
    if (!manager)
    {
        throw NTALFrameException(id_, DeviceManagerMissingText);
    }
    return manager;
}

std::shared_ptr<OCAModel::IOcaFirmwareManager> NTALFrame::GetFirmwareManager() const
{
    auto const instance = LockInstance();
    auto const device = device_.lock();
    // Both the instance and the device must be live, even when the incoming instance supplies the
    // manager.
    if (!instance || !device)
    {
        throw NTALFrameException(id_, FirmwareManagerFrameText);
    }
    // A stored instance shows the connected amplifier's firmware.
    auto const incoming = device->GetInstances(Common::DeviceInstanceClassification::Incoming);
    // Only the first incoming instance is asked. If it has no firmware manager, the result is
    // empty and the frame's own instance is not tried.
    if (!incoming.empty() && incoming.front().instance)
    {
        return FirmwareManagerOf(*incoming.front().instance);
    }
    return FirmwareManagerOf(*instance);
}

namespace
{
// The firmware manager's component versions; none without the manager.
using FirmwareVersions = std::optional<std::vector<OCAModel::OcaVersion>>;

std::uint32_t QuavVersionOf(FirmwareVersions const& versions)
{
    // No manager, or no entry for the component, gives 0.
    return versions ? LastMajor(*versions, SoftwareIDComponent).value_or(0) : 0;
}

std::string FirmwareSerialNumberOf(FirmwareVersions const& versions)
{
    // Uses the major field of the last serial-number entry, printed in decimal; with no entry or
    // no manager the result is an empty string.
    auto const serial = versions ? LastMajor(*versions, SerialNumberComponent) : std::nullopt;
    return serial ? std::to_string(*serial) : std::string();
}

bool FirmwareAccepted(FirmwareVersions const& versions)
{
    // No manager is not accepted. A manager that lists no components is accepted, and otherwise
    // the protocol majors must match.
    return versions && (versions->empty() || FirmwareComponentsMatch(*versions));
}

std::string NetworkStatusOf(DeviceManagerState state, FirmwareVersions const& versions)
{
    switch (state)
    {
    case DeviceManagerState::Virtual:
    case DeviceManagerState::Offline:
        return "offline";
    case DeviceManagerState::Error:
        // For example, in state Error with required protocol major 3 and amplifier protocol major
        // 2 the status is "incompatible"; with both at 3 it is "error".
        return FirmwareAccepted(versions) ? "error" : "incompatible";
    default:
        // Every other state, NotReady and OutOfSync included, reads "online".
        return "online";
    }
}

std::string SerialNumberOf(DeviceManagerState state, OCAModel::IOcaDeviceManager& manager)
{
    // In these states the manager is never asked, so the serial number stays empty.
    if (state == DeviceManagerState::NotReady || state == DeviceManagerState::Virtual)
    {
        TOLVO_LOG(Common::Debug) << "Skipping GetSerialNumber, deviceState == " << static_cast<int>(state) << ".";
        return {};
    }
    std::string serialNumber;
    manager.GetSerialNumber(serialNumber);
    TOLVO_LOG(Common::Debug) << "GetSerialNumber: '" << serialNumber << "'.";
    return serialNumber;
}
} // namespace

std::pair<std::int32_t, std::string> NTALFrame::GetModel(OCAModel::IOcaDeviceManager& manager)
{
    OCAModel::OcaModelDescription description;
    manager.GetModelDescription(description);
    // The code comes from the name alone, so an unknown name gives code 0 and the name is still
    // returned.
    return {NTALDeviceModelMap::GetModelCode(description.Name), description.Name};
}

NTALFrame::DeviceFacts NTALFrame::ReadDeviceFacts(OCAModel::IOcaDeviceManager& deviceManager) const
{
    // The state is read once and serves the serial number, the synced flag and the network status,
    // so all three agree.
    auto const state = services_->GetDeviceManager().GetDeviceState(deviceID_);
    DeviceFacts facts;
    facts.serialNumber = SerialNumberOf(state, deviceManager);
    FirmwareVersions versions;
    // Throws when the instance or device has gone; an absent manager leaves versions unset, which
    // yields "", 0 and, in state Error, "incompatible".
    if (auto const manager = GetFirmwareManager())
    {
        // The vector is emplaced before the call, so a manager that lists no components stays
        // distinct from no manager at all.
        versions.emplace();
        manager->GetComponentVersions(*versions);
    }
    facts.firmwareSerialNumber = FirmwareSerialNumberOf(versions);
    facts.quavVersion = QuavVersionOf(versions);
    facts.synced = state != DeviceManagerState::OutOfSync;
    facts.networkStatus = NetworkStatusOf(state, versions);
    return facts;
}

// --- feature tests -------------------------------------------------------------------

std::uint32_t NTALFrame::FindRoleNumber(std::string const& rolePath, char const* goneText,
                                        std::shared_ptr<OCAModel::IOcaRoot>* object) const
{
    auto const instance = LockInstance();
    if (!instance)
    {
        throw NTALFrameException(id_, goneText);
    }
    // The cache is set only while BindAll runs; at other times every test searches the tree.
    if (bindingCache_)
    {
        if (auto const found = FindUniqueRoleSuffix(*bindingCache_, rolePath))
        {
            if (object != nullptr)
            {
                *object = *found;
            }
            // When the cache says nothing ends with the suffix, the result is 0 and *object is set
            // to null.
            return *found ? (*found)->GetObjectNumber() : 0;
        }
    }
    auto const root = Common::DeviceUtils::GetRootBlock(*instance).lock();
    if (!root)
    {
        // No root block means the role cannot exist, so the answer is 0 rather than an error.
        return 0;
    }
    auto const identification = Common::DeviceUtils::FindObjectIdentificationByRole(instance, root, rolePath);
    // The object is fetched only for a non-zero number, and it can still come back null if it has
    // expired.
    if (object != nullptr && identification.ONo != 0)
    {
        *object = Common::DeviceUtils::FindObject(*instance, identification).lock();
    }
    return identification.ONo;
}

bool NTALFrame::SupportsFuse()
{
    auto const lock = LockDevice();
    return FindRoleNumber(FuseTest.rolePath, FuseTest.goneText) != 0;
}

bool NTALFrame::SupportsQRM()
{
    auto const lock = LockDevice();
    std::shared_ptr<OCAModel::IOcaRoot> object;
    // QRM needs the role to exist and its object to be a switch; a role held by any other kind of
    // object counts as unsupported.
    return FindRoleNumber(QRMTest.rolePath, QRMTest.goneText, &object) != 0 &&
           std::dynamic_pointer_cast<OCAModel::IOcaSwitch>(object) != nullptr;
}

bool NTALFrame::SupportsBridgeMode()
{
    auto const lock = LockDevice();
    return FindRoleNumber(BridgeModeTest.rolePath, BridgeModeTest.goneText) != 0;
}

bool NTALFrame::SupportsOhmwatch()
{
    auto const lock = LockDevice();
    return FindRoleNumber(OhmwatchTest.rolePath, OhmwatchTest.goneText) != 0;
}

// --- soft reset ----------------------------------------------------------------------

NTALFrame::SoftResetRequest NTALFrame::RequestSoftReset()
{
    SoftResetRequest request;
    // Noted before the write: the amplifier's completion may be reported
    // inside the write's own publish, on this thread.
    {
        std::lock_guard const reset(resetMutex_);
        request.completionsBefore = resetsCompleted_;
    }
    // The deadline is fixed before the frame's lock is taken, so time spent blocked on a busy
    // device counts against the timeout.
    request.deadline = std::chrono::steady_clock::now() + GetSoftResetTimeout();
    auto const lock = LockDevice();
    std::shared_ptr<OCAModel::IOcaBooleanActuator> actuator;
    if (softResetProperty_)
    {
        // The object comes from the soft-reset wrapper of the last binding. An expired object, or
        // one that is not a boolean actuator, gives the missing-object error for "soft_reset".
        actuator = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(softResetProperty_->GetObject().lock());
    }
    if (!actuator)
    {
        throw NeskOcaPropertyException(FrameDetail::SoftResetKey, NeskOcaProperty::MissingObjectText);
    }
    actuator->SetSetting(true);
    return request;
}

void NTALFrame::AwaitSoftReset(SoftResetRequest const& request)
{
    {
        std::unique_lock reset(resetMutex_);
        // Ends once the count exceeds the value noted at the request: noted 3, count 4 returns.
        // The predicate absorbs spurious wakeups.
        if (!resetCondition_.wait_until(reset, request.deadline,
                                        [&] { return resetsCompleted_ > request.completionsBefore; }))
        {
            // On a timeout the dirty flag is left alone, and the reset mutex is released as the
            // scope unwinds.
            throw NTALFrameException(id_, ResetTimeoutText);
        }
    }
    // No device lock here: marking dirty takes only the rebind mutex.
    SetProjectDirty(true);
}

// --- device events ----------------------------------------------------------------------

void NTALFrame::OnPropertyChanged(std::weak_ptr<INeskOcaProperty> const& weakProperty,
                                  std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& weakData)
{
    auto const lock = LockDevice();
    auto const property = weakProperty.lock();
    // The sink is resolved before the try, so the error branches can report to it.
    auto const sink = GetEventSink();
    try
    {
        // The soft-reset wrapper never reaches the sink or the dirty flag. Only a readable false
        // counts as completion; the request's own true, or a failed read, is ignored.
        if (property && property == softResetProperty_)
        {
            auto const actuator =
                std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(property->GetObject().lock());
            bool setting = true;
            if (actuator && actuator->GetSetting(setting) == OCAModel::OcaStatusCode::OK && !setting)
            {
                // The reset mutex is taken inside the frame's lock, and AwaitSoftReset never takes
                // the frame's lock while it holds the reset mutex.
                std::lock_guard const reset(resetMutex_);
                ++resetsCompleted_;
                resetCondition_.notify_all();
            }
            return;
        }
        if (!property)
        {
            return;
        }
        // Without a sink there is neither a channel rebuild nor an event, but the dirty mark below
        // still happens.
        if (!sink.expired())
        {
            auto const data = weakData.lock();
            if (property->GetName() == FrameDetail::ChannelsKey && data &&
                (data->ChangeType == OCAModel::OcaPropertyChangeType::ItemAdded ||
                 data->ChangeType == OCAModel::OcaPropertyChangeType::ItemDeleted))
            {
                // Rebuilt before the event is sent, keeping stored forms by block, so the channel
                // list is current when the event goes out.
                AddChannels(true);
            }
            SendFrameEvent(property->ToJSON());
        }
        // Only changes on actuator objects mark the project dirty; changes on other objects do
        // not.
        if (std::dynamic_pointer_cast<OCAModel::IOcaActuator>(property->GetObject().lock()))
        {
            SetProjectDirty(true);
        }
    }
    catch (NeskOcaPropertyException const& error)
    {
        // Only these two exception types become error events; any other propagates to the caller.
        SendEventText(sink, MakePropertyErrorText(error));
    }
    catch (NTALObjectException const& error)
    {
        SendEventText(sink, MakeApplicationErrorText(error));
    }
}

void NTALFrame::OnObjectChanged(std::uint32_t, std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const&)
{
    // A frame watches no object numbers of its own.
}

void NTALFrame::OnDeviceStateChange()
{
    // Every change of the device's state is a moment to check that the frame
    // shows its active instance.
    FollowActiveInstance(true);
    auto const sink = GetEventSink();
    // With no sink, nothing is rendered and the device is not read.
    if (sink.expired())
    {
        return;
    }
    try
    {
        auto const lock = LockDevice();
        // SendBuiltEvent is given a builder, and the document is rendered while the frame's lock
        // taken here is held.
        SendBuiltEvent(sink, [&] {
            // Not recorded: the update that published this may be half-way.
            auto document = RenderDocument();
            return NTALEventsDocument().AddFrame(id_, std::move(document)).GetText();
        });
    }
    catch (NTALObjectException const& error)
    {
        SendEventText(sink, MakeApplicationErrorText(error));
    }
}

void NTALFrame::OnInstanceActivation()
{
    auto const sink = GetEventSink();
    try
    {
        auto const lock = LockDevice();
        auto const device = services_->GetDeviceManager().GetDevice(deviceID_);
        // The device layer's own mutex is taken inside the frame's lock, and it covers both
        // reading the active instance and the whole rebind.
        std::lock_guard const deviceLock(*device->GetMutex());
        Rebind(device->GetActiveInstance());
    }
    catch (NeskOcaPropertyException const& error)
    {
        SendEventText(sink, MakePropertyErrorText(error));
        // A failed rebind skips the publish, and boundWhole_ stays false, so the next
        // FollowActiveInstance tries again.
        return;
    }
    catch (NTALObjectException const& error)
    {
        SendEventText(sink, MakeApplicationErrorText(error));
        return;
    }
    // Runs after the locks are released. Following is a no-op after a whole rebind, and the frame
    // is then published once.
    OnDeviceStateChange();
}

bool NTALFrame::FollowActiveInstance(bool wait)
{
    // Frames of an online incoming instance never follow.
    if (!followsActive_)
    {
        return false;
    }
    try
    {
        std::optional<NTALDeviceLock> lock;
        if (wait)
        {
            lock.emplace(device_, id_);
        }
        else
        {
            // With wait false, a frame whose lock another thread holds is left alone and the call
            // reports false.
            lock.emplace(device_, id_, std::try_to_lock);
            if (!lock->OwnsLock())
            {
                return false;
            }
        }
        // True means a rebind was attempted, whether or not it completed.
        return FollowActiveInstanceLocked();
    }
    catch (NTALObjectException const&)
    {
        // The device has gone: nothing to follow; the caller's own use of the
        // frame meets that as it would have.
        return false;
    }
}

bool NTALFrame::FollowActiveInstanceLocked()
{
    auto const device = device_.lock();
    if (!followsActive_ || !device)
    {
        return false;
    }
    auto const active = device->GetActiveInstance();
    if (!active.instance)
    {
        return false;
    }
    {
        std::lock_guard const rebind(rebindMutex_);
        // Nothing is done only when the last binding completed, it bound the active instance, and
        // that instance is still live; every other case rebinds.
        if (boundWhole_ && deviceInstanceID_ == active.instanceID && !deviceInstance_.expired())
        {
            return false;
        }
    }
    TOLVO_LOG(Common::Warning) << "Frame [" << id_ << "] of device [" << deviceID_
                               << "] missed a change of its device's active instance; it binds instance ["
                               << active.instanceID << "] now.";
    try
    {
        Rebind(active);
    }
    catch (...)
    {
        // Half bound: tried again at the next use; the caller meets what
        // the frame can show meanwhile.
        TOLVO_LOG(Common::Warning) << "Frame [" << id_ << "] could not bind instance [" << active.instanceID
                                   << "]: " << Detail::CurrentExceptionText();
    }
    // Returns true even when Rebind threw.
    return true;
}

void NTALFrame::Rebind(Common::DeviceInstanceEntry const& active)
{
    // Whole again only once every step below has succeeded: a frame whose
    // rebinding failed part way tries again the next time it is used.
    boundWhole_ = false;
    {
        // Only the instance references are guarded here, so lock-free readers can see the new
        // instance before its bindings exist.
        std::lock_guard const rebind(rebindMutex_);
        deviceInstance_ = active.instance;
        deviceInstanceID_ = active.instanceID;
    }
    // A fresh proxy is made for the new instance and given only a weak reference to the frame.
    eventProxy_ = NTALDeviceInstanceEventProxy::Create(services_, deviceID_, active.instanceID,
                                                       std::weak_ptr<INTALDeviceEventHandler>(shared_from_this()));
    // The device's own announcements first: a binding that fails below still
    // leaves the frame hearing the next change of instance.
    SubscribeDeviceEvents();
    // Binding empties the list, so the new instance's channels block gets its
    // own wrapper.
    BindAll(true);
    SubscribeProperties();
    // Set last, so a throw at any earlier step leaves the frame marked for another try.
    boundWhole_ = true;
}
} // namespace NTAL
