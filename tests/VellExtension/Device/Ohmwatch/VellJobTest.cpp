// The job state machine: every state (with and without the failed flag of an
// earlier run) against the statuses 0, 1, 2 and 7 and the results 0 and 7,
// the success callback that depends on when the flag is set, and its texts.

#include <VellExtension/Ohmwatch/VellJob.h>

#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using VellExtension::JobResult;
using VellExtension::JobStatus;
using VellExtension::VellJob;
using enum VellJob::State;

// A named way to bring a fresh job into one state; reach makes the calls and name labels the
// trace.
struct Start
{
    char const* name;
    std::function<void(VellJob&)> reach;
};

// A queued job that reports status 0 with result 7 goes back to Idle with the failed flag set and
// no success call, as the Queued row for result 7 states.
void EndFailed(VellJob& job)
{
    job.QueueJob();
    job.OnDeviceJobStatusData(JobStatus{0}, JobResult{7});
}

// A new job is Idle, so nothing needs to be called.
Start const Idle_{"Idle", [](VellJob&) {}};
Start const IdleFailed{"Idle, failed", &EndFailed};
// A status other than 0 reported while Idle moves the job to Blocked without queuing it.
Start const Blocked_{"Blocked", [](VellJob& job) { job.OnDeviceJobStatusData(JobStatus{2}, JobResult{0}); }};
// Queue, then status 2 to run, then status 1: a running job that sees status 1 becomes Blocked
// with the failed flag set.
Start const BlockedFailed{"Blocked, failed", [](VellJob& job) {
                              job.QueueJob();
                              job.OnDeviceJobStatusData(JobStatus{2}, JobResult{0});
                              job.OnDeviceJobStatusData(JobStatus{1}, JobResult{0});
                          }};
Start const Queued_{"Queued", [](VellJob& job) { job.QueueJob(); }};
// Ends one run failed and queues again, so that the flag of the earlier run is carried into the
// new queue.
Start const QueuedFailed{"Queued, failed", [](VellJob& job) {
                             EndFailed(job);
                             job.QueueJob();
                         }};
// Queued plus status 2 gives Running with the failed flag clear.
Start const Running_{"Running", [](VellJob& job) {
                         job.QueueJob();
                         job.OnDeviceJobStatusData(JobStatus{2}, JobResult{0});
                     }};
Start const RunningFailed{"Running, failed", [](VellJob& job) {
                              EndFailed(job);
                              job.QueueJob();
                              job.OnDeviceJobStatusData(JobStatus{2}, JobResult{0});
                          }};
// Abort is only available from Queued, Running or Aborting, so the job is queued first.
Start const Aborting_{"Aborting", [](VellJob& job) {
                          job.QueueJob();
                          job.AbortJob();
                      }};

// One transition to check: the starting state, the reported status, the expected state, and the
// expected failed flag and success call after result 0 and after result 7.
struct Row
{
    // Held by reference to the named Start objects above, which live for the whole program.
    Start const& start;
    std::int32_t status;
    VellJob::State to;
    // After result 0 and after result 7.
    bool failed0;
    // For example, Queued with status 0 ends Idle: after result 0 the flag is clear and success
    // fires, after result 7 the flag is set and nothing fires.
    bool failed7;
    bool succeeded0;
    // Only the rows that end a queued or running job with status 0 and result 0 expect a success
    // call.
    bool succeeded7;
};

// From the transition table, row by row.
Row const Rows[] = {
    {Idle_, 0, Idle, false, false, false, false},
    {Idle_, 1, Blocked, false, false, false, false},
    {Idle_, 2, Blocked, false, false, false, false},
    {Idle_, 7, Blocked, false, false, false, false},
    {IdleFailed, 0, Idle, true, true, false, false},
    {IdleFailed, 1, Blocked, false, false, false, false},
    {IdleFailed, 2, Blocked, false, false, false, false},
    {IdleFailed, 7, Blocked, false, false, false, false},
    {Blocked_, 0, Idle, false, false, false, false},
    {Blocked_, 1, Blocked, false, false, false, false},
    {Blocked_, 2, Blocked, false, false, false, false},
    {Blocked_, 7, Blocked, false, false, false, false},
    {BlockedFailed, 0, Idle, false, false, false, false},
    {BlockedFailed, 1, Blocked, true, true, false, false},
    {BlockedFailed, 2, Blocked, true, true, false, false},
    {BlockedFailed, 7, Blocked, true, true, false, false},
    {Queued_, 0, Idle, false, true, true, false},
    {Queued_, 1, Queued, false, false, false, false},
    {Queued_, 2, Running, false, false, false, false},
    {Queued_, 7, Queued, false, false, false, false},
    {QueuedFailed, 0, Idle, false, true, true, false},
    {QueuedFailed, 1, Queued, true, true, false, false},
    {QueuedFailed, 2, Running, true, true, false, false},
    {QueuedFailed, 7, Queued, true, true, false, false},
    {Running_, 0, Idle, false, true, true, false},
    {Running_, 1, Blocked, true, true, false, false},
    {Running_, 2, Running, false, false, false, false},
    {Running_, 7, Running, false, false, false, false},
    {RunningFailed, 0, Idle, false, true, true, false},
    {RunningFailed, 1, Blocked, true, true, false, false},
    {RunningFailed, 2, Running, true, true, false, false},
    {RunningFailed, 7, Running, true, true, false, false},
    {Aborting_, 0, Idle, true, true, false, false},
    {Aborting_, 1, Aborting, false, false, false, false},
    {Aborting_, 2, Aborting, false, false, false, false},
    {Aborting_, 7, Idle, true, true, false, false},
};

