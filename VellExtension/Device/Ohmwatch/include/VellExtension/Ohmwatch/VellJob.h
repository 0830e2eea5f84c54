#pragma once

// The state of one long-running amplifier job (an impedance sweep, a load
// monitoring calibration) as this host sees it, moved by what the host asks
// (queue, abort) and by the job status and result the amplifier reports.
//
//   Idle      no job of ours; "Run" may queue one
//   Blocked   the amplifier runs a job that is not ours (or ours ended with
//             status 1): nothing can be queued until it reports status 0
//   Queued    started by us, not yet reported running
//   Running   reported running (status 2)
//   Aborting  abort asked; ends when the amplifier stops reporting 1 or 2
//
// The failed flag tells how the last job of ours ended; it outlives the move
// to Idle so that clients see "Failed", and is cleared only when a foreign
// job comes and goes (Blocked and back). A queued or running job that moves
// to Idle without the flag set has succeeded: the success callback runs then,
// if its owner still holds it (the job keeps it weakly).
//
// No lock of its own: its owner (the job switch) serialises every call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VellExtension
{
// What an amplifier reports of a channel's job; values other than the named
// ones are passed through as they come.
enum class JobStatus : std::int32_t
{
    NoJobActive = 0,
    // A job of ours that ends with it leaves the channel blocked, failed.
    Blocking = 1,
    Running = 2,
};

enum class JobResult : std::int32_t
{
    Success = 0,
};

class VellJob
{
public:
    enum State : std::int32_t
    {
        Idle = 0,
        Blocked = 1,
        Queued = 2,
        Running = 3,
        Aborting = 4,
    };

    using SuccessCallback = std::function<void()>;

    VellJob();

    State GetState() const;
    bool HasFailed() const;

    bool IsQueueJobAvailable() const;
    // Idle to Queued; otherwise nothing.
    void QueueJob();
    bool IsAbortJobAvailable() const;
    // Queued, Running or Aborting to Aborting; otherwise nothing.
    void AbortJob();
    // A queued job whose start never reached the amplifier: back to Idle,
    // failed (so no success callback). Otherwise nothing.
    void FailQueuedJob();

    // Kept weakly, replacing the previous one.
    void RegisterJobSuccessfulCallback(std::shared_ptr<SuccessCallback> const& callback);

    // The transition on a reported status and result: the first matching
    // row of the table in VellJob.cpp, or nothing.
    void OnDeviceJobStatusData(JobStatus status, JobResult result);
    // Logs the change (also to the same state) and runs the success callback
    // when a queued or running job ends in Idle without failure.
    void SetState(State const& state);

    static std::string StateToString(State state);

private:
    State state_ = Idle;
    bool failed_ = false;
    std::weak_ptr<SuccessCallback> successCallback_;
};
} // namespace VellExtension
