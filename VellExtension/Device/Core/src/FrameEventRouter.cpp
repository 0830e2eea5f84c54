#include <VellExtension/Core/FrameEventRouter.h>

#include <VellExtension/Core/VellDeviceDiscoveryMonitor.h>
#include <VellExtension/Core/VellExtension.h>
#include <VellExtension/Items/Detail/ExceptionText.h>
#include <VellExtension/Items/IVellDeviceInstance.h>
#include <VellExtension/Messages/ModuleMessages.h>

#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Logger/SeverityLogger.h>
#include <Vell/BroadcastRecords.h>
#include <Vell/IVellNetwork.h>

#include <cstring>
#include <exception>
#include <stdexcept>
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

MSG_TopLevelMeters MetersOf(MSG_BroadcastTopLevel const& message)
{
    MSG_TopLevelMeters meters;
    static_assert(sizeof meters == sizeof message);
    std::memcpy(&meters, &message, sizeof meters);
    return meters;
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

class FrameEventRouter::CallbackLease
{
public:
    explicit CallbackLease(FrameEventRouter& router) : router_(router)
    {
        std::lock_guard const lock(router_.leaseMutex_);
        router_.leaseOut_ = true;
    }

    ~CallbackLease()
    {
        std::lock_guard const lock(router_.leaseMutex_);
        router_.leaseOut_ = false;
        router_.leaseEnded_.notify_all();
    }

    CallbackLease(CallbackLease const&) = delete;
    CallbackLease& operator=(CallbackLease const&) = delete;

private:
    FrameEventRouter& router_;
};

FrameEventRouter::FrameEventRouter(VellExtension& extension, VellDeviceDiscoveryMonitor& discovery)
    : extension_(extension), discovery_(discovery)
{
}

FrameEventRouter::~FrameEventRouter()
{
    // The handlers call this object: none may run once it is gone. Once no
    // lease is out there is nothing to wait for, and no lock but the leaf
    // lease mutex is taken: the manager, and the router with it, may go on a
    // thread that holds a device's lock (VellManager.h).
    bool leaseOut = false;
    {
        std::lock_guard const lock(leaseMutex_);
        leaseOut = leaseOut_;
    }
    if (leaseOut)
    {
        Unsubscribe();
    }
}

void FrameEventRouter::Subscribe(Vell::IVellNetwork& network)
{
    if (IsSubscribed())
    {
        throw std::logic_error("The frame events are subscribed already");
    }
    // Each handler holds a share; the last copy of the last handler ends it.
    auto const lease = std::make_shared<CallbackLease>(*this);
    callbackTokens_[FrameDirtyToken] = network.SubscribeFrameDirtyEvent(
        [this, lease](std::uint64_t frameID, std::vector<bool> const& dirtyFlags, int frameDirtyFlags) {
            OnFrameDirty(frameID, dirtyFlags, frameDirtyFlags);
        });
    callbackTokens_[FrameAddedToken] =
        network.SubscribeFrameAddedEvent([this, lease](std::uint64_t frameID) { OnFrameAdded(frameID); });
    callbackTokens_[FrameRemovedToken] =
        network.SubscribeFrameRemovedEvent([this, lease](std::uint64_t frameID) { OnFrameRemoved(frameID); });
    callbackTokens_[ModuleTopLevelToken] = network.SubscribeModuleTopLevelEvent(
        [this, lease](std::uint64_t frameID, std::shared_ptr<MSG_BroadcastTopLevel> message) {
            OnModuleTopLevel(frameID, std::move(message));
        });
    callbackTokens_[FrameJorvaStatusDataToken] = network.SubscribeFrameJorvaStatusDataEvent(
        [this, lease](std::uint64_t frameID, std::shared_ptr<MSG_BroadcastJorvaStatusData> message) {
            OnFrameJorvaStatusData(frameID, std::move(message));
        });
    callbackTokens_[FrameSelectionChangedToken] = network.SubscribeFrameSelectionChangedEvent(
        [this, lease](std::uint64_t frameID, std::uint32_t selection) { OnFrameSelectionChange(frameID, selection); });
    // The network was hearing frames before anyone subscribed, and the
    // frame-added event it raised for them meanwhile reached nobody.
    for (auto const frameID : network.GetFrameIds())
    {
        RunFrameCallback("OnFrameAdded", [&] { DiscoverFrame(frameID, FrameAnnouncement::CatchUp); });
    }
}

bool FrameEventRouter::IsSubscribed() const
{
    return callbackTokens_[FrameAddedToken] != nullptr;
}

void FrameEventRouter::Unsubscribe()
{
    for (auto& token : callbackTokens_)
    {
        token.reset();
    }
    {
        // A handler that runs now holds a copy of itself, and with it a share
        // of the lease, until it returns; once the lease has ended, none runs
        // and none will.
        std::unique_lock lock(leaseMutex_);
        if (leaseOut_)
        {
            TOLVO_LOG(Common::Debug) << "Waiting for VellNetwork callbacks to be unreferenced...";
            leaseEnded_.wait(lock, [this] { return !leaseOut_; });
        }
    }
    std::lock_guard const discoveryLock(discoveryMutex_);
    caughtUpFrames_.clear();
}

void FrameEventRouter::ForgetDevices()
{
    devicesMap_.ForEachHandle([this](std::uint64_t, VellDevicesMap::Handle handle) {
        if (auto* const host = extension_.TryGetTolvoHost())
        {
            host->InvalidateDeviceInstance(handle);
        }
    });
    devicesMap_.RemoveAllDevices();
    // Events kept for the forgotten devices must not reach the instances of
    // the next network's frames.
    kept_.Clear();
}

VellDevicesMap& FrameEventRouter::Devices()
{
    return devicesMap_;
}

VellDevicesMap const& FrameEventRouter::Devices() const
{
    return devicesMap_;
}

LockedVellDeviceInstance FrameEventRouter::CreateAndAddDeviceInstance(std::string const& typeID,
                                                                      std::uint64_t frameID)
{
    devicesMap_.RemoveDevice(frameID);
    // A discovered device is named by its frame ID in decimal.
    auto const uniqueID = std::to_string(frameID);
    auto handle = extension_.GetTolvoHost().AddIncomingDeviceInstance(typeID, uniqueID);
    devicesMap_.AddDevice(frameID, handle);
    auto device = LockedVellDeviceInstance::FromHandle(std::move(handle));
    // The host hands an unmanaged device's instance back: after a revival or
    // a loss of the frame, it may hold items whose failed reads are no longer
    // scheduled, and the amplifier may have changed anything meanwhile.
    bool const servedThisFrame = device->GetFrameID() == frameID;
    device->SetFrameID(frameID);
    device->SetUniqueIdentificationString(uniqueID);
    if (servedThisFrame)
    {
        device->ScheduleReadOfAllItems();
    }
    device->Invalidate();
    return device;
}

LockedVellDeviceInstance FrameEventRouter::LockCurrentOrRevivedDeviceInstanceFromHandle(
    std::shared_ptr<Common::IDeviceInstanceHandle> handle)
{
    return *LockCurrentOrRevivedDevice(std::move(handle), true);
}

std::optional<LockedVellDeviceInstance>
FrameEventRouter::LockCurrentOrRevivedDevice(std::shared_ptr<Common::IDeviceInstanceHandle> handle, bool wait)
{
    auto held = wait ? std::optional(LockedVellDeviceInstance::FromHandle(std::move(handle)))
                     : LockedVellDeviceInstance::TryFromHandle(std::move(handle));
    if (!held)
    {
        return std::nullopt;
    }
    return ReviveIfDue(std::move(*held));
}

LockedVellDeviceInstance FrameEventRouter::ReviveIfDue(LockedVellDeviceInstance current)
{
    if (!current->UpdateCommunicationAndIsRevivingDevice())
    {
        return current;
    }
    auto const registered = extension_.GetTypeIDForProductID(current->GetProductType());
    if (!registered)
    {
        // The factories were withdrawn meanwhile: nothing to revive with.
        return current;
    }
    // The old instance stays locked while the host makes the new one: both
    // belong to the same device, whose lock this thread holds, so nothing here
    // waits for the device (the host's layer lock, taken meanwhile, is never
    // held while a device that exists is locked or waited for). The same lock
    // guards the old instance while the statistics are copied.
    auto revived = CreateAndAddDeviceInstance(*registered, current->GetFrameID());
    // The host hands an unmanaged device's active instance back, which may be
    // this very instance: it keeps its own statistics then.
    if (&*revived != &*current)
    {
        revived->CopyCommunicationStatisticsFrom(*current);
    }
    return revived;
}

void FrameEventRouter::ApplyKeptFrameEvents(IVellDeviceInstance& device)
{
    auto const frameID = device.GetFrameID();
    if (!device.IsCommunicationRevivalDue())
    {
        kept_.Take(frameID).ApplyTo(device);
        return;
    }
    // Due for a revival: what is kept goes to the revived instance, after the
    // revival, which only an event that revives brings about (a selection
    // alone waits for one).
    if (!kept_.Revives(frameID) || extension_.TryGetTolvoHost() == nullptr)
    {
        kept_.Leave(frameID);
        return;
    }
    try
    {
        // The caller (the device's update) holds the device, so its lock is
        // taken again at once. The frame's handle may name another instance
        // of the device (a managed device's incoming one), which revives
        // itself.
        auto const handle = devicesMap_.Lookup(frameID);
        auto locked = handle ? LockedVellDeviceInstance::TryFromHandle(handle) : std::nullopt;
        if (locked && &**locked == &device)
        {
            auto const revived = ReviveIfDue(std::move(*locked));
            kept_.Take(frameID).ApplyTo(*revived);
            return;
        }
    }
    catch (...)
    {
        // The update goes on; a later frame event tries again.
        TOLVO_LOG(Common::Error) << "!!! Revival [" << Common::FrameIDFormatter(frameID)
                                 << "] failed: " << Detail::CurrentExceptionText();
    }
    kept_.Leave(frameID);
}

void FrameEventRouter::Route(VellDevicesMap::Handle handle, std::uint64_t deviceFrameID, FrameEvent const& event)
{
    if (!handle)
    {
        return;
    }
    try
    {
        ApplyOrKeep(LockCurrentOrRevivedDevice(handle, false), handle, deviceFrameID, event);
    }
    catch (LockedVellDeviceInstance::NoInstanceException const&)
    {
        // A device the server no longer gives an instance for has nothing to
        // be told.
    }
}

void FrameEventRouter::ApplyOrKeep(std::optional<LockedVellDeviceInstance> device,
                                   VellDevicesMap::Handle const& handle, std::uint64_t deviceFrameID,
                                   FrameEvent const& event)
{
    // Only a selection locks a device without the revival check.
    if (device && !(*device)->IsCommunicationRevivalDue())
    {
        ApplyKeptFrameEvents(**device);
        ApplyFrameEvent(event, **device);
        return;
    }
    if (auto const* const meters = std::get_if<TopLevelMeters>(&event);
        meters && !KeptFrameEvents::KeepableModule(meters->moduleIndex))
    {
        TOLVO_LOG(Common::Warning) << "[" << Common::FrameIDFormatter(deviceFrameID)
                                   << "] Top-level meters of module " << meters->moduleIndex
                                   << " dropped: no meter has that module index.";
        return;
    }
    // One update asked for until it takes what is kept: each further request
    // would tie up another update thread waiting for the device.
    if (kept_.Keep(deviceFrameID, event))
    {
        if (auto* const host = extension_.TryGetTolvoHost())
        {
            host->InvalidateDeviceInstance(handle);
        }
    }
}

void FrameEventRouter::OnFrameAdded(std::uint64_t frameID)
{
    RunFrameCallback("OnFrameAdded", [&] { DiscoverFrame(frameID, FrameAnnouncement::Event); });
}

void FrameEventRouter::DiscoverFrame(std::uint64_t frameID, FrameAnnouncement announcement)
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
            auto const record = extension_.GetNetwork();
            productType = record.network->GetFrame(frameID).productType;
        }
        if (announcement == FrameAnnouncement::CatchUp)
        {
            caughtUpFrames_.insert(frameID);
        }
        discovery_.OnDiscoveredDevice();
        if (extension_.TryGetTolvoHost() == nullptr)
        {
            return;
        }
        auto const typeID = extension_.GetTypeIDForProductID(static_cast<int>(productType));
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
    catch (IVellServices::NetworkNotInitializedException const&)
    {
        TOLVO_LOG(Common::Warning) << "!!! Unable to Discover Frame (Network removed during discovery).";
    }
    catch (Vell::UnknownFrameIdException const&)
    {
        TOLVO_LOG(Common::Warning) << "!!! Unable to Discover Frame (Frame removed during discovery).";
    }
}

