/*
 * Keeps the latest callable for each slot of each frame under one mutex; Take hands a frame's
 * callables over in ascending slot order and forgets the frame, so its next Keep reports first
 * again.
 */
#include <VellExtension/Core/DeferredBroadcasts.h>

#include <utility>

namespace VellExtension
{
bool DeferredBroadcasts::Keep(std::uint64_t frameID, int slot, Apply apply)
{
    std::lock_guard lock(mutex_);
    auto& slots = kept_[frameID];
    // True only when the frame had nothing kept: Keep(7, 2) then Keep(7, 0) gives true, then
    // false; a repeated slot replaces its callable.
    bool const first = slots.empty();
    slots[slot] = std::move(apply);
    return first;
}

std::vector<DeferredBroadcasts::Apply> DeferredBroadcasts::Take(std::uint64_t frameID)
{
    std::map<int, Apply> slots;
    {
        std::lock_guard lock(mutex_);
        auto const found = kept_.find(frameID);
        if (found == kept_.end())
        {
            return {};
        }
        // Moved out and erased under the lock; the list is built after unlocking.
        slots = std::move(found->second);
        kept_.erase(found);
    }
    std::vector<Apply> taken;
    taken.reserve(slots.size());
    for (auto& [slot, apply] : slots)
    {
        taken.push_back(std::move(apply));
    }
    return taken;
}

void DeferredBroadcasts::Clear()
{
    std::lock_guard lock(mutex_);
    kept_.clear();
}
} // namespace VellExtension
