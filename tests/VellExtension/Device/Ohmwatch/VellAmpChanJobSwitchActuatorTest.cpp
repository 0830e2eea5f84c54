// The job switch: its positions per job state, what each SetPosition does
// and publishes, a start that fails, how a status and a result of one poll
// meet, and what it keeps in projects.

#include <VellExtension/Ohmwatch/VellAmpChanJobSwitchActuator.h>

#include "ChannelItemRig.h"
#include "GenericItemFixture.h"
#include "TestJobSwitch.h"

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::JobResult;
using VellExtension::JobStatus;
using VellExtension::VellJob;
using Testing::TestJobSwitch;
namespace Status = OCAModel::OcaStatusCode;

// Delivers one status and one result in a read.
std::function<void(TestJobSwitch::StatusFunction const&, TestJobSwitch::ResultFunction const&)>
Reports(std::int32_t status, std::int32_t result)
{
    // The pair is captured by value, so every call of the returned function reports the same
    // status and then the same result, in that order, within the one read it is called from.
    return [=](auto const& onStatus, auto const& onResult) {
        onStatus(JobStatus{status});
        onResult(JobResult{result});
    };
}

// Installs the reporter, runs one read so that TransferStatusAndResultFromPhysical hands both
// callbacks to it, then clears `poll`, so later reads report nothing unless a test sets it again.
void Poll(TestJobSwitch& job, std::int32_t status, std::int32_t result)
{
    job.poll = Reports(status, result);
    job.TransferFromPhysical();
    job.poll = nullptr;
}

// One row of the table below: how to drive a fresh switch into a job state, the position
// GetPosition should then show, and the six enabled flags indexed by position 0 to 5 (Ready, Run,
// Queued, Running, Abort, Failed, as the names test expects).
struct State
{
    char const* name;
    std::function<void(TestJobSwitch&)> reach;
    unsigned short position;
    std::vector<bool> enableds;
};

// RunOnly enables just position 1 (Run), AbortOnly just position 4 (Abort), and None enables
// nothing.
std::vector<bool> const RunOnly{false, true, false, false, false, false};
std::vector<bool> const AbortOnly{false, false, false, false, true, false};
std::vector<bool> const None(6, false);

// Each reach runs on a freshly made switch. Status 0 with result 7 ends a started job as failed,
// so the idle switch then shows 5 instead of 0; status 2 without a start blocks both commands.
State const States[] = {
    {"Idle", [](TestJobSwitch&) {}, 0, RunOnly},
    {"Idle after a failure",
     [](TestJobSwitch& job) {
         job.SetPosition(1);
         Poll(job, 0, 7);
     },
     5, RunOnly},
    {"Blocked", [](TestJobSwitch& job) { Poll(job, 2, 0); }, 0, None},
    {"Queued", [](TestJobSwitch& job) { job.SetPosition(1); }, 2, AbortOnly},
    {"Running",
     [](TestJobSwitch& job) {
         job.SetPosition(1);
         Poll(job, 2, 0);
     },
     3, AbortOnly},
    {"Aborting",
     [](TestJobSwitch& job) {
         // A run followed by an abort still shows 0, the position it showed before the run, while
         // only Abort stays enabled.
         job.SetPosition(1);
         job.SetPosition(4);
     },
     0, AbortOnly},
    {"Aborting after a failure",
     [](TestJobSwitch& job) {
         // The failure is kept through a second run and its abort, so this state shows 5 where
         // plain Aborting shows 0.
         job.SetPosition(1);
         Poll(job, 0, 7);
         job.SetPosition(1);
         job.SetPosition(4);
     },
     5, AbortOnly},
};

class JobSwitchTest : public Testing::GenericItemTest
{
protected:
    std::shared_ptr<TestJobSwitch> Make()
    {
        // The handler is cleared before each switch is made, so that Published(0) sees only the
        // events of the switch just made, even when a test makes one per loop pass.
        handler->Clear();
        return std::make_shared<TestJobSwitch>("Ch1.ImpedanceSweep.Measurement", Emitter, Owner, device, 0);
    }

    // The positions published since `from` events, each checked for its
    // property and type.
    std::vector<unsigned short> Published(std::size_t from = 0) const
    {
        std::vector<unsigned short> positions;
        auto const changes = Changes();
        // Starting at `from` skips the events recorded while a state was being reached, for
        // example the 2 published by a SetPosition(1) in reach.
        for (std::size_t index = from; index < changes.size(); ++index)
        {
            auto const& change = changes[index];
            EXPECT_EQ(change->EmitterONo, Emitter);
            EXPECT_EQ(change->PropertyID, OCAModel::IOcaSwitch::Attributes[0]);
            EXPECT_EQ(change->ChangeType, OCAModel::OcaPropertyChangeType::CurrentChanged);
            positions.push_back(boost::any_cast<unsigned short>(change->PropertyValue));
        }
        return positions;
    }
};

