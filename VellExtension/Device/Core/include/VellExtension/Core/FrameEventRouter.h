#pragma once

// What the device network's six frame events do to the extension's device
// instances, and the state that takes: the devices map (frame ID -> the
// server's instance handle), the frame events kept for busy devices, and the
// frames that the catch-up after a subscription discovered.
//
// Subscribe takes the six events of a network and catches up on the frames
// the network knew before (it hears frames from the moment it is made and
// announces each once only): each frame the devices map does not hold is
// discovered as if it had been announced. A frame whose announcement comes
// after the catch-up handled it is not handled twice: the catch-up notes the
// frames it handled, and a frame-added event for a noted frame only clears
// the note (as does the frame's removal and the end of the subscription).
// The discovery mutex makes a catch-up step and a frame-added event one after
// the other. Unsubscribe drops the subscriptions and waits, on a condition,
// until no handler is running any more and none will: every handler holds a
// share of one lease, which the network releases with the last copy of the
// handlers (a running pass holds one), and the lease's end signals the
// condition. ForgetDevices then asks the host to update every known device
// (which finds its frame gone) and forgets them and what is kept for them.
//
// Frame events (the On* operations) come one at a time from the network's
// frame-event thread; each ends in a catch-all that logs "!!! <callback
// name>: <what>" at Error, so nothing escapes to the event thread.
//   - A frame added: the frame's product type maps to a registered device
//     type; the host makes the device's instance, which gets the frame ID and
//     is invalidated; an instance that the host hands back after it served
//     the frame before (an unmanaged device's, on a revival or a return of
//     its frame) reads all its items again. An unsupported product is
//     logged and ignored.
//   - A frame removed: the host is asked to update the device, which is
//     forgotten with what is kept for it.
//   - A dirty notice, a monitor record, top-level meters (of an odd frame
//     without a device: for the even frame below it, its modules two indexes
//     higher) and the selection status (the status to its frame, 0 to every
//     other): applied at once, after what was kept, when the device (or its
//     revived replacement) is free; otherwise kept (KeptFrameEvents.h) and
//     the device's update asked for once, which applies it first.
//   - A revival: a dirty notice, a monitor record or meters that find the
//     device free and due for a revival replace it by a fresh instance (the
//     host hands an unmanaged device's own instance back) with the old one's
//     statistics, made while the old one stays locked, and go to the fresh
//     one. One that finds the device held is kept as above, and the device's
//     update carries the revival out before it applies what was kept. A
//     selection does not revive: for a device due for a revival it stays
//     kept, in arrival order, until an event that revives comes.
// The frame-event thread never waits for a device that another thread holds
// (it tries its lock, and keeps the event when the try fails), with one
// exception: a discovery of a frame whose device the host still has (a frame
// that comes back after it was lost, or is announced again) waits where the
// host locks that device to hand out its instance. That wait lasts at most
// until the device's current update ends: one pass over its items, whose
// only waits are its blocking requests, each bounded by the network's
// attempts (six of 125 ms, then six more by broadcast; a single one once the
// frame counts as silent, and none once the frame is lost).
//
// Locks (see the lock table in VellManager.h): the discovery mutex, then a
// device's, the host's, the devices map's, the kept events' and the
// authority's as each step needs them; the lease mutex only around the
// lease's flag. No lock of the router is held while a device is asked to do
// anything but inside a discovery.

#include <VellExtension/Core/KeptFrameEvents.h>
#include <VellExtension/Core/LockedVellDeviceInstance.h>
#include <VellExtension/Core/VellDevicesMap.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct MSG_BroadcastTopLevel;
struct MSG_BroadcastJorvaStatusData;

namespace Common
{
class IDeviceInstanceHandle;
}

namespace Vell
{
class IVellNetwork;
}

namespace VellExtension
{
class IVellDeviceInstance;
class VellDeviceDiscoveryMonitor;
class VellExtension;

class FrameEventRouter
{
public:
    // Both must outlive the router.
    FrameEventRouter(VellExtension& extension, VellDeviceDiscoveryMonitor& discovery);
    // Unsubscribes first while handlers live.
    ~FrameEventRouter();

    FrameEventRouter(FrameEventRouter const&) = delete;
    FrameEventRouter& operator=(FrameEventRouter const&) = delete;

