// The load monitoring's jobs against scripted amplifiers whose n-th exchange
// fails: an impedance sweep and an Ohmwatch calibration, each run from its
// start to its end. A start that fails is started again, as a user would;
// every later step is driven by the amplifier's change notices. Each run ends
// with no exception out of a thread, the job ended well with the amplifier's
// data, and no command or write sent more often than the untouched run sends
// it.

#include "FaultLoop.h"

#include "../Ohmwatch/CalibrationRig.h"
#include "../Ohmwatch/SweepRig.h"

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace
{
using Request = Fakes::FakeVellNetwork::Request;
using Testing::Fault;
namespace Status = OCAModel::OcaStatusCode;

using Injected = std::optional<std::pair<Fault, std::size_t>>;

// Queued (2) or Running (3).
bool Started(unsigned short position)
{
    return position == 2 || position == 3;
}

// "Run" until the job is queued or running (a few attempts, each after a
// notice): a start that failed leaves it Idle, "Failed" for the clients.
template <typename Job, typename Notice>
void Start(Job& job, Notice const& notice, std::function<bool()> const& started)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        try
        {
            job.SetPosition(1);
        }
        catch (VellExtension::VellNetworkErrorException const&)
        {
        }
        if (started())
        {
            return;
        }
        notice();
    }
}

unsigned short PositionOf(VellExtension::VellOhmwatchCalibration const& job)
{
    unsigned short position = 99;
    unsigned short min = 0;
    unsigned short max = 0;
    job.GetPosition(position, min, max);
    return position;
}

struct SweepOutcome
{
    unsigned short position;
    bool dataValid;
    std::vector<Request> requests;
    // The requests before the count started.
    std::size_t before;
};

SweepOutcome RunSweep(Testing::SweepRig& sweep, Injected injected)
{
    Testing::LogFromInfo();
    auto& first = sweep.first;
    sweep.amp.Script(0, [](auto& script) { script.present = 0; });
    sweep.rig.Pump();
    auto const before = sweep.rig.network->Requests().size();
    if (injected)
    {
        sweep.rig.network->FailExchange(injected->second, injected->first);
    }
    Start(*first.job, [&] { sweep.Notice(); }, [&] { return Started(first.Position()); });
    sweep.amp.Script(0, [](auto& script) { script.status = 2; });
    sweep.Notice();
    sweep.amp.Script(0, [](auto& script) {
        script.status = 0;
        script.present = 1;
    });
    for (int notice = 0; notice < 4 && !(first.sensor->IsDataValid() && first.Position() == 0); ++notice)
    {
        first.sensor->HandleVellEvent();
        first.job->HandleVellEvent();
        for (int pass = 0; pass < 10 && !first.sensor->IsDataValid(); ++pass)
        {
            sweep.rig.Update();
        }
        sweep.rig.Pump();
    }
    return {first.Position(), first.sensor->IsDataValid(), sweep.rig.network->Requests(), before};
}

TEST(JobFaultLoop, ImpedanceSweep)
{
    SweepOutcome baseline;
    {
        Testing::SweepRig sweep;
        baseline = RunSweep(sweep, std::nullopt);
        ASSERT_EQ(baseline.position, 0);
        ASSERT_TRUE(baseline.dataValid);
        ASSERT_EQ(sweep.first.Published(), (std::vector<unsigned short>{2, 0}));
    }
    Testing::LoopFaults([&](Fault fault, std::size_t n) {
        Testing::SweepRig sweep;
        auto const run = RunSweep(sweep, std::make_pair(fault, n));
        EXPECT_EQ(sweep.rig.network->EscapedExceptions(), 0U);
        EXPECT_EQ(run.position, 0);
        EXPECT_TRUE(run.dataValid);
        EXPECT_EQ(sweep.first.SensorState(), OCAModel::OcaSensorReadingState::Valid);
        for (auto const& key : Testing::RepeatedWrites(baseline.requests, run.requests, run.before + n))
        {
            ADD_FAILURE() << "command " << Testing::TypeOfKey(key) << " sent again";
        }
        return sweep.rig.network->FaultHit();
    });
}

struct CalibrationOutcome
{
    unsigned short position;
    int finished;
    std::vector<Request> requests;
    std::size_t before;
};

CalibrationOutcome RunCalibration(Testing::CalibrationRig& calibration, Injected injected)
{
    Testing::LogFromInfo();
    auto const job = calibration.AddJob(3);
    calibration.rig.Pump();
    auto const before = calibration.rig.network->Requests().size();
    if (injected)
    {
        calibration.rig.network->FailExchange(injected->second, injected->first);
    }
    Start(*job, [&] { calibration.Notice(); },
          [&] { return Started(PositionOf(*job)); });
    calibration.amp.SetCalibration({2, 2, 2, 2}, {0, 0, 0, 0});
    calibration.Notice();
    calibration.amp.SetCalibration({2, 2, 2, 0}, {0, 0, 0, 0});
    for (int notice = 0; notice < 4 && (calibration.finished == 0 || PositionOf(*job) != 0); ++notice)
    {
        calibration.Notice();
    }
    return {PositionOf(*job), calibration.finished, calibration.rig.network->Requests(), before};
}

TEST(JobFaultLoop, OhmwatchCalibration)
{
    CalibrationOutcome baseline;
    {
        Testing::CalibrationRig calibration;
        baseline = RunCalibration(calibration, std::nullopt);
        ASSERT_EQ(baseline.position, 0);
        ASSERT_EQ(baseline.finished, 1);
    }
    Testing::LoopFaults([&](Fault fault, std::size_t n) {
        Testing::CalibrationRig calibration;
        auto const run = RunCalibration(calibration, std::make_pair(fault, n));
        EXPECT_EQ(calibration.rig.network->EscapedExceptions(), 0U);
        EXPECT_EQ(run.position, 0);
        EXPECT_EQ(run.finished, 1);
        for (auto const& key : Testing::RepeatedWrites(baseline.requests, run.requests, run.before + n))
        {
            ADD_FAILURE() << "command " << Testing::TypeOfKey(key) << " sent again";
        }
        return calibration.rig.network->FaultHit();
    });
}
} // namespace