void FrameEventRouter::OnFrameRemoved(std::uint64_t frameID)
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
        if (auto* const host = extension_.TryGetTolvoHost())
        {
            host->InvalidateDeviceInstance(handle);
        }
        else
        {
            TOLVO_LOG(Common::Error) << "!!! Unable to remove device (No host).";
        }
        devicesMap_.RemoveDevice(frameID);
        kept_.Take(frameID);
        TOLVO_LOG(Common::Debug) << "--- Lost Frame " << Common::FrameIDFormatter(frameID);
    });
}

void FrameEventRouter::OnFrameDirty(std::uint64_t frameID, std::vector<bool> const&, int)
{
    RunFrameCallback("OnFrameDirty", [&] {
        TOLVO_LOG(Common::Trace) << "OnFrameDirty [" << Common::FrameIDFormatter(frameID) << "]";
        Route(devicesMap_.Lookup(frameID), frameID, DirtyNotice{});
    });
}

void FrameEventRouter::OnModuleTopLevel(std::uint64_t frameID, std::shared_ptr<MSG_BroadcastTopLevel> message)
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
        // Each module's meters keep their latest record.
        int const moduleIndex = message ? int{MetersOf(*message).moduleIndex} : 0;
        Route(std::move(handle), deviceFrameID, TopLevelMeters{moduleIndex, message});
    });
}

