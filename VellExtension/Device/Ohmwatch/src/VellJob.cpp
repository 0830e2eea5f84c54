/*
 * Tracks the state of one amplifier job from the status and result that the amplifier reports,
 * alongside locally requested starts, aborts and failed starts. A table keyed by the current state
 * and a class of status gives the next state and what happens to the failed flag. A report that
 * matches no row changes nothing. Every state change passes through SetState, which calls the
 * weakly held success callback when a Queued or Running job reaches Idle with the failed flag
 * clear.
 */
#include <VellExtension/Ohmwatch/VellJob.h>

#include <Logger/SeverityLogger.h>

#include <algorithm>
#include <array>

namespace VellExtension
{
namespace
{
// Which reported statuses a row takes.
enum class StatusMatch
{
    Zero,
    NotZero,
    One,
    Two,
    NeitherOneNorTwo,
};

// What a row does to the failed flag, and when: after the state change or
// before it (which decides whether the success callback runs).
enum class FailedUpdate
{
    Keep,
    ClearAfter,
    SetBefore,
    FromResultBefore,
};

struct Transition
{
    VellJob::State from;
    StatusMatch status;
    VellJob::State to;
    FailedUpdate failed;
};

// The first matching row applies; no match changes nothing.
constexpr std::array<Transition, 7> Transitions{{
    {VellJob::Idle, StatusMatch::NotZero, VellJob::Blocked, FailedUpdate::ClearAfter},
    {VellJob::Blocked, StatusMatch::Zero, VellJob::Idle, FailedUpdate::ClearAfter},
    {VellJob::Queued, StatusMatch::Two, VellJob::Running, FailedUpdate::Keep},
    {VellJob::Aborting, StatusMatch::NeitherOneNorTwo, VellJob::Idle, FailedUpdate::SetBefore},
    {VellJob::Running, StatusMatch::Zero, VellJob::Idle, FailedUpdate::FromResultBefore},
    {VellJob::Running, StatusMatch::One, VellJob::Blocked, FailedUpdate::SetBefore},
    {VellJob::Queued, StatusMatch::Zero, VellJob::Idle, FailedUpdate::FromResultBefore},
}};

bool Matches(StatusMatch match, JobStatus status)
{
    switch (match)
    {
    case StatusMatch::Zero:
        return status == JobStatus::NoJobActive;
    case StatusMatch::NotZero:
        return status != JobStatus::NoJobActive;
    case StatusMatch::One:
        return status == JobStatus::Blocking;
    case StatusMatch::Two:
        return status == JobStatus::Running;
    case StatusMatch::NeitherOneNorTwo:
        return status != JobStatus::Blocking && status != JobStatus::Running;
    }
    return false;
}
} // namespace

VellJob::VellJob()
{
    TOLVO_LOG(Common::Trace) << "Vell Job created.";
}

VellJob::State VellJob::GetState() const
{
    return state_;
}

bool VellJob::HasFailed() const
{
    return failed_;
}

bool VellJob::IsQueueJobAvailable() const
{
    // Queuing is possible only from Idle. Blocked, entered on any active status while Idle or on
    // Blocking while Running, refuses it until NoJobActive is reported.
    return state_ == Idle;
}

void VellJob::QueueJob()
{
    if (IsQueueJobAvailable())
    {
        SetState(Queued);
    }
}

bool VellJob::IsAbortJobAvailable() const
{
    // Aborting counts too, so a further abort request is accepted while one is pending.
    return state_ == Queued || state_ == Running || state_ == Aborting;
}

void VellJob::AbortJob()
{
    if (IsAbortJobAvailable())
    {
        SetState(Aborting);
    }
}

void VellJob::FailQueuedJob()
{
    // Only a Queued job fails this way. The flag is set before the change to Idle, so the success
    // callback does not run.
    if (state_ == Queued)
    {
        failed_ = true;
        SetState(Idle);
    }
}

void VellJob::RegisterJobSuccessfulCallback(std::shared_ptr<SuccessCallback> const& callback)
{
    // Kept weakly: if the owner releases its shared pointer, the callback is skipped.
    successCallback_ = callback;
}

void VellJob::OnDeviceJobStatusData(JobStatus status, JobResult result)
{
    TOLVO_LOG(Common::Trace) << "OnDeviceJobStatusData: " << static_cast<std::int32_t>(status) << ", "
                             << static_cast<std::int32_t>(result);
    auto const row = std::ranges::find_if(
        Transitions, [&](Transition const& t) { return t.from == state_ && Matches(t.status, status); });
    if (row == Transitions.end())
    {
        return;
    }
    // Before-updates precede SetState because the flag decides the callback. E.g. Running with
    // NoJobActive and result Success clears the flag, so the move to Idle calls it; Queued with
    // NoJobActive and a failing result sets the flag, and the move to Idle stays silent.
    switch (row->failed)
    {
    case FailedUpdate::SetBefore:
        failed_ = true;
        break;
    case FailedUpdate::FromResultBefore:
        failed_ = result != JobResult::Success;
        break;
    case FailedUpdate::Keep:
    case FailedUpdate::ClearAfter:
        break;
    }
    SetState(row->to);
    // ClearAfter rows start from Idle or Blocked, which never trigger the callback, so clearing
    // afterwards only resets the flag, turning a Failed display back to Ready.
    if (row->failed == FailedUpdate::ClearAfter)
    {
        failed_ = false;
    }
}

void VellJob::SetState(State const& state)
{
    TOLVO_LOG(Common::Debug) << "Vell Job state change: " << StateToString(state_) << " -> " << StateToString(state);
    auto const old = state_;
    state_ = state;
    // E.g. Queued to Idle through FailQueuedJob already has the flag set and stays silent, and
    // Aborting to Idle never calls the callback.
    if ((old == Queued || old == Running) && !failed_ && state == Idle)
    {
        if (auto const callback = successCallback_.lock())
        {
            (*callback)();
        }
    }
}

std::string VellJob::StateToString(State state)
{
    switch (state)
    {
    case Idle:
        return "Idle";
    case Blocked:
        return "Blocked";
    case Queued:
        return "Queued";
    case Running:
        return "Running";
    case Aborting:
        return "Aborting";
    }
    return "(unknown)";
}
} // namespace VellExtension
