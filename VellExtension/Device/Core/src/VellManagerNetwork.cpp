// The network half of the manager: starting and stopping the device network,
// the six frame-event subscriptions, and what each frame event does to the
// device instances.

#include <VellExtension/Core/VellManager.h>

#include <VellExtension/Items/Detail/ExceptionText.h>

#include <VellExtension/Core/VellNetworkAuthority.h>
#include <VellExtension/Messages/ModuleMessages.h>

#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Logger/SeverityLogger.h>
#include <Vell/IVellNetwork.h>
#include <Vell/NetworkType.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace VellExtension
{
namespace
{
// A top-level broadcast of an odd frame without an entry of its own belongs
// to the even frame below it, as its modules two places higher.
constexpr int PairedFrameModuleShift = 2;

// Ends every frame callback: nothing it raises reaches the event thread,
// which would end its pass and log it without the callback's context.
template <typename Body>
void RunFrameCallback(char const* name, Body&& body) noexcept
{
    try
    {
        body();
    }
    catch (...)
    {
        try
        {
            TOLVO_LOG(Common::Error) << "!!! " << name << ": " << Detail::CurrentExceptionText();
        }
        catch (...)
        {
            // Logging is best effort on the event thread.
        }
    }
}

// The slots of deferred frame events: the selection status, a dirty notice,
// the monitor record, and one top-level record per module index.
constexpr int SelectionSlot = -3;
constexpr int DirtySlot = -2;
constexpr int MonitorSlot = -1;
constexpr int TopLevelSlotBase = 0;

MSG_TopLevelMeters MetersOf(MSG_BroadcastTopLevel const& message)
{
    MSG_TopLevelMeters meters;
    static_assert(sizeof meters == sizeof message);
    std::memcpy(&meters, &message, sizeof meters);
    return meters;
}

int ModuleIndexOf(MSG_BroadcastTopLevel const& message)
{
    return MetersOf(message).moduleIndex;
}

std::shared_ptr<MSG_BroadcastTopLevel> WithModuleIndexRaised(MSG_BroadcastTopLevel const& message, int shift)
{
    auto meters = MetersOf(message);
    meters.moduleIndex = static_cast<std::int16_t>(meters.moduleIndex + shift);
    auto raised = std::make_shared<MSG_BroadcastTopLevel>();
    std::memcpy(raised.get(), &meters, sizeof meters);
    return raised;
}
} // namespace

void VellManager::StartNetwork()
{
    std::lock_guard lock(componentMutex_);
    if (!selectedNetworkAddress_)
    {
        return;
    }
    UnsetNetwork();
    std::shared_ptr<Vell::IVellNetwork> network;
    try
    {
        networkType_ = std::make_shared<Vell::AnyNetworkType const>(Vell::NetworkType::DynamicPortMode);
        network = makeNetwork_(networkType_, *selectedNetworkAddress_);
    }
    catch (Vell::Exception const& error)
    {
        TOLVO_LOG(Common::Error) << "Network initialization failed.";
        TOLVO_LOG(Common::Debug) << "Device network on '" << *selectedNetworkAddress_
                                 << "' not started: " << error.message;
        throw ExtensionInitializationException("Vell extension: network initialization failed.");
    }
    SetNetwork(std::move(network));
}

void VellManager::SetNetwork(std::shared_ptr<Vell::IVellNetwork> network)
{
    std::lock_guard lock(componentMutex_);
    networkAuthority_->SetNetwork(std::move(network));
    if (!RegisterVellNetworkCallbacks())
    {
        TOLVO_LOG(Common::Error) << "Network callback initialization failed.";
        throw ExtensionInitializationException("Vell extension: callback initialization failed.");
    }
}

bool VellManager::RegisterVellNetworkCallbacks()
{
    std::lock_guard lock(componentMutex_);
    if (callbackTokens_[FrameAddedToken])
    {
        throw ExtensionInitializationException(
            "Vell extension: Internal error; Network callbacks are already initialized");
    }
    VellNetworkTrackedPtr record;
    try
    {
        record = GetNetwork();
    }
    catch (NetworkNotInitializedException const&)
    {
        return false;
    }
    auto& network = *record.network;
    callbackTokens_[FrameDirtyToken] = network.SubscribeFrameDirtyEvent(
        [this](std::uint64_t frameID, std::vector<bool> const& dirtyFlags, int frameDirtyFlags) {
            OnFrameDirty(frameID, dirtyFlags, frameDirtyFlags);
        });
    callbackTokens_[FrameAddedToken] =
        network.SubscribeFrameAddedEvent([this](std::uint64_t frameID) { OnFrameAdded(frameID); });
    callbackTokens_[FrameRemovedToken] =
        network.SubscribeFrameRemovedEvent([this](std::uint64_t frameID) { OnFrameRemoved(frameID); });
    callbackTokens_[ModuleTopLevelToken] = network.SubscribeModuleTopLevelEvent(
        [this](std::uint64_t frameID, std::shared_ptr<MSG_BroadcastTopLevel> message) {
            OnModuleTopLevel(frameID, std::move(message));
        });
    callbackTokens_[FrameJorvaStatusDataToken] = network.SubscribeFrameJorvaStatusDataEvent(
        [this](std::uint64_t frameID, std::shared_ptr<MSG_BroadcastJorvaStatusData> message) {
            OnFrameJorvaStatusData(frameID, std::move(message));
        });
    callbackTokens_[FrameSelectionChangedToken] = network.SubscribeFrameSelectionChangedEvent(
        [this](std::uint64_t frameID, std::uint32_t selection) { OnFrameSelectionChange(frameID, selection); });
    CatchUpOnKnownFrames(network);
    return true;
}

void VellManager::CatchUpOnKnownFrames(Vell::IVellNetwork const& network)
{
    // The network was hearing frames before anyone subscribed, and the
    // frame-added event it raised for them meanwhile reached nobody.
    for (auto const frameID : network.GetFrameIds())
    {
        RunFrameCallback("OnFrameAdded", [&] { DiscoverFrame(frameID, FrameAnnouncement::CatchUp); });
    }
}

void VellManager::UnsetNetwork()
{
    std::lock_guard lock(componentMutex_);
    // A handler that runs now holds its own copy of its token until it
    // returns; once every token has expired, none runs and none will.
    std::array<std::weak_ptr<void>, CallbackTokenCount> running;
    for (std::size_t index = 0; index < CallbackTokenCount; ++index)
    {
        running[index] = callbackTokens_[index];
        callbackTokens_[index].reset();
    }
    bool announced = false;
    while (std::any_of(running.begin(), running.end(), [](auto const& token) { return !token.expired(); }))
    {
        if (!announced)
        {
            TOLVO_LOG(Common::Debug) << "Waiting for VellNetwork callbacks to be unreferenced...";
            announced = true;
        }
        std::this_thread::yield();
    }
    {
        std::lock_guard discoveryLock(discoveryMutex_);
        caughtUpFrames_.clear();
    }
    networkAuthority_->UnsetNetwork();
    auto* const host = host_.load();
    devicesMap_.ForEachHandle([host](std::uint64_t, VellDevicesMap::Handle handle) {
        if (host != nullptr)
        {
            host->InvalidateDeviceInstance(handle);
        }
    });
    devicesMap_.RemoveAllDevices();
    // Events kept for the forgotten devices must not reach the instances of
    // the next network's frames.
    deferredBroadcasts_.Clear();
}

LockedVellDeviceInstance VellManager::CreateAndAddDeviceInstance(std::string const& typeID, std::uint64_t frameID)
{
    devicesMap_.RemoveDevice(frameID);
    // A discovered device is named by its frame ID in decimal.
    auto const uniqueID = std::to_string(frameID);
    auto handle = GetTolvoHost().AddIncomingDeviceInstance(typeID, uniqueID);
    devicesMap_.AddDevice(frameID, handle);
    auto device = LockedVellDeviceInstance::FromHandle(std::move(handle));
    device->SetFrameID(frameID);
    device->SetUniqueIdentificationString(uniqueID);
    device->Invalidate();
    return device;
}

LockedVellDeviceInstance
VellManager::LockCurrentOrRevivedDeviceInstanceFromHandle(std::shared_ptr<Common::IDeviceInstanceHandle> handle)
{
    return *LockCurrentOrRevivedDevice(std::move(handle), true);
}

std::optional<LockedVellDeviceInstance>
VellManager::LockCurrentOrRevivedDevice(std::shared_ptr<Common::IDeviceInstanceHandle> handle, bool wait)
{
    std::shared_ptr<IVellDeviceInstance> previous;
    std::string typeID;
    std::uint64_t frameID = 0;
    {
        auto held = wait ? std::optional(LockedVellDeviceInstance::FromHandle(std::move(handle)))
                         : LockedVellDeviceInstance::TryFromHandle(std::move(handle));
        if (!held)
        {
            return std::nullopt;
        }
        auto& current = *held;
        if (!current->UpdateCommunicationAndIsRevivingDevice())
        {
            return current;
        }
        auto const registered = GetTypeIDForProductID(current->GetProductType());
        if (!registered)
        {
            // The factories were withdrawn meanwhile: nothing to revive with.
            return current;
        }
        typeID = *registered;
        frameID = current->GetFrameID();
        current.WithInstanceDo([&](std::shared_ptr<IVellDeviceInstance> instance) { previous = std::move(instance); });
    }
    // The device is unlocked while the host makes the new instance: the host
    // takes its own lock first and a device's lock inside it, never the other
    // way round. The new instance belongs to the same device, so its lock
    // guards the old instance as well while the statistics are copied.
    auto revived = CreateAndAddDeviceInstance(typeID, frameID);
    // The host hands an unmanaged device's active instance back, which may be
    // this very instance: it keeps its own statistics then.
    if (&*revived != previous.get())
    {
        revived->CopyCommunicationStatisticsFrom(*previous);
    }
    return revived;
}

void VellManager::ApplyOrDeferBroadcast(VellDevicesMap::Handle handle, std::uint64_t deviceFrameID, int slot,
                                        DeferredBroadcasts::Apply apply)
{
    if (!handle)
    {
        return;
    }
    try
    {
        ApplyOrKeep(LockCurrentOrRevivedDevice(handle, false), handle, deviceFrameID, slot, std::move(apply));
    }
    catch (LockedVellDeviceInstance::NoInstanceException const&)
    {
        // A device the server no longer gives an instance for has nothing to
        // be told.
    }
}

void VellManager::ApplyOrKeep(std::optional<LockedVellDeviceInstance> device, VellDevicesMap::Handle const& handle,
                              std::uint64_t deviceFrameID, int slot, DeferredBroadcasts::Apply apply)
{
    if (!device)
    {
        // One update asked for until it takes what is kept: each further
        // request would tie up another update thread waiting for the device.
        auto* const host = host_.load();
        if (deferredBroadcasts_.Keep(deviceFrameID, slot, std::move(apply)) && host != nullptr)
        {
            host->InvalidateDeviceInstance(handle);
        }
        return;
    }
    ApplyKeptFrameEvents(**device);
    apply(**device);
}

void VellManager::ApplyKeptFrameEvents(IVellDeviceInstance& device)
{
    for (auto const& apply : deferredBroadcasts_.Take(device.GetFrameID()))
    {
        // Each on its own: one record the device refuses leaves the others.
        try
        {
            apply(device);
        }
        catch (std::exception const& error)
        {
            TOLVO_LOG(Common::Error) << "!!! Deferred frame event [" << Common::FrameIDFormatter(device.GetFrameID())
                                     << "]: " << error.what();
        }
    }
}

void VellManager::OnFrameAdded(std::uint64_t frameID)
{
    RunFrameCallback("OnFrameAdded", [&] { DiscoverFrame(frameID, FrameAnnouncement::Event); });
}

void VellManager::DiscoverFrame(std::uint64_t frameID, FrameAnnouncement announcement)
{
    std::lock_guard discoveryLock(discoveryMutex_);
    if (announcement == FrameAnnouncement::Event)
    {
        if (caughtUpFrames_.erase(frameID) != 0)
        {
            // The catch-up already stood in for this announcement.
            return;
        }
    }
    else if (devicesMap_.Lookup(frameID))
    {
        // Announced since the subscriptions, or recalled: handled already.
        return;
    }
    try
    {
        std::uint32_t productType = 0;
        {
            auto const record = GetNetwork();
            productType = record.network->GetFrame(frameID).productType;
        }
        if (announcement == FrameAnnouncement::CatchUp)
        {
            caughtUpFrames_.insert(frameID);
        }
        discoveryMonitor_.OnDiscoveredDevice();
        if (host_.load() == nullptr)
        {
            return;
        }
        auto const typeID = GetTypeIDForProductID(static_cast<int>(productType));
        if (!typeID)
        {
            TOLVO_LOG(Common::Debug) << "!!! Ignored Discover unsupported Frame Type " << productType << " - "
                                     << Common::FrameIDFormatter(frameID);
            return;
        }
        try
        {
            CreateAndAddDeviceInstance(*typeID, frameID);
            TOLVO_LOG(Common::Debug) << "+++ Discover Frame Type " << productType << " - "
                                     << Common::FrameIDFormatter(frameID);
        }
        catch (LockedVellDeviceInstance::NoInstanceException const&)
        {
            TOLVO_LOG(Common::Error) << "!!! Unable to add discovered frame type " << productType << " - "
                                     << Common::FrameIDFormatter(frameID);
        }
    }
    catch (NetworkNotInitializedException const&)
    {
        TOLVO_LOG(Common::Warning) << "!!! Unable to Discover Frame (Network removed during discovery).";
    }
    catch (Vell::UnknownFrameIdException const&)
    {
        TOLVO_LOG(Common::Warning) << "!!! Unable to Discover Frame (Frame removed during discovery).";
    }
}

void VellManager::OnFrameRemoved(std::uint64_t frameID)
{
    RunFrameCallback("OnFrameRemoved", [&] {
        {
            // A frame that comes back is announced afresh.
            std::lock_guard discoveryLock(discoveryMutex_);
            caughtUpFrames_.erase(frameID);
        }
        auto const handle = devicesMap_.Lookup(frameID);
        if (!handle)
        {
            TOLVO_LOG(Common::Debug) << "!!! Ignored Lost Frame " << Common::FrameIDFormatter(frameID);
            return;
        }
        if (auto* const host = host_.load())
        {
            host->InvalidateDeviceInstance(handle);
        }
        else
        {
            TOLVO_LOG(Common::Error) << "!!! Unable to remove device (No host).";
        }
        devicesMap_.RemoveDevice(frameID);
        deferredBroadcasts_.Take(frameID);
        TOLVO_LOG(Common::Debug) << "--- Lost Frame " << Common::FrameIDFormatter(frameID);
    });
}

void VellManager::OnFrameDirty(std::uint64_t frameID, std::vector<bool> const&, int)
{
    RunFrameCallback("OnFrameDirty", [&] {
        TOLVO_LOG(Common::Trace) << "OnFrameDirty [" << Common::FrameIDFormatter(frameID) << "]";
        ApplyOrDeferBroadcast(devicesMap_.Lookup(frameID), frameID, DirtySlot,
                              [](IVellDeviceInstance& device) { device.HandleVellEvent(); });
    });
}

void VellManager::OnModuleTopLevel(std::uint64_t frameID, std::shared_ptr<MSG_BroadcastTopLevel> message)
{
    RunFrameCallback("OnModuleTopLevel", [&] {
        TOLVO_LOG(Common::Trace) << "OnModuleTopLevel [" << Common::FrameIDFormatter(frameID) << "]";
        auto handle = devicesMap_.Lookup(frameID);
        auto deviceFrameID = frameID;
        bool const oddFrame = (frameID & 1) != 0;
        if (!handle && oddFrame && message)
        {
            handle = devicesMap_.Lookup(frameID & ~std::uint64_t{1});
            if (handle)
            {
                // A copy: the broadcast record stays as the network made it.
                message = WithModuleIndexRaised(*message, PairedFrameModuleShift);
                deviceFrameID = frameID & ~std::uint64_t{1};
            }
        }
        // One slot per module: each module's meters keep their latest record.
        int const slot = message ? ModuleIndexOf(*message) : 0;
        ApplyOrDeferBroadcast(std::move(handle), deviceFrameID, TopLevelSlotBase + slot,
                              [message](IVellDeviceInstance& device) { device.SetTopLevelData(message); });
    });
}

void VellManager::OnFrameJorvaStatusData(std::uint64_t frameID, std::shared_ptr<MSG_BroadcastJorvaStatusData> message)
{
    RunFrameCallback("OnFrameJorvaStatusData", [&] {
        TOLVO_LOG(Common::Trace) << "OnFrameJorvaStatusData [" << Common::FrameIDFormatter(frameID) << "]";
        ApplyOrDeferBroadcast(devicesMap_.Lookup(frameID), frameID, MonitorSlot,
                              [message](IVellDeviceInstance& device) { device.SetMonitorData(message); });
    });
}

void VellManager::OnFrameSelectionChange(std::uint64_t frameID, std::uint32_t selection)
{
    RunFrameCallback("OnFrameSelectionChange", [&] {
        TOLVO_LOG(Common::Trace) << "OnFrameSelecetionChange [" << Common::FrameIDFormatter(frameID) << "]";
        if (host_.load() == nullptr)
        {
            TOLVO_LOG(Common::Error) << "!!! Unable to handle selection change (No host).";
            return;
        }
        devicesMap_.ForEachHandle([&](std::uint64_t deviceFrameID, VellDevicesMap::Handle const& handle) {
            auto const status = deviceFrameID == frameID ? selection : 0;
            try
            {
                ApplyOrKeep(LockedVellDeviceInstance::TryFromHandle(handle), handle, deviceFrameID, SelectionSlot,
                            [status](IVellDeviceInstance& device) { device.SetSelectedStatus(status); });
            }
            catch (LockedVellDeviceInstance::NoInstanceException const&)
            {
                VellDevicesMap::LogDeviceWithoutInstance(deviceFrameID);
            }
        });
    });
}
} // namespace VellExtension
