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

// The requests sent so far, from which the fault (if any) is counted.
std::size_t CountFromHere(Fakes::FakeVellNetwork& network, Injected injected)
{
    auto const before = network.Requests().size();
    if (injected)
    {
        network.FailExchange(injected->second, injected->first);
    }
    return before;
}

// No exception out of a thread, and no command or write sent more often
// after the failed exchange than the untouched run sends it.
void ExpectNoneRepeated(Fakes::FakeVellNetwork const& network, std::vector<Request> const& baseline,
                        std::vector<Request> const& run, std::size_t nth)
{
    EXPECT_EQ(network.EscapedExceptions(), 0U);
    for (auto const& key : Testing::RepeatedWrites(baseline, run, nth))
    {
        ADD_FAILURE() << "command " << Testing::TypeOfKey(key) << " sent again";
    }
}

// What a job's run leaves: its position, how it ended (the sweep: 1 with its
// data valid; the calibration: how often it told its listener it finished),
// the requests, and how many of them came before the count started.
struct JobOutcome
{
    unsigned short position;
    int ended;
    std::vector<Request> requests;
    std::size_t before;
};

JobOutcome RunSweep(Testing::SweepRig& sweep, Injected injected)
{
    Testing::LogFromInfo();
    auto& first = sweep.first;
    sweep.amp.Script(0, [](auto& script) { script.present = 0; });
    sweep.rig.Pump();
    auto const before = CountFromHere(*sweep.rig.network, injected);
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
    return {first.Position(), first.sensor->IsDataValid() ? 1 : 0, sweep.rig.network->Requests(), before};
}

// The untouched run of a job, then a run for every kind of fault at every
// exchange, each ending as the untouched one did; `check` looks further at
// each run's rig (`untouched` for the first).
template <typename JobRig>
void LoopJob(JobOutcome (*runJob)(JobRig&, Injected), std::function<void(JobRig&, bool untouched)> const& check)
{
    JobOutcome baseline;
    {
        JobRig job;
        baseline = runJob(job, std::nullopt);
        ASSERT_EQ(baseline.position, 0);
        ASSERT_EQ(baseline.ended, 1);
        check(job, true);
    }
    Testing::LoopFaults([&](Fault fault, std::size_t n) {
        JobRig job;
        auto const run = runJob(job, std::make_pair(fault, n));
        ExpectNoneRepeated(*job.rig.network, baseline.requests, run.requests, run.before + n);
        EXPECT_EQ(run.position, 0);
        EXPECT_EQ(run.ended, 1);
        check(job, false);
        return job.rig.network->FaultHit();
    });
}

TEST(JobFaultLoop, ImpedanceSweep)
{
    LoopJob<Testing::SweepRig>(RunSweep, [](Testing::SweepRig& sweep, bool untouched) {
        EXPECT_EQ(sweep.first.SensorState(), OCAModel::OcaSensorReadingState::Valid);
        if (untouched)
        {
            EXPECT_EQ(sweep.first.Published(), (std::vector<unsigned short>{2, 0}));
        }
    });
}

JobOutcome RunCalibration(Testing::CalibrationRig& calibration, Injected injected)
{
    Testing::LogFromInfo();
    auto const job = calibration.AddJob(3);
    calibration.rig.Pump();
    auto const before = CountFromHere(*calibration.rig.network, injected);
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
    LoopJob<Testing::CalibrationRig>(RunCalibration, [](Testing::CalibrationRig&, bool) {});
}
} // namespace
