// The impedance sweep job against a scripted amplifier: a run that succeeds
// only once its data are valid, one that fails or is aborted without
// waiting for data, starts that do not go out or are refused, and two
// channels at once.

#include <VellExtension/Ohmwatch/VellImpedanceSweepMeasurement.h>

#include "SweepRig.h"

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Testing::SweepRig;
using OCAModel::OcaSensorReadingState;
namespace Status = OCAModel::OcaStatusCode;
using Positions = std::vector<unsigned short>;
using Kind = Fakes::FakeVellNetwork::SendKind;

// The amplifier holds no sweep until the test says so.
void NoSweepYet(SweepRig& sweep, short channel = 0)
{
    // Only the script changes here; the sensor sees the empty store the next time the rig pumps or
    // updates.
    sweep.amp.Script(channel, [](auto& script) { script.present = 0; });
}

// After the first reads (no job, no sweep), "Run" is accepted.
void StartRun(SweepRig& sweep)
{
    // The script is set before the first pump so that the opening reads find no job and no sweep,
    // and the run below starts from empty data.
    NoSweepYet(sweep);
    sweep.rig.Pump();
    // Position 1 is "Run"; once it is accepted the job publishes position 2.
    ASSERT_EQ(sweep.first.job->SetPosition(1), Status::OK);
}

TEST(VellImpedanceSweepMeasurement, ARunSucceedsInThePassThatCompletesItsData)
{
    SweepRig sweep;
    StartRun(sweep);

    // Exactly one start goes out, as an acknowledged request of 36 bytes, and its 32-bit word at
    // offset 28 names the channel, here 0.
    auto const starts = sweep.Sent(Testing::SweepAmp::Start);
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].kind, Kind::GetAck);
    EXPECT_EQ(starts[0].bytes.size(), 36U);
    EXPECT_EQ(Testing::Int32At(starts[0], 28), 0);

    // Status 2 alone, with present still 0, must leave the job at 2; the message beside the check
    // gives the reason.
    sweep.amp.Script(0, [](auto& script) { script.status = 2; });
    sweep.Notice();
    EXPECT_EQ(sweep.first.Position(), 2) << "the result is withheld, so status 2 is never evaluated";

    sweep.amp.Script(0, [](auto& script) {
        script.status = 0;
        script.present = 1;
    });
    // The sensor is told before the job, in the same order as the frame's change notice, so the
    // sweep reads are queued first.
    sweep.first.sensor->HandleVellEvent();
    sweep.first.job->HandleVellEvent();
    // Each update pass moves the chunk reads one step on, and the job must hold position 2 until
    // the data turn valid. The bound of 10 passes makes a read that never completes fail the test
    // rather than hang it.
    for (int pass = 0; !sweep.first.sensor->IsDataValid(); ++pass)
    {
        ASSERT_LT(pass, 10);
        EXPECT_EQ(sweep.first.Position(), 2);
        sweep.rig.Update();
    }
    EXPECT_EQ(sweep.first.Position(), 0);
    // The job publishes only the run and the success, with no failure in between. Afterwards abort
    // (4) is disabled and Run (1) is offered again.
    EXPECT_EQ(sweep.first.Published(), (Positions{2, 0}));
    EXPECT_FALSE(sweep.first.job->IsPositionEnabled(4));
    EXPECT_TRUE(sweep.first.job->IsPositionEnabled(1));
    // Every status read of the run asks about channel 0.
    for (auto const& read : sweep.Sent(Testing::SweepAmp::GetStatus))
    {
        EXPECT_EQ(Testing::Int32At(read, 28), 0);
    }
}

TEST(VellImpedanceSweepMeasurement, AFailedResultEndsTheJobWithoutWaitingForData)
{
    SweepRig sweep;
    StartRun(sweep);
    // Result 7 with the default status ends the run at once as failed, giving 2 then 5. The sensor
    // stays Unknown because the acknowledged start emptied the data and nothing is read again.
    sweep.amp.Script(0, [](auto& script) { script.result = 7; });
    sweep.Notice();
    EXPECT_EQ(sweep.first.Published(), (Positions{2, 5}));
    EXPECT_EQ(sweep.first.SensorState(), OcaSensorReadingState::Unknown);
    EXPECT_TRUE(sweep.first.job->IsPositionEnabled(1));
}

TEST(VellImpedanceSweepMeasurement, AnAbortSendsNothingAndEndsWhenTheAmplifierStops)
{
    SweepRig sweep;
    StartRun(sweep);
    sweep.amp.Script(0, [](auto& script) { script.status = 2; });
    sweep.Notice();

    // The request count is taken before the abort to show that position 4 sends nothing to the
    // amplifier.
    auto const sent = sweep.rig.network->Requests().size();
    EXPECT_EQ(sweep.first.job->SetPosition(4), Status::OK);
    EXPECT_EQ(sweep.rig.network->Requests().size(), sent);
    // The abort publishes 0 at once, and the further notice while status is still 2 keeps it
    // there.
    EXPECT_EQ(sweep.first.Position(), 0);
    sweep.Notice();
    EXPECT_EQ(sweep.first.Position(), 0) << "aborting while the amplifier still runs";
    sweep.amp.Script(0, [](auto& script) { script.status = 0; });
    sweep.Notice();
    // Only when the amplifier reports status 0 does the aborted job end as failed, so the sequence
    // is 2, 0, 5.
    EXPECT_EQ(sweep.first.Published(), (Positions{2, 0, 5}));
    EXPECT_TRUE(sweep.first.job->IsPositionEnabled(1));
}

