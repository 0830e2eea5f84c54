/*
 * Tests VellNetworkAuthority, which hands out a network together with a tracker that every current
 * holder shares. While any copy of that tracker lives, setting or unsetting the network blocks. A
 * GetNetwork that arrives meanwhile also waits, and it sees the replacement once the holder lets
 * go. Tracker lifetime, including outliving the authority, and the optional actions run during a
 * set or unset are covered as well.
 */
#include <VellExtension/Core/VellNetworkAuthority.h>

#include <Fakes/VellNetwork.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace
{
using Fakes::FakeVellNetwork;
using VellExtension::VellNetworkAuthority;
using VellExtension::VellNetworkTrackedPtr;

// A quiet window: long enough for a call that should wait to have returned
// if it did not.
constexpr auto QuietWindow = std::chrono::milliseconds(100);

// Whether the call is still waiting when a quiet window closes.
bool StillWaitingAfterAQuietWindow(std::future<void> const& future)
{
    // wait_for gives timeout if the future is not ready within the quiet window.
    return future.wait_for(QuietWindow) == std::future_status::timeout;
}

// Even with no network set, GetNetwork returns a tracker. Concurrent holders share it, and once
// every copy is dropped it expires and the next call makes a new one.
TEST(VellNetworkAuthority, HandsOutOneTrackerAtATime)
{
    VellNetworkAuthority authority;
    auto first = authority.GetNetwork();
    EXPECT_EQ(first.network, nullptr);
    ASSERT_NE(first.tracker, nullptr);
    auto second = authority.GetNetwork();
    EXPECT_EQ(second.tracker, first.tracker);

    std::weak_ptr<VellExtension::IVellNetworkAccessTracker> const shared = first.tracker;
    first = {};
    second = {};
    EXPECT_TRUE(shared.expired());
    auto const third = authority.GetNetwork();
    ASSERT_NE(third.tracker, nullptr);
}

// The tracker is released after the authority is destroyed; the test passes if that release
// completes.
TEST(VellNetworkAuthority, ATrackerMayOutliveItsAuthority)
{
    VellNetworkTrackedPtr kept;
    {
        VellNetworkAuthority authority;
        authority.SetNetwork(std::make_shared<FakeVellNetwork>());
        kept = authority.GetNetwork();
    }
    ASSERT_NE(kept.tracker, nullptr);
    kept = {};
}

TEST(VellNetworkAuthority, SetsAndUnsetsWithoutTrackersAtOnce)
{
    VellNetworkAuthority authority;
    auto const network = std::make_shared<FakeVellNetwork>();
    authority.SetNetwork(network);
    // The temporary's tracker is dropped at the end of the statement, so the later unsets have
    // nothing to wait for.
    EXPECT_EQ(authority.GetNetwork().network, network);
    authority.UnsetNetwork();
    authority.UnsetNetwork();
    EXPECT_EQ(authority.GetNetwork().network, nullptr);
}

TEST(VellNetworkAuthority, AnOldNetworkLivesWhileSomeoneHoldsIt)
{
    VellNetworkAuthority authority;
    std::weak_ptr<FakeVellNetwork> old;
    // Only the network pointer is kept, not the tracker, so the replacement does not wait, and the
    // old network lives on through this pointer alone.
    std::shared_ptr<Vell::IVellNetwork> kept;
    {
        auto network = std::make_shared<FakeVellNetwork>();
        old = network;
        authority.SetNetwork(std::move(network));
    }
    kept = authority.GetNetwork().network;
    authority.SetNetwork(std::make_shared<FakeVellNetwork>());
    EXPECT_FALSE(old.expired());
    kept.reset();
    EXPECT_TRUE(old.expired());
}

TEST(VellNetworkAuthority, ReplacingWaitsForTheHolderAndSoDoesEveryOtherCaller)
{
    VellNetworkAuthority authority;
    auto const first = std::make_shared<FakeVellNetwork>();
    auto const second = std::make_shared<FakeVellNetwork>();
    authority.SetNetwork(first);

    auto held = authority.GetNetwork();
    // The setter blocks on `held`. A getter started after it also blocks and, once `held` is
    // released, sees `second`, so the replacement is done before waiting getters continue.
    auto setting = std::async(std::launch::async, [&] { authority.SetNetwork(second); });
    EXPECT_TRUE(StillWaitingAfterAQuietWindow(setting));

    std::shared_ptr<Vell::IVellNetwork> seen;
    auto getting = std::async(std::launch::async, [&] { seen = authority.GetNetwork().network; });
    EXPECT_TRUE(StillWaitingAfterAQuietWindow(getting));

    held = {};
    setting.get();
    getting.get();
    EXPECT_EQ(seen, second);
}

TEST(VellNetworkAuthority, UnsettingWaitsForEveryCopyOfTheTracker)
{
    VellNetworkAuthority authority;
    authority.SetNetwork(std::make_shared<FakeVellNetwork>());
    auto one = authority.GetNetwork();
    // The copy shares the tracker, so dropping `one` alone does not release the unset.
    auto two = one;
    auto unsetting = std::async(std::launch::async, [&] { authority.UnsetNetwork(); });
    one = {};
    EXPECT_TRUE(StillWaitingAfterAQuietWindow(unsetting));
    two = {};
    unsetting.get();
    EXPECT_EQ(authority.GetNetwork().network, nullptr);
}

TEST(VellNetworkAuthority, TrackersReleasedFromManyThreadsNeverLoseTheWakeUp)
{
    VellNetworkAuthority authority;
    // 50 rounds, each with 4 threads holding a tracker until `go`. A lost wake-up when the last
    // holder releases would leave UnsetNetwork, and so the test, hung.
    for (int round = 0; round < 50; ++round)
    {
        auto const network = std::make_shared<FakeVellNetwork>();
        authority.SetNetwork(network);
        std::atomic<bool> go{false};
        std::vector<std::thread> users;
        for (int user = 0; user < 4; ++user)
        {
            users.emplace_back([&] {
                auto record = authority.GetNetwork();
                while (!go)
                {
                    std::this_thread::yield();
                }
            });
        }
        go = true;
        authority.UnsetNetwork();
        for (auto& user : users)
        {
            user.join();
        }
        EXPECT_EQ(authority.GetNetwork().network, nullptr);
    }
}

TEST(VellNetworkAuthority, ActionsSeeTheNetworkUnderTheMutex)
{
    VellNetworkAuthority authority;
    auto const network = std::make_shared<FakeVellNetwork>();
    std::shared_ptr<Vell::IVellNetwork> seenBySet;
    // The action receives the network just stored, and the unset action gets the one about to be
    // cleared.
    authority.SetNetworkWithAction(network, [&](std::shared_ptr<Vell::IVellNetwork> held) { seenBySet = held; });
    EXPECT_EQ(seenBySet, network);

    std::shared_ptr<Vell::IVellNetwork> seenByUnset;
    authority.UnsetNetworkWithAction([&](std::shared_ptr<Vell::IVellNetwork> held) { seenByUnset = held; });
    EXPECT_EQ(seenByUnset, network);
    EXPECT_EQ(authority.GetNetwork().network, nullptr);
}

TEST(VellNetworkAuthority, EmptyActionsFailAfterSettingAndBeforeUnsetting)
{
    VellNetworkAuthority authority;
    auto const network = std::make_shared<FakeVellNetwork>();
    // An empty action throws only after the set has stored the network. The unset throws before
    // clearing it, so the network is still there.
    EXPECT_THROW(authority.SetNetworkWithAction(network, nullptr), std::bad_function_call);
    EXPECT_EQ(authority.GetNetwork().network, network);
    EXPECT_THROW(authority.UnsetNetworkWithAction(nullptr), std::bad_function_call);
    EXPECT_EQ(authority.GetNetwork().network, network);
}
} // namespace
