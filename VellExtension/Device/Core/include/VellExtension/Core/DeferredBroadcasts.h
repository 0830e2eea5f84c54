#pragma once

// Broadcast data for devices that were busy when it arrived. The one thread
// of frame events never waits for a device that another thread holds (an
// update may hold it through a blocking request to a frame that does not
// answer, and every other frame's broadcasts would wait behind it): it keeps
// the record here instead, the latest of each kind per frame, and the device
// applies what is kept under its own lock, at its next update or at the next
// broadcast that finds it free. Every method may be called from any thread.

#include <VellExtension/Items/IVellDeviceInstance.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace VellExtension
{
class DeferredBroadcasts
{
public:
    using Apply = std::function<void(IVellDeviceInstance&)>;

    // Keeps `apply` for the frame's device in `slot` (one per kind of
    // record), in place of what the slot held; true when nothing was kept for
    // the frame before (the device's update is yet to be asked for).
    bool Keep(std::uint64_t frameID, int slot, Apply apply);

    // What is kept for the frame, which then holds nothing.
    std::vector<Apply> Take(std::uint64_t frameID);

    // Forgets what is kept for every frame.
    void Clear();

private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::map<int, Apply>> kept_;
};
} // namespace VellExtension
