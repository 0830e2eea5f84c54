/*
 * Holds frame events that arrive for a device and replays them onto its instance later, keeping
 * only the latest of each kind per frame ID. Keep records an event under a frame ID and reports
 * whether an update should be asked for. Revives tells whether the kept events hold anything
 * beyond a selection status. Take hands the kept events out and forgets the frame, and Leave
 * clears only the pending-update mark. Every access to the per-frame records goes through one
 * mutex, while ApplyTo works on a taken copy outside it.
 */
#include <VellExtension/Core/KeptFrameEvents.h>

#include <VellExtension/Items/IVellDeviceInstance.h>

#include <Logger/SeverityLogger.h>

#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

namespace VellExtension
{
namespace
{
// Merges several lambdas into one visitor, so that std::visit over a FrameEvent picks the lambda
// whose parameter matches the held alternative.
template <typename... Handlers>
struct Overloaded : Handlers...
{
    using Handlers::operator()...;
};
// Spelt out for compilers without deduction for aggregates (clang before 17).
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;
} // namespace

// Routes one event to the device setter for its kind; any exception from the setter reaches the
// caller.
void ApplyFrameEvent(FrameEvent const& event, IVellDeviceInstance& device)
{
    std::visit(Overloaded{
                   [&device](SelectionStatus const& selection) { device.SetSelectedStatus(selection.status); },
                   [&device](DirtyNotice const&) { device.HandleVellEvent(); },
                   [&device](MonitorRecord const& monitor) { device.SetMonitorData(monitor.message); },
                   [&device](TopLevelMeters const& meters) { device.SetTopLevelData(meters.message); },
               },
               event);
}

bool KeptEvents::Empty() const
{
    // True only when no kind of event is kept; an empty topLevel container counts as nothing kept.
    return !selection && !dirty && !monitor && topLevel.empty();
}

bool KeptEvents::Revives() const
{
    // A kept selection status alone does not count; only a dirty notice, a monitor record or any
    // top-level meters do.
    return dirty || monitor || !topLevel.empty();
}

void KeptEvents::ApplyTo(IVellDeviceInstance& device) const
{
    // Each event is applied on its own, so a std::exception from one is logged and the rest still
    // run; exceptions not derived from std::exception still escape.
    auto const applyAlone = [&device](FrameEvent const& event) {
        try
        {
            ApplyFrameEvent(event, device);
        }
        catch (std::exception const& error)
        {
            TOLVO_LOG(Common::Error) << "!!! Deferred frame event [" << Common::FrameIDFormatter(device.GetFrameID())
                                     << "]: " << error.what();
        }
    };
    // Replay order is selection, then dirty, then monitor, then each top-level module in the
    // container's order.
    if (selection)
    {
        applyAlone(SelectionStatus{*selection});
    }
    if (dirty)
    {
        applyAlone(DirtyNotice{});
    }
    if (monitor)
    {
        applyAlone(MonitorRecord{*monitor});
    }
    for (auto const& [module, message] : topLevel)
    {
        applyAlone(TopLevelMeters{module, message});
    }
}

bool KeptFrameEvents::KeepableModule(int moduleIndex)
{
    // Module indices must fit the uint8_t key used for topLevel, so only 0 to 255 pass; for
    // example, 255 is kept and 256 or -1 is refused.
    return moduleIndex >= 0 && moduleIndex <= std::numeric_limits<std::uint8_t>::max();
}

bool KeptFrameEvents::Keep(std::uint64_t frameID, FrameEvent const& event)
{
    // The check runs before the lock is taken, so a refused event leaves the records untouched and
    // creates no record for its frame.
    if (auto const* const meters = std::get_if<TopLevelMeters>(&event); meters && !KeepableModule(meters->moduleIndex))
    {
        throw std::logic_error("Top-level meters of module " + std::to_string(meters->moduleIndex) +
                               " cannot be kept");
    }
    std::lock_guard const lock(mutex_);
    // operator[] creates an empty record on the first event for a frame.
    auto& record = kept_[frameID];
    auto& kept = record.events;
    // A later event of the same kind overwrites the earlier one, and meters overwrite per module,
    // so only the newest value of each survives.
    std::visit(Overloaded{
                   [&kept](SelectionStatus const& selection) { kept.selection = selection.status; },
                   [&kept](DirtyNotice const&) { kept.dirty = true; },
                   [&kept](MonitorRecord const& monitor) { kept.monitor = monitor.message; },
                   [&kept](TopLevelMeters const& meters) {
                       kept.topLevel[static_cast<std::uint8_t>(meters.moduleIndex)] = meters.message;
                   },
               },
               event);
    // Returns true only for the first Keep since the record was created or since Leave; later
    // calls return false because updateAsked is already set.
    return !std::exchange(record.updateAsked, true);
}

bool KeptFrameEvents::Revives(std::uint64_t frameID)
{
    std::lock_guard const lock(mutex_);
    auto const found = kept_.find(frameID);
    return found != kept_.end() && found->second.events.Revives();
}

// Erases the whole record, including updateAsked, so the next Keep for this frame returns true
// again; an unknown frame yields empty events.
KeptEvents KeptFrameEvents::Take(std::uint64_t frameID)
{
    std::lock_guard const lock(mutex_);
    auto const found = kept_.find(frameID);
    if (found == kept_.end())
    {
        return {};
    }
    auto taken = std::move(found->second.events);
    kept_.erase(found);
    return taken;
}

// Keeps the stored events but lets the next Keep ask for an update again.
void KeptFrameEvents::Leave(std::uint64_t frameID)
{
    std::lock_guard const lock(mutex_);
    if (auto const found = kept_.find(frameID); found != kept_.end())
    {
        found->second.updateAsked = false;
    }
}

void KeptFrameEvents::Clear()
{
    std::lock_guard const lock(mutex_);
    kept_.clear();
}
} // namespace VellExtension
