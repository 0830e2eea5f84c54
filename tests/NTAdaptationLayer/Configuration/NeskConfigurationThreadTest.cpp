/*
 * Drives one NeskConfiguration from six threads at once: two set and read the file name, two post
 * JSON, check the dirty flag and store, and two add and read sweeps under their own key. The
 * checks after the join show that no sweep was lost and that the last store leaves nothing
 * unsaved.
 */
#include <NTAL/Configuration/NeskConfiguration.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using NTAL::NeskConfiguration;

// Pool threads set and read the file name, edit, store and read the dirty
// flag while channels add sweeps and requests read them; ThreadSanitizer
// sees every access.
TEST(NeskConfigurationThreads, FileNameDirtyFlagAndSweepsFromManyThreads)
{
    NeskConfiguration configuration;
    constexpr int kRounds = 60;
    std::atomic<int> dirtySeen = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
            {
                configuration.SetFileName("show-" + std::to_string(t) + "-" + std::to_string(i) + ".nesk");
                EXPECT_EQ(configuration.GetFileName().rfind("show-", 0), 0u);
            }
        });
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
            {
                // Posting marks the configuration dirty, but a store in this or another thread may
                // clear it before IsDirty reads it, so the end only checks that dirty was seen at
                // least once.
                configuration.PostChildJSONObject({"zones"}, R"({"t": ")" + std::to_string(t) + "\"}");
                dirtySeen += configuration.IsDirty() ? 1 : 0;
                configuration.StoreToString();
            }
        });
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
            {
                // Only thread t adds under key t, so each key should end with kRounds sweeps, 60,
                // if no concurrent add was lost.
                configuration.AddSweep(std::to_string(t), {{1.0f, 2.0f}, {3.0f, 4.0f}, {}, i});
                configuration.GetSweeps(std::to_string(t));
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(configuration.GetSweeps("0").size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(configuration.GetSweeps("1").size(), static_cast<std::size_t>(kRounds));
    EXPECT_GT(dirtySeen.load(), 0);
    // All posts are finished, so this store must leave the dirty flag false.
    configuration.StoreToString();
    EXPECT_FALSE(configuration.IsDirty());
}
} // namespace
