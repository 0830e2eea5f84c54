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
    // module) kept before; true when nothing was kept for the frame before
    // (the device's update is yet to be asked for). A top-level record of a
    // module that cannot be kept is a programming error (std::logic_error).
    bool Keep(std::uint64_t frameID, FrameEvent const& event);
    // What is kept for the frame, which then holds nothing.
    KeptEvents Take(std::uint64_t frameID);
    // Forgets what is kept for every frame.
    void Clear();

private:
    std::mutex mutex_;
    std::map<std::uint64_t, KeptEvents> kept_;
};
} // namespace VellExtension
