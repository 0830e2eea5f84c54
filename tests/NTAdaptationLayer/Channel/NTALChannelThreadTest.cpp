// A channel's measurements between threads: an update worker reports the job
// switches' progress (and so completes requests) while an HTTP pool thread
// starts measurements on the same channel. Run under ThreadSanitizer too.

#include <NTAL/Channel/NTALChannel.h>

#include "ChannelRig.h"

#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

namespace
{
constexpr char const* Calibration = ".Ohmwatch.Calibration";
constexpr char const* Sweep = ".ImpedanceSweep.Measurement";

TEST(NTALChannelThreadTest, JobsEndOnAWorkerWhileAPoolThreadStartsThem)
{
    Testing::LogCapture log;
    Testing::ChannelRig rig;
    auto const channel = rig.Create();
    auto const history = std::make_shared<Testing::RecordingHistory>();

    constexpr int rounds = 200;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<bool> starting{true};
    std::thread pool([&] {
        for (int i = 0; i < rounds && std::chrono::steady_clock::now() < deadline; ++i)
        {
            channel->StartOhmwatch("c" + std::to_string(i));
            channel->StartImpedanceSweep("s" + std::to_string(i), history);
        }
        starting = false;
    });
    // The worker holds the device's mutex for each update pass, as the
    // device layer's update threads do.
    unsigned short position = 0;
    while (starting && std::chrono::steady_clock::now() < deadline)
    {
        position = position == 3 ? 0 : 3;
        rig.Report(Calibration, position);
        rig.Report(Sweep, position == 3 ? 3 : 5);
    }
    pool.join();
    rig.Report(Calibration, 0);
    rig.Report(Sweep, 0);

    // Every request ends at most once, and only with the status of its job.
    std::regex const status(
        R"re(application/json\{"events":\[\{"obj":\{"id":"([cs]?\d*)","status":"(done|fail)"\},)re"
        R"re("path":\{"attr":"status","type":"requests"\}\}\]\})re");
    std::map<std::string, int> ends;
    for (auto const& text : rig.Texts())
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, status)) << text;
        auto const id = match[1].str();
        if (!id.empty())
        {
            EXPECT_EQ(++ends[id], 1) << id;
            if (id.front() == 'c')
            {
                EXPECT_EQ(match[2].str(), "done") << id;
            }
        }
    }
    EXPECT_FALSE(ends.empty());
    EXPECT_EQ(log.CountPrefix("Starting Ohmwatch Ohmwatch for channel: 7"),
              log.CountPrefix("Starting Ohmwatch ImpedanceSweep for channel: 7"));
}
} // namespace
