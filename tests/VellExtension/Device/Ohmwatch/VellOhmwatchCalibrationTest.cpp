// The load monitoring's calibration job against a scripted amplifier: the
// command words of start and abort, each job reading its own channel's
// words, the finished listener, and the start and abort failures.

#include <VellExtension/Ohmwatch/VellOhmwatchCalibration.h>

#include "CalibrationRig.h"

#include <Fakes/OcaEventHandler.h>
#include <Testing/ItemRig.h>

#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Items/VellSubscriptionManager.h>

#include <OCAModel/IOcaRoot.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Testing::OhmwatchAmp;
using VellExtension::VellOhmwatchCalibration;
namespace Status = OCAModel::OcaStatusCode;
using Kind = Fakes::FakeVellNetwork::SendKind;
using Words = OhmwatchAmp::Words;

using Testing::Calibration;
using Testing::CalibrationRig;

// The position starts at 99, so a GetPosition that writes nothing shows up in the result. The
// range it returns is not used.
unsigned short PositionOf(VellOhmwatchCalibration const& job)
{
    unsigned short position = 99;
    unsigned short min = 0;
    unsigned short max = 0;
    job.GetPosition(position, min, max);
    return position;
}

// Covers each of the four channels, each with a fresh rig.
TEST(VellOhmwatchCalibration, StartPutsSevenInTheChannelsWordAndAbortZeroInAll)
{
    for (short channel = 0; channel < 4; ++channel)
    {
        SCOPED_TRACE(channel);
        CalibrationRig calibration;
        auto const job = calibration.AddJob(channel);
        calibration.rig.Pump();
        ASSERT_EQ(job->SetPosition(1), Status::OK);
        ASSERT_EQ(job->SetPosition(4), Status::OK);
        auto const commands = calibration.Sent(OhmwatchAmp::StartCalibration);
        // Abort goes out with the same command type as start, so both show up under
        // StartCalibration, start first.
        ASSERT_EQ(commands.size(), 2U);
        // Start writes 7 into the job's own channel word and 0 into the other three. Abort writes
        // 0 into all four.
        std::array<std::int32_t, 4> start{};
        start[static_cast<std::size_t>(channel)] = 7;
        EXPECT_EQ(calibration.Words(commands[0]), start);
        EXPECT_EQ(calibration.Words(commands[1]), (std::array<std::int32_t, 4>{}));
        for (auto const& command : commands)
        {
            // Both commands are acknowledged requests of 48 bytes.
            EXPECT_EQ(command.kind, Kind::GetAck);
            EXPECT_EQ(command.bytes.size(), 48U);
        }
    }
}

TEST(VellOhmwatchCalibration, EachJobTakesItsOwnChannelsWords)
{
    CalibrationRig calibration;
    auto const first = calibration.AddJob(0);
    auto const second = calibration.AddJob(1);
    // Only channel 0's status word is 2, so only the first job is Blocked and cannot run, while
    // the job on channel 1 stays Idle.
    calibration.amp.SetCalibration({2, 0, 0, 0}, {0, 0, 0, 0});
    calibration.rig.Pump();
    EXPECT_EQ(first->GetJobState(), VellExtension::VellJob::Blocked);
    EXPECT_FALSE(first->IsPositionEnabled(1));
    EXPECT_EQ(second->GetJobState(), VellExtension::VellJob::Idle);
    EXPECT_TRUE(second->IsPositionEnabled(1));
    for (auto const type : {OhmwatchAmp::GetStatus, OhmwatchAmp::GetResult})
    {
        for (auto const& read : calibration.Sent(type))
        {
            // Status and result reads are 32-byte requests.
            EXPECT_EQ(read.bytes.size(), 32U);
        }
    }
}

TEST(VellOhmwatchCalibration, AJobThatEndsWellCallsTheListenerOnce)
{
    struct Case
    {
        char const* name;
        std::int32_t result;
        int finished;
        unsigned short position;
    };
    Case const cases[] = {{"success", 0, 1, 0}, {"failure", 9, 0, 5}};
    for (auto const& [name, result, finished, position] : cases)
    {
        SCOPED_TRACE(name);
        CalibrationRig calibration;
        auto const job = calibration.AddJob(3);
        calibration.rig.Pump();
        ASSERT_EQ(job->SetPosition(1), Status::OK);
        // Status 2 on every channel makes the running job publish position 3.
        calibration.amp.SetCalibration({2, 2, 2, 2}, {0, 0, 0, 0});
        calibration.Notice();
        EXPECT_EQ(PositionOf(*job), 3);
        // Only channel 3, the job's own, drops to 0 with the chosen result.
        calibration.amp.SetCalibration({2, 2, 2, 0}, {0, 0, 0, result});
        calibration.Notice();
        // A second notice with the same words must not call the listener again.
        calibration.Notice();
        // Result 0 calls the listener once and ends at 0. Result 9 does not call it and ends at 5.
        EXPECT_EQ(calibration.finished, finished);
        EXPECT_EQ(PositionOf(*job), position);
    }
}

TEST(VellOhmwatchCalibration, AGoneListenerIsNotCalled)
{
    CalibrationRig calibration;
    auto const job = calibration.AddJob(2);
    // Dropping the only owner lets the job's reference to the listener expire, so the successful
    // end below counts nothing.
    calibration.listener.reset();
    calibration.rig.Pump();
    ASSERT_EQ(job->SetPosition(1), Status::OK);
    calibration.Notice();
    EXPECT_EQ(calibration.finished, 0);
    EXPECT_EQ(PositionOf(*job), 0);
}

TEST(VellOhmwatchCalibration, AnAbortNotAcknowledgedReachesTheCaller)
{
    CalibrationRig calibration;
    auto const job = calibration.AddJob(1);
    calibration.rig.Pump();
    ASSERT_EQ(job->SetPosition(1), Status::OK);
    // An acknowledgement of 5 makes the abort throw. The message carries the start text, and the
    // job stays Aborting.
    calibration.amp.SetCalibrationAck(5);
    try
    {
        job->SetPosition(4);
        ADD_FAILURE() << "no exception";
    }
    catch (VellExtension::VellNetworkErrorException const& error)
    {
        EXPECT_EQ(std::string(error.what()), "Start Ohmwatch Calibration Job failed.");
    }
    EXPECT_EQ(job->GetJobState(), VellExtension::VellJob::Aborting);
}

TEST(VellOhmwatchCalibration, WithoutTransfersRunSendsNothingAndFails)
{
    CalibrationRig calibration;
    auto const job = calibration.AddJob(0);
    calibration.rig.Pump();
    calibration.rig.device->SetTransferAllowed(false);
    // With transfers refused, Run returns ProcessingFailed without sending a command, publishes 5
    // and leaves the job Idle.
    EXPECT_EQ(job->SetPosition(1), Status::ProcessingFailed);
    EXPECT_TRUE(calibration.Sent(OhmwatchAmp::StartCalibration).empty());
    EXPECT_EQ(PositionOf(*job), 5);
    EXPECT_EQ(job->GetJobState(), VellExtension::VellJob::Idle);
}
} // namespace
