#pragma once

// The one place that decides whether the front end hears "project_dirty".
//
// A guard spans one operation that may change the project: each PUT, POST
// and DELETE of the "ntal" face, the jobs among them. Made before the
// operation, it notes whether the project was dirty; if it was clean, the
// guard tells "project_dirty" (through `tell`) once, the first time it learns
// that the project turned dirty:
//   - at once, when a frame's flag turns dirty on the guard's thread
//     (TellTurnedDirty): the event follows the change that made it, as a
//     frame's own telling always has;
//   - else when the guard ends, if `isProjectDirty` answers true then: the
//     configuration, the adapter's own flag, or a frame that turned dirty
//     where its telling could not reach the stream (before the adapter gave
//     it the sink).
// A project that was dirty already hears nothing more: a second change
// before the project is stored or recalled tells nothing.
//
// A change that no operation spans (an amplifier's own, which an update
// worker reports to its frame) finds no guard on its thread: TellTurnedDirty
// then tells it through the caller's own teller, the frame's flag standing
// for the project.
//
// Threads: a guard belongs to the thread that made it and hears only that
// thread's changes (the setters of an operation publish on its thread);
// which guard runs is kept per thread, without a lock. Guards nest: only a
// thread's outermost guard decides, inner ones do nothing. The guard takes
// no lock of its own; `isProjectDirty` and `tell` take what they take (the
// layer's: the adapter's frames and sink mutexes, the event stream's), and
// TellTurnedDirty does not ask the project, so a frame calls it under its
// device's lock.
//
// Failures: what the first `isProjectDirty` throws leaves the constructor
// (no guard then runs). What `tell` throws from TellTurnedDirty reaches its
// caller, as a frame's own telling does. At the guard's end, which may come
// while the operation's own failure leaves, a failure to ask or to tell is
// logged at Error and dropped.

#include <functional>

namespace NTAL
{
class ProjectDirtyGuard
{
public:
    ProjectDirtyGuard(std::function<bool()> isProjectDirty, std::function<void()> tell);
    ~ProjectDirtyGuard();

    ProjectDirtyGuard(ProjectDirtyGuard const&) = delete;
    ProjectDirtyGuard& operator=(ProjectDirtyGuard const&) = delete;

    // Something of the project (a frame's flag) has just turned dirty on the
    // calling thread: told through the thread's guard, or through
    // `tellWithoutGuard` when none runs.
    static void TellTurnedDirty(std::function<void()> const& tellWithoutGuard);

private:
    // Tells unless the project was dirty or has been told of already.
    void TellOnce();

    std::function<bool()> isProjectDirty_;
    std::function<void()> tell_;
    bool wasDirty_ = false;
    bool told_ = false;
};
} // namespace NTAL