    // Subscribes the six events and catches up on the network's frames;
    // std::logic_error while subscribed.
    void Subscribe(Vell::IVellNetwork& network);
    bool IsSubscribed() const;
    // Drops the subscriptions and waits until no handler runs (logging once
    // at Debug when it has to wait), then forgets the catch-up's notes.
    void Unsubscribe();
    // Asks the host (when there is one) to update every known device and
    // forgets them all, with what is kept for them.
    void ForgetDevices();

    VellDevicesMap& Devices();
    VellDevicesMap const& Devices() const;

    // Makes the frame's instance through the host and returns it locked.
    LockedVellDeviceInstance CreateAndAddDeviceInstance(std::string const& typeID, std::uint64_t frameID);
    // The instance behind the handle, locked, or a fresh one with the old
    // one's communication statistics when the old one is due for a revival.
    LockedVellDeviceInstance LockCurrentOrRevivedDeviceInstanceFromHandle(
        std::shared_ptr<Common::IDeviceInstanceHandle> handle);
    // Applies the events kept for the device; the caller holds the device
    // (its update). A device due for a revival is revived first when an
    // event that revives is kept (the revived instance takes them); else what
    // is kept waits for a later event. A revival that fails is logged at
    // Error and left to a later event.
    void ApplyKeptFrameEvents(IVellDeviceInstance& device);

    // The frame events.
    void OnFrameDirty(std::uint64_t frameID, std::vector<bool> const& dirtyFlags, int frameDirtyFlags);
    void OnFrameAdded(std::uint64_t frameID);
    void OnFrameRemoved(std::uint64_t frameID);
    void OnModuleTopLevel(std::uint64_t frameID, std::shared_ptr<MSG_BroadcastTopLevel> message);
    void OnFrameJorvaStatusData(std::uint64_t frameID, std::shared_ptr<MSG_BroadcastJorvaStatusData> message);
    void OnFrameSelectionChange(std::uint64_t frameID, std::uint32_t selection);

private:
    // The six subscriptions, in token order.
    enum CallbackToken : std::size_t
    {
        FrameDirtyToken,
        FrameAddedToken,
        FrameRemovedToken,
        ModuleTopLevelToken,
        FrameJorvaStatusDataToken,
        FrameSelectionChangedToken,
        CallbackTokenCount,
    };

    // Who tells the router about a frame.
    enum class FrameAnnouncement
    {
        Event,   // the network's frame-added event
        CatchUp, // the router's own look at the network's frames
    };

    // Shared by the six handlers; its end tells Unsubscribe that none runs.
    class CallbackLease;

    // The frame-added handling, for either kind of announcement.
    void DiscoverFrame(std::uint64_t frameID, FrameAnnouncement announcement);
    // As LockCurrentOrRevivedDeviceInstanceFromHandle; without `wait`,
    // nothing while another thread holds the device.
    std::optional<LockedVellDeviceInstance> LockCurrentOrRevivedDevice(
        std::shared_ptr<Common::IDeviceInstanceHandle> handle, bool wait);
    // The locked instance, or, when its revival is due, the fresh one made
    // while it stays locked.
    LockedVellDeviceInstance ReviveIfDue(LockedVellDeviceInstance current);
    // A frame event for the frame's device, to the device or its revived
    // replacement when it is free; an empty handle or one without an
    // instance is passed over.
    void Route(VellDevicesMap::Handle handle, std::uint64_t deviceFrameID, FrameEvent const& event);
    // Applies the event (after what was kept) to the device when it was
    // locked; otherwise keeps it and asks once for the device's update.
    void ApplyOrKeep(std::optional<LockedVellDeviceInstance> device, VellDevicesMap::Handle const& handle,
                     std::uint64_t deviceFrameID, FrameEvent const& event);

    VellExtension& extension_;
    VellDeviceDiscoveryMonitor& discovery_;
    VellDevicesMap devicesMap_;
    KeptFrameEvents kept_;

    // A frame-added event and a catch-up step, one at a time.
    std::mutex discoveryMutex_;
    // Frames the catch-up discovered whose frame-added event has not come.
    std::set<std::uint64_t> caughtUpFrames_;

    std::array<std::shared_ptr<void>, CallbackTokenCount> callbackTokens_;
    // Whether a lease is out (the handlers of a subscription live).
    std::mutex leaseMutex_;
    std::condition_variable leaseEnded_;
    bool leaseOut_ = false;
};
} // namespace VellExtension