TEST(VellImpedanceSweepMeasurement, ARefusedStartReachesTheCallerAndKeepsTheData)
{
    SweepRig sweep;
    // No script is set, so the first pump reads a full sweep and the data start out valid.
    sweep.rig.Pump();
    ASSERT_EQ(sweep.first.SensorState(), OcaSensorReadingState::Valid);
    // A negative start acknowledgement makes "Run" throw VellNetworkErrorException instead of
    // returning a status.
    sweep.amp.SetStartAck(-1);
    try
    {
        sweep.first.job->SetPosition(1);
        ADD_FAILURE() << "no exception";
    }
    catch (VellExtension::VellNetworkErrorException const& error)
    {
        EXPECT_EQ(std::string(error.what()), "Start Impedance Sweep Measurement failed.");
    }
    // The refused start still publishes 2 then 5. The data keep their Valid state because only an
    // acknowledged start empties them.
    EXPECT_EQ(sweep.first.Published(), (Positions{2, 5}));
    EXPECT_EQ(sweep.first.SensorState(), OcaSensorReadingState::Valid);
    EXPECT_TRUE(sweep.first.job->IsPositionEnabled(1));
}

TEST(VellImpedanceSweepMeasurement, WithoutTransfersRunSendsNothingAndFails)
{
    SweepRig sweep;
    sweep.rig.Pump();
    // With transfers refused, "Run" returns ProcessingFailed without sending a start, yet it still
    // publishes 2 then 5 and keeps the data.
    sweep.rig.device->SetTransferAllowed(false);
    EXPECT_EQ(sweep.first.job->SetPosition(1), Status::ProcessingFailed);
    EXPECT_TRUE(sweep.Sent(Testing::SweepAmp::Start).empty());
    EXPECT_EQ(sweep.first.Published(), (Positions{2, 5}));
    EXPECT_EQ(sweep.first.SensorState(), OcaSensorReadingState::Valid);
}

TEST(VellImpedanceSweepMeasurement, AnAcknowledgedStartEmptiesTheDataAtOnce)
{
    SweepRig sweep;
    sweep.rig.Pump();
    ASSERT_EQ(sweep.first.SensorState(), OcaSensorReadingState::Valid);
    EXPECT_EQ(sweep.first.job->SetPosition(1), Status::OK);
    // The reading state drops to Unknown inside SetPosition itself, before any pass runs.
    EXPECT_EQ(sweep.first.SensorState(), OcaSensorReadingState::Unknown);
}

TEST(VellImpedanceSweepMeasurement, DataCompleteBeforeTheCyclesResultAreReportedWithTheResult)
{
    SweepRig sweep;
    StartRun(sweep);
    sweep.amp.Script(0, [](auto& script) { script.present = 1; });
    sweep.first.sensor->HandleVellEvent();
    // A chunk takes two passes, one to ask and one to take the reply: after
    // seven, chunks 0, 40 and 80 are read and 120 is asked for.
    for (int pass = 0; pass < 7; ++pass)
    {
        sweep.rig.Update();
    }
    // The job hears of the change only after the sweep is complete, so its status request is asked
    // in this pass and answered in the next.
    sweep.first.job->HandleVellEvent();
    sweep.rig.Update();
    ASSERT_TRUE(sweep.first.sensor->IsDataValid());
    // Valid data alone do not end the run; the job waits for its own status and result.
    EXPECT_EQ(sweep.first.Position(), 2) << "the cycle's result has not come yet";
    sweep.rig.Update();
    EXPECT_EQ(sweep.first.Published(), (Positions{2, 0}));
}

TEST(VellImpedanceSweepMeasurement, TwoChannelsKeepToTheirOwnChannel)
{
    // The first items sit on channel 1 and the second set on channel 3 with object number 4500.
    // Both channels are emptied before the first pump.
    SweepRig sweep(1);
    Testing::SweepItems second(sweep.rig, 3, 4500);
    NoSweepYet(sweep, 1);
    NoSweepYet(sweep, 3);
    sweep.rig.Pump();
    ASSERT_EQ(sweep.first.job->SetPosition(1), Status::OK);
    ASSERT_EQ(second.job->SetPosition(1), Status::OK);
    // Channel 1 finishes with a sweep whose first resistance is the scripted 4.0. Channel 3 keeps
    // running with status 2 and no data.
    sweep.amp.Script(1, [](auto& script) {
        script.present = 1;
        script.dc = 4.0F;
    });
    sweep.amp.Script(3, [](auto& script) {
        script.status = 2;
        script.dc = 5.0F;
    });
    // Each item set is notified on its own, so each job and sensor reads only its own channel's
    // state.
    sweep.Notice(sweep.first);
    sweep.Notice(second);

    std::vector<std::int32_t> channels;
    for (auto const type : {Testing::SweepAmp::Start, Testing::SweepAmp::GetStatus, Testing::SweepAmp::GetResult})
    {
        for (auto const& request : sweep.Sent(type))
        {
            channels.push_back(Testing::Int32At(request, 28));
        }
    }
    // The sum of the two counts equals the total only when every start, status and result request
    // names channel 1 or channel 3.
    EXPECT_EQ(std::count(channels.begin(), channels.end(), 1) + std::count(channels.begin(), channels.end(), 3),
              static_cast<long>(channels.size()));
    EXPECT_EQ(sweep.first.Published(), (Positions{2, 0}));
    EXPECT_EQ(sweep.first.sensor->GetResistances().at(0), 4.0F);
    // The second job stays at 2 while its amplifier runs, and its data stay emptied from the
    // start.
    EXPECT_EQ(second.Published(), (Positions{2}));
    EXPECT_EQ(second.SensorState(), OcaSensorReadingState::Unknown);
}
} // namespace