void FrameEventRouter::OnFrameJorvaStatusData(std::uint64_t frameID,
                                              std::shared_ptr<MSG_BroadcastJorvaStatusData> message)
{
    RunFrameCallback("OnFrameJorvaStatusData", [&] {
        TOLVO_LOG(Common::Trace) << "OnFrameJorvaStatusData [" << Common::FrameIDFormatter(frameID) << "]";
        Route(devicesMap_.Lookup(frameID), frameID, MonitorRecord{std::move(message)});
    });
}

void FrameEventRouter::OnFrameSelectionChange(std::uint64_t frameID, std::uint32_t selection)
{
    RunFrameCallback("OnFrameSelectionChange", [&] {
        TOLVO_LOG(Common::Trace) << "OnFrameSelecetionChange [" << Common::FrameIDFormatter(frameID) << "]";
        if (extension_.TryGetTolvoHost() == nullptr)
        {
            TOLVO_LOG(Common::Error) << "!!! Unable to handle selection change (No host).";
            return;
        }
        devicesMap_.ForEachHandle([&](std::uint64_t deviceFrameID, VellDevicesMap::Handle const& handle) {
            auto const status = deviceFrameID == frameID ? selection : 0;
            try
            {
                ApplyOrKeep(LockedVellDeviceInstance::TryFromHandle(handle), handle, deviceFrameID,
                            SelectionStatus{status});
            }
            catch (LockedVellDeviceInstance::NoInstanceException const&)
            {
                VellDevicesMap::LogDeviceWithoutInstance(deviceFrameID);
            }
        });
    });
}
} // namespace VellExtension