TEST_F(JobSwitchTest, EachStateShowsItsPositionAndEnablesOnlyRunOrAbort)
{
    for (auto const& state : States)
    {
        SCOPED_TRACE(state.name);
        auto const job = Make();
        state.reach(*job);
        // The 99 seeds show that GetPosition writes all three outputs.
        unsigned short position = 99;
        unsigned short min = 99;
        unsigned short max = 99;
        EXPECT_EQ(job->GetPosition(position, min, max), Status::OK);
        EXPECT_EQ(position, state.position);
        EXPECT_EQ(min, 0);
        EXPECT_EQ(max, 5);
        // The one-element seed shows that GetPositionEnableds replaces the vector rather than
        // appending to it.
        std::vector<bool> enableds{true};
        EXPECT_EQ(job->GetPositionEnableds(enableds), Status::OK);
        EXPECT_EQ(enableds, state.enableds);
        for (unsigned short p = 0; p < 6; ++p)
        {
            // Each flag is seeded with the opposite of the expected value, so a call that leaves
            // it unwritten fails.
            bool enabled = !state.enableds[p];
            EXPECT_EQ(job->GetPositionEnabled(p, enabled), Status::OK);
            EXPECT_EQ(enabled, state.enableds[p]);
        }
    }
}

TEST_F(JobSwitchTest, SetPositionRunsOnlyTheEnabledCommands)
{
    for (auto const& state : States)
    {
        // p runs to 6 so that each state also meets a position past the last, which is never
        // enabled.
        for (unsigned short p = 0; p <= 6; ++p)
        {
            SCOPED_TRACE(std::string(state.name) + ", position " + std::to_string(p));
            auto const job = Make();
            state.reach(*job);
            auto const events = Changes().size();
            auto const starts = job->starts;
            auto const aborts = job->aborts;
            // `p < 6` keeps the index into the six flags in range.
            bool const enabled = p < 6 && state.enableds[p];

            EXPECT_EQ(job->SetPosition(p), enabled ? Status::OK : Status::InvalidRequest);

            EXPECT_EQ(job->starts - starts, enabled && p == 1 ? 1 : 0);
            EXPECT_EQ(job->aborts - aborts, enabled && p == 4 ? 1 : 0);
            // Worked cases: from Idle, SetPosition(1) publishes 2; from Running (3),
            // SetPosition(4) publishes 0; from Aborting after a failure (5), SetPosition(4)
            // publishes 5.
            std::vector<unsigned short> expected;
            if (enabled)
            {
                // Queued, or aborting shown as ready or failed.
                expected.push_back(p == 1 ? 2 : (state.position == 5 ? 5 : 0));
            }
            EXPECT_EQ(Published(events), expected);
            if (enabled)
            {
                EXPECT_EQ(job->GetJobState(), p == 1 ? VellJob::Queued : VellJob::Aborting);
            }
        }
    }
}

TEST_F(JobSwitchTest, NamesAreFixedAndPosition6IsNoPosition)
{
    auto const job = Make();
    std::vector<std::string> names{"x"};
    EXPECT_EQ(job->GetPositionNames(names), Status::OK);
    EXPECT_EQ(names, (std::vector<std::string>{"Ready", "Run", "Queued", "Running", "Abort", "Failed"}));
    std::string name = "kept";
    EXPECT_EQ(job->GetPositionName(5, name), Status::OK);
    EXPECT_EQ(name, "Failed");
    name = "kept";
    // An invalid position fails and leaves the output name as it was.
    EXPECT_EQ(job->GetPositionName(6, name), Status::InvalidRequest);
    EXPECT_EQ(name, "kept");
    bool enabled = true;
    EXPECT_EQ(job->GetPositionEnabled(6, enabled), Status::InvalidRequest);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(job->SetPositionName(0, "x"), Status::NotImplemented);
    EXPECT_EQ(job->SetPositionNames({"x"}), Status::NotImplemented);
    EXPECT_EQ(job->SetPositionEnabled(1, false), Status::NotImplemented);
    EXPECT_EQ(job->SetPositionEnableds({false}), Status::NotImplemented);
}

TEST_F(JobSwitchTest, AReportedJobRunsThroughItsPositionsAndSucceedsOnce)
{
    auto const job = Make();
    // A poll with no job started publishes nothing.
    Poll(*job, 0, 0);
    EXPECT_TRUE(Published().empty());

    EXPECT_EQ(job->SetPosition(1), Status::OK);
    Poll(*job, 2, 0);
    // A repeated status publishes nothing new, so the list grows only on changes: 2, 3, 0.
    Poll(*job, 2, 0);
    Poll(*job, 0, 0);
    EXPECT_EQ(Published(), (std::vector<unsigned short>{2, 3, 0}));
    EXPECT_EQ(job->successes, 1);
    // A further idle poll after the success does not count a second success.
    Poll(*job, 0, 0);
    EXPECT_EQ(job->successes, 1);

    EXPECT_EQ(job->SetPosition(1), Status::OK);
    Poll(*job, 2, 0);
    // Status 1 turns the running job to Failed (5); the next status 0 shows Ready (0) without a
    // success.
    Poll(*job, 1, 0);
    Poll(*job, 0, 0);
    EXPECT_EQ(Published(), (std::vector<unsigned short>{2, 3, 0, 2, 3, 5, 0}));
    EXPECT_EQ(job->successes, 1);
}

