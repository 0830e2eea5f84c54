#pragma once

// Internal to the model adapter: one hold of a frame's lock (its device's
// recursive mutex, an NTALDeviceLock) around a step of a request or a job, so
// that what the step checks of the frame (that it follows its device's active
// instance, which of its channels has an ID) still stands when it acts on it.
// The device layer changes a device's instances only under that lock, so no
// change of the active instance, and no rebinding of the frame, comes
// between. The frame's and its channels' own calls take the lock again (it is
// recursive). A device that has already gone is not locked: the step then
// fails as the frame's own calls fail.
//
// Threads: a request's or job's thread that holds no device lock yet (the
// adapter mutex may be held: it comes first); one frame at a time.

#include <NTAL/Base/NTALDeviceLock.h>

#include <mutex>
#include <optional>

namespace NTAL
{
class INTALFrame;

namespace Detail
{
class FrameHold
{
public:
    // Waits for the lock.
    explicit FrameHold(INTALFrame const& frame);
    // Takes the lock only when no other thread holds it; OwnsLock tells.
    FrameHold(INTALFrame const& frame, std::try_to_lock_t);

    bool OwnsLock() const { return lock_ && lock_->OwnsLock(); }

    FrameHold(FrameHold const&) = delete;
    FrameHold& operator=(FrameHold const&) = delete;

private:
    // Empty when the frame's device had gone.
    std::optional<NTALDeviceLock> lock_;
};
} // namespace Detail
} // namespace NTAL
