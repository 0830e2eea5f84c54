#pragma once

// The frame events a device gets, and those kept for devices that were busy
// when their events arrived.
//
// The one thread of frame events never waits for a device that another
// thread holds (an update may hold it through a blocking request to a frame
// that does not answer, and every other frame's events would wait behind it):
// it keeps the event here instead, in one record per frame that holds the
// latest of each kind: the selection status, whether a dirty notice came, the
// monitor record, and the top-level meter record of each module. A module
// index outside 0 to 255 names no meter (a meter's module index is 8 bits
// unsigned): such a record is not kept (KeepableModule). The device takes
// what is kept for it under its own lock, at its next update or at the next
// event that finds it free, in this order: selection status, dirty notice,
// monitor record, then the modules' meter records in ascending module index.
// A device due for a revival takes nothing before it is revived; a kept
// dirty notice, monitor record or meters revive it there (its update makes
// the fresh instance, which takes them), a selection alone waits for such an
// event (Leave). Where the frame-event thread still waits for a device, and
// how long at most, is in FrameEventRouter.h (a discovery of a device the
// host still has).
//
// Every method may be called from any thread. One mutex guards the records;
// it is held only while they are read or changed, never while a device
// applies an event.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

struct MSG_BroadcastTopLevel;
struct MSG_BroadcastJorvaStatusData;

namespace VellExtension
{
class IVellDeviceInstance;

// The frame events, as the device takes them.
struct SelectionStatus
{
    std::uint32_t status; // SetSelectedStatus
};
struct DirtyNotice // HandleVellEvent
{
};
struct MonitorRecord
{
    std::shared_ptr<MSG_BroadcastJorvaStatusData> message; // SetMonitorData
};
struct TopLevelMeters
{
    int moduleIndex; // of the record, as the device takes it
    std::shared_ptr<MSG_BroadcastTopLevel> message; // SetTopLevelData
};
using FrameEvent = std::variant<SelectionStatus, DirtyNotice, MonitorRecord, TopLevelMeters>;

// Hands the event to the device; what the device raises passes out.
void ApplyFrameEvent(FrameEvent const& event, IVellDeviceInstance& device);

// What is kept for one frame.
struct KeptEvents
{
    std::optional<std::uint32_t> selection;
    bool dirty = false;
    std::optional<std::shared_ptr<MSG_BroadcastJorvaStatusData>> monitor;
    std::map<std::uint8_t, std::shared_ptr<MSG_BroadcastTopLevel>> topLevel;

    bool Empty() const;
    // Whether an event that revives a device due for a revival is among them
    // (a dirty notice, a monitor record or meters; a selection does not).
    bool Revives() const;
    // Applies every kept event in the order above, each on its own: one the
    // device refuses (std::exception) is logged at Error with the device's
    // frame ID and the others still apply.
    void ApplyTo(IVellDeviceInstance& device) const;
};

class KeptFrameEvents
{
public:
    // Whether a top-level record of the module can be kept.
    static bool KeepableModule(int moduleIndex);

    // Keeps the event for the frame in place of the one of its kind (and
    // module) kept before; true when the device's update is yet to be asked
    // for (nothing was kept for the frame before, or the update left what
    // was kept: Leave). A top-level record of a module that cannot be kept is
    // a programming error (std::logic_error).
    bool Keep(std::uint64_t frameID, FrameEvent const& event);
    // Whether what is kept for the frame revives its device (Revives).
    bool Revives(std::uint64_t frameID);
    // What is kept for the frame, which then holds nothing.
    KeptEvents Take(std::uint64_t frameID);
    // What is kept for the frame stays, for a later event; the next event
    // kept asks for the device's update again.
    void Leave(std::uint64_t frameID);
    // Forgets what is kept for every frame.
    void Clear();

private:
    struct Record
    {
        KeptEvents events;
        // The device's update was asked for since the record began (or was
        // left).
        bool updateAsked = false;
    };

    std::mutex mutex_;
    std::map<std::uint64_t, Record> kept_;
};
} // namespace VellExtension
