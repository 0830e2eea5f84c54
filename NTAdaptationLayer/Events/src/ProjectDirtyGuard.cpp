/*
 * Tells once when a clean project turns dirty during a run, and nested guards on one thread
 * collapse into the outermost. The outermost guard records the dirty state and registers itself in
 * a thread-local pointer; inner guards stay inert. TellTurnedDirty routes direct reports into the
 * running guard. The destructor checks the state again and tells if that has not happened yet.
 */
#include <NTAL/Events/ProjectDirtyGuard.h>

#include <NTAL/Base/Detail/ExceptionText.h>

#include <Logger/SeverityLogger.h>

#include <utility>

namespace NTAL
{
namespace
{
// The calling thread's outermost guard; null while none runs.
thread_local ProjectDirtyGuard* runningDirtyGuard = nullptr;
} // namespace

ProjectDirtyGuard::ProjectDirtyGuard(std::function<bool()> isProjectDirty, std::function<void()> tell)
{
    // A nested guard keeps no callbacks, and its destructor does nothing because the pointer names
    // another guard.
    if (runningDirtyGuard != nullptr)
    {
        return;
    }
    // This is queried before registering, so if it throws, no guard is left registered.
    wasDirty_ = isProjectDirty();
    isProjectDirty_ = std::move(isProjectDirty);
    tell_ = std::move(tell);
    runningDirtyGuard = this;
}

ProjectDirtyGuard::~ProjectDirtyGuard()
{
    if (runningDirtyGuard != this)
    {
        return;
    }
    // Cleared first, so the thread has no running guard even when the check or the tell throws.
    runningDirtyGuard = nullptr;
    try
    {
        // A project dirty from the start, or one already told through TellTurnedDirty, is not told
        // again.
        if (!wasDirty_ && !told_ && isProjectDirty_())
        {
            TellOnce();
        }
    }
    catch (...)
    {
        TOLVO_LOG(Common::Error) << "The project's turn to dirty was not told: " << Detail::CurrentExceptionText();
    }
}

void ProjectDirtyGuard::TellTurnedDirty(std::function<void()> const& tellWithoutGuard)
{
    if (runningDirtyGuard == nullptr)
    {
        // With no guard running, the caller's fallback tells at once.
        tellWithoutGuard();
        return;
    }
    runningDirtyGuard->TellOnce();
}

void ProjectDirtyGuard::TellOnce()
{
    if (wasDirty_ || told_)
    {
        return;
    }
    // Set before calling tell_, so a tell that throws is not retried by the destructor.
    told_ = true;
    tell_();
}
} // namespace NTAL
