// A probe of the sweep job's one lock: an update worker reads the sweep and
// polls the job while a request thread runs and aborts it, both under the
// device's lock, as the server runs them, and the fake network's reply thread
// stores the replies beside them. The job has no mutex of its own; under
// ThreadSanitizer this shows that the device's lock alone guards what the two
// threads share and that the reply thread touches nothing of the job.

#include <VellExtension/Ohmwatch/VellImpedanceSweepMeasurement.h>

#include "SweepRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
namespace Status = OCAModel::OcaStatusCode;

constexpr int Rounds = 40;

TEST(VellImpedanceSweepDeviceLockProbe, SweepsOnTheWorkerWhileAnotherThreadSetsPositions)
{
    Testing::SweepRig sweep;
    std::recursive_mutex deviceLock;
    std::atomic<int> rounds{0};
    std::vector<OCAModel::OcaStatus> answers;

    // Paced by the worker's rounds, so that requests fall between updates.
    std::thread requests([&] {
        for (int round = 0; round < Rounds; ++round)
        {
            while (rounds.load() < round)
            {
                std::this_thread::yield();
            }
            {
                std::lock_guard const lock(deviceLock);
                answers.push_back(sweep.first.job->SetPosition(round % 3 == 2 ? 4 : 1));
            }
        }
    });

    for (int round = 0; round < Rounds + 1; ++round)
    {
        // The amplifier's job runs, then ends with its data.
        sweep.amp.Script(0, [&](auto& script) {
            script.status = round % 2 == 0 ? 2 : 0;
            script.present = round % 2;
        });
        {
            std::lock_guard const lock(deviceLock);
            sweep.Notice();
        }
        rounds = round + 1;
        std::this_thread::yield();
    }
    requests.join();

    EXPECT_TRUE(std::ranges::all_of(answers, [](auto status) {
        return status == Status::OK || status == Status::InvalidRequest;
    }));
    EXPECT_NE(std::ranges::find(answers, Status::OK), answers.end());
    for (auto const position : sweep.first.Published())
    {
        EXPECT_TRUE(position == 0 || position == 2 || position == 3 || position == 5) << position;
    }
    EXPECT_EQ(sweep.rig.network->EscapedExceptions(), 0U);
}
} // namespace