TEST(VellJob, ReportedStatusAndResultMoveTheJobAsTheTableSays)
{
    for (auto const& row : Rows)
    {
        for (std::int32_t const result : {0, 7})
        {
            SCOPED_TRACE(std::string(row.start.name) + ", status " + std::to_string(row.status) + ", result " +
                         std::to_string(result));
            // A fresh job per row and result keeps one combination from leaking state into the
            // next.
            VellJob job;
            int successes = 0;
            // The callback is kept alive by this local shared pointer, because the job holds it
            // only weakly.
            auto const callback = std::make_shared<VellJob::SuccessCallback>([&] { ++successes; });
            job.RegisterJobSuccessfulCallback(callback);
            row.start.reach(job);
            // Anything counted while reaching the start state is cleared, so only the report below
            // is counted.
            successes = 0;

            job.OnDeviceJobStatusData(JobStatus{row.status}, JobResult{result});

            EXPECT_EQ(job.GetState(), row.to);
            EXPECT_EQ(job.HasFailed(), result == 0 ? row.failed0 : row.failed7);
            EXPECT_EQ(successes, (result == 0 ? row.succeeded0 : row.succeeded7) ? 1 : 0);
        }
    }
}

TEST(VellJob, QueueAndAbortActOnlyWhereTheyAreAvailable)
{
    struct Case
    {
        Start const& start;
        bool queue;
        bool abort;
    };
    // Queue is available only from Idle, and abort only from Queued, Running and Aborting. Blocked
    // allows neither.
    Case const cases[] = {{Idle_, true, false},    {Blocked_, false, false}, {Queued_, false, true},
                          {Running_, false, true}, {Aborting_, false, true}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.start.name);
        VellJob queued;
        c.start.reach(queued);
        auto const before = queued.GetState();
        EXPECT_EQ(queued.IsQueueJobAvailable(), c.queue);
        queued.QueueJob();
        // An unavailable queue or abort call leaves the state as it was.
        EXPECT_EQ(queued.GetState(), c.queue ? Queued : before);

        VellJob aborted;
        c.start.reach(aborted);
        EXPECT_EQ(aborted.IsAbortJobAvailable(), c.abort);
        aborted.AbortJob();
        EXPECT_EQ(aborted.GetState(), c.abort ? Aborting : before);
    }
}

TEST(VellJob, AStartThatFailedLeavesTheQueuedJobFailedWithoutSuccess)
{
    for (auto const* start : {&Idle_, &Queued_, &Running_})
    {
        SCOPED_TRACE(start->name);
        VellJob job;
        int successes = 0;
        auto const callback = std::make_shared<VellJob::SuccessCallback>([&] { ++successes; });
        job.RegisterJobSuccessfulCallback(callback);
        start->reach(job);
        auto const before = job.GetState();
        // Only a Queued job is affected: it returns to Idle with the failed flag and no success.
        // Idle and Running are left untouched.
        job.FailQueuedJob();
        EXPECT_EQ(job.GetState(), before == Queued ? Idle : before);
        EXPECT_EQ(job.HasFailed(), before == Queued);
        EXPECT_EQ(successes, 0);
    }
}

TEST(VellJob, TheSuccessCallbackIsHeldWeakly)
{
    VellJob job;
    int successes = 0;
    auto callback = std::make_shared<VellJob::SuccessCallback>([&] { ++successes; });
    job.RegisterJobSuccessfulCallback(callback);
    // Dropping the only owner lets the job's weak reference expire before the successful end
    // below.
    callback.reset();
    job.QueueJob();
    // Queued plus status 0 and result 0 would otherwise fire the callback.
    job.OnDeviceJobStatusData(JobStatus{0}, JobResult{0});
    EXPECT_EQ(job.GetState(), Idle);
    EXPECT_EQ(successes, 0);
}

TEST(VellJob, LogsItsCreationEachReportAndEachChange)
{
    Testing::LogCapture log;
    VellJob job;
    job.QueueJob();
    job.AbortJob();
    // A second abort is logged as a change from Aborting to Aborting, even though the state stays
    // the same.
    job.AbortJob();
    // The report is traced with its raw numbers, including the negative status. An aborting job
    // then goes Idle, as it does for status 7.
    job.OnDeviceJobStatusData(JobStatus{-3}, JobResult{7});

    std::vector<Testing::LogLine> const expected{
        {Common::Trace, "VellJob.cpp", "Vell Job created."},
        {Common::Debug, "VellJob.cpp", "Vell Job state change: Idle -> Queued"},
        {Common::Debug, "VellJob.cpp", "Vell Job state change: Queued -> Aborting"},
        {Common::Debug, "VellJob.cpp", "Vell Job state change: Aborting -> Aborting"},
        {Common::Trace, "VellJob.cpp", "OnDeviceJobStatusData: -3, 7"},
        {Common::Debug, "VellJob.cpp", "Vell Job state change: Aborting -> Idle"},
    };
    EXPECT_EQ(log.LinesOf("VellJob.cpp"), expected);
    // The cast value 5 is printed as "(unknown)".
    EXPECT_EQ(VellJob::StateToString(static_cast<VellJob::State>(5)), "(unknown)");
}
} // namespace
