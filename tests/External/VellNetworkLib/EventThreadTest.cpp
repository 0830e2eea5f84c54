/*
 * Tests Event and MessageIdGenerator from several threads. One handler blocks a Raise pass on a
 * promise while another thread subscribes, and the test shows that Subscribe waits for the pass to
 * end and that the new handler is not called in that pass. Four threads drawing ids from a
 * generator seeded near the 32-bit maximum must get only distinct, non-zero ids.
 */
#include <Vell/Event.h>
#include <Vell/MessageId.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using VoidEvent = Vell::Event<std::function<void()>>;

TEST(EventThreads, ASubscriptionDuringAPassWaitsForItsEnd)
{
    VoidEvent event;
    std::promise<void> inPass;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> lateCalls{0};

    auto blocker = event.Subscribe([&] {
        inPass.set_value();
        // The pass holds here until the test sets release, so the subscriber below starts while
        // the pass is running.
        released.wait();
    });
    std::thread raiser([&] { event.Raise(); });
    inPass.get_future().wait();

    std::atomic<bool> subscribed{false};
    std::shared_ptr<std::function<void()>> late;
    std::thread subscriber([&] {
        late = event.Subscribe([&] { ++lateCalls; });
        subscribed = true;
    });
    // 50 ms gives the subscriber thread time to finish if Subscribe did not block.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(subscribed) << "the subscription waits for the running pass";
    release.set_value();
    raiser.join();
    subscriber.join();
    EXPECT_TRUE(subscribed);
    EXPECT_EQ(lateCalls, 0) << "not called in the pass it waited for";

    blocker.reset();
    event.Raise();
    EXPECT_EQ(lateCalls, 1);
}

TEST(MessageIdThreads, IdsStayUniqueAndNonZeroAcrossTheWrap)
{
    // 4000 ids in all from a seed 2000 below the 32-bit maximum, so ids that count upward cross
    // the wrap.
    Vell::MessageIdGenerator generator(0xFFFFFFFF - 2000);
    constexpr int Threads = 4;
    constexpr int PerThread = 1000;
    std::vector<std::vector<std::uint32_t>> drawn(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
            {
                drawn[t].push_back(generator.NextMessageId());
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    std::set<std::uint32_t> all;
    for (auto const& ids : drawn)
    {
        all.insert(ids.begin(), ids.end());
    }
    // Every one of the 4000 ids is distinct, none lost or repeated across threads.
    EXPECT_EQ(all.size(), std::size_t{Threads * PerThread});
    EXPECT_EQ(all.count(0), 0u);
}
} // namespace
