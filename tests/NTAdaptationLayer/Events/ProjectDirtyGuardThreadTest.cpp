// Guards on several threads at once: each hears only the changes of its own
// thread, and a change on a thread without a guard is told by its frame.

#include <NTAL/Events/ProjectDirtyGuard.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using NTAL::ProjectDirtyGuard;

TEST(ProjectDirtyGuardThreads, EachGuardHearsOnlyItsOwnThread)
{
    constexpr int Threads = 4;
    constexpr int Rounds = 200;
    // Even threads run an operation on a clean project each round, in which
    // two frames turn dirty; odd threads report a frame's change alone.
    std::array<int, Threads> toldByGuard{};
    std::atomic<int> toldAlone{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
    {
        threads.emplace_back([&, t] {
            while (!go)
            {
                std::this_thread::yield();
            }
            for (int round = 0; round < Rounds; ++round)
            {
                if (t % 2 == 0)
                {
                    ProjectDirtyGuard const guard([] { return false; }, [&] { ++toldByGuard[t]; });
                    ProjectDirtyGuard::TellTurnedDirty([&] { ++toldAlone; });
                    ProjectDirtyGuard::TellTurnedDirty([&] { ++toldAlone; });
                }
                else
                {
                    ProjectDirtyGuard::TellTurnedDirty([&] { ++toldAlone; });
                }
            }
        });
    }
    go = true;
    for (auto& thread : threads)
    {
        thread.join();
    }
    for (int t = 0; t < Threads; t += 2)
    {
        EXPECT_EQ(toldByGuard[t], Rounds) << "thread " << t;
    }
    EXPECT_EQ(toldAlone.load(), Threads / 2 * Rounds);
}
} // namespace