TEST_F(JobSwitchTest, AStartThatWentNowhereLeavesTheJobReadyToRunAgain)
{
    auto const job = Make();
    // The start reports false; SetPosition fails with ProcessingFailed after publishing Queued (2)
    // and then Failed (5).
    job->start = [] { return false; };
    EXPECT_EQ(job->SetPosition(1), Status::ProcessingFailed);
    EXPECT_EQ(Published(), (std::vector<unsigned short>{2, 5}));
    EXPECT_EQ(job->GetJobState(), VellJob::Idle);
    EXPECT_TRUE(job->IsPositionEnabled(1));
    // A later poll ends nothing as a success.
    Poll(*job, 0, 0);
    EXPECT_EQ(job->successes, 0);
    EXPECT_EQ(Published(), (std::vector<unsigned short>{2, 5}));
}

TEST_F(JobSwitchTest, ARefusedStartPassesItsExceptionOnAfterFailingTheJob)
{
    auto const job = Make();
    // The exception leaves SetPosition after the same 2 and 5 as a start that returned false.
    job->start = []() -> bool { throw VellExtension::VellNetworkErrorException("refused"); };
    EXPECT_THROW(job->SetPosition(1), VellExtension::VellNetworkErrorException);
    EXPECT_EQ(Published(), (std::vector<unsigned short>{2, 5}));
    EXPECT_EQ(job->GetJobState(), VellJob::Idle);
    EXPECT_TRUE(job->IsPositionEnabled(1));
    Poll(*job, 0, 0);
    EXPECT_EQ(job->successes, 0);
}

TEST_F(JobSwitchTest, NothingIsStoredOrRecalled)
{
    auto const job = Make();
    job->SetLabel("label");
    // Clearing first lets the check below show that the recall did not schedule a transfer.
    job->ClearScheduledTransfer();
    EXPECT_TRUE(job->SerializeItem().is_null());
    job->DeserializeItem({{"Label", "other"}});
    std::string label;
    job->GetLabel(label);
    EXPECT_EQ(label, "label");
    EXPECT_EQ(job->GetScheduledTransfer(), BaseVellItem::None);
    // Equal to a fresh switch even though this one has a label.
    EXPECT_TRUE(job->Equals(*Make()));
}

// A status and a result meet only within one poll: the poll goes on while a
// transfer of the switch is ongoing.
TEST(VellAmpChanJobSwitch, AStatusAndAResultOfOnePollMeetAcrossPasses)
{
    Testing::ChannelItemRig<TestJobSwitch> rig("Ch1.Job", short{0});
    auto& job = *rig.item;
    // The responder never answers, so the 378 request sent by `holdTransfer` stays pending and
    // keeps the transfer ongoing across passes.
    rig.rig.network->SetResponder(
        [](auto const&) { return Fakes::FakeVellNetwork::Answer::Of(Fakes::FakeVellNetwork::Answer::Kind::Never); });
    job.holdTransfer = true;
    job.SetPosition(1);

    // This pass reports only status 0, so the job cannot be judged yet.
    job.poll = [](auto const& onStatus, auto const&) { onStatus(JobStatus{0}); };
    job.TransferFromPhysical();
    EXPECT_TRUE(job.IsOngoingTransfer());
    EXPECT_EQ(job.GetJobState(), VellJob::Queued) << "a status alone is not evaluated";

    // This pass reports only result 7; it meets the earlier status 0 and fails the job, so it is
    // Idle showing 5.
    job.poll = [](auto const&, auto const& onResult) { onResult(JobResult{7}); };
    job.TransferFromPhysical();
    EXPECT_EQ(job.GetJobState(), VellJob::Idle) << "the result of a later pass meets the status";
    EXPECT_EQ(job.GetJobStateAsPosition(), 5);

    job.SetPosition(1);
    // Clearing the scheduled transfer ends the ongoing one, so the next read starts a fresh poll
    // without the earlier status, and result 0 alone neither ends the job nor counts a success.
    job.ClearScheduledTransfer();
    job.poll = [](auto const&, auto const& onResult) { onResult(JobResult{0}); };
    job.TransferFromPhysical();
    EXPECT_EQ(job.GetJobState(), VellJob::Queued) << "a fresh poll forgot the status";
    EXPECT_EQ(job.successes, 0);
}
} // namespace
