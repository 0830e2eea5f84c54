#include "RequestGate.h"

#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Common::Detail
{
namespace
{
using namespace std::chrono_literals;

RequestKey const kProjectChange = RequestKeyOf::ProjectChange();
RequestKey const kProjectRead = RequestKeyOf::ProjectRead();
RequestKey const kDeviceA = {"device/a", RequestKey::Access::Exclusive};
RequestKey const kDeviceB = {"device/b", RequestKey::Access::Exclusive};
RequestKey const kDeviceC = {"device/c", RequestKey::Access::Exclusive};
RequestKey const kLayerRun = RequestKeyOf::LayerRun();
RequestKey const kLayerLookUp = RequestKeyOf::LayerLookUp();

// The stand-in of the pool, and of the device threads: every job handed on
// runs on a thread of its own, joined when the test ends.
class ThreadExecutor
{
public:
    ~ThreadExecutor() { Join(); }

    RequestGate::Executor Executor()
    {
        return [this](std::function<void()> job) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(std::move(job));
        };
    }

    // Jobs handed on so far.
    std::size_t Posted()
    {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

    void Join()
    {
        // Jobs may hand on more jobs while they end.
        for (std::size_t joined = 0;; ++joined)
        {
            std::thread next;
            {
                std::lock_guard lock(mutex_);
                if (joined >= threads_.size())
                {
                    return;
                }
                next = std::move(threads_[joined]);
            }
            if (next.joinable())
            {
                next.join();
            }
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// Requests that block until released one by one by name, noting the order
// they started in and the thread each ran on.
class HeldRequests
{
public:
    RequestGate::Request Make(std::string name)
    {
        return [this, name] {
            std::unique_lock lock(mutex_);
            started_.push_back(name);
            threads_[name] = std::this_thread::get_id();
            changed_.notify_all();
            changed_.wait_for(lock, 10s, [&] { return released_.count(name) > 0; });
        };
    }
    bool WaitStarted(std::string const& name)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return threads_.count(name) > 0; });
    }
    void Release(std::string const& name)
    {
        std::lock_guard lock(mutex_);
        released_.emplace(name, true);
        changed_.notify_all();
    }
    std::vector<std::string> Started()
    {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::thread::id ThreadOf(std::string const& name)
    {
        std::lock_guard lock(mutex_);
        return threads_.at(name);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    std::map<std::string, std::thread::id> threads_;
    std::map<std::string, bool> released_;
};

struct RequestGateTest : ::testing::Test
{
    std::shared_ptr<RequestGate> MakeGate(std::size_t most, std::size_t queueLimit = 16, std::size_t mostDevices = 16)
    {
        return std::make_shared<RequestGate>(most, mostDevices, queueLimit, pool.Executor(), devices.Executor());
    }

    // Runs `name` through the gate on a caller thread of its own, as a pool
    // thread would, and waits until the caller is back: when it has run
    // there, or when it was queued.
    void Arrive(std::shared_ptr<RequestGate> const& gate, RequestKeys keys, std::string const& name)
    {
        callers.emplace_back([&, gate, keys, name] { EXPECT_TRUE(gate->Run(keys, requests.Make(name))); });
    }

    // Waits for every caller and every request handed on.
    void Finish()
    {
        for (auto& caller : callers)
        {
            caller.join();
        }
        callers.clear();
        // A request of either side may hand one of the other on.
        while (pool.Posted() + devices.Posted() > joined)
        {
            joined = pool.Posted() + devices.Posted();
            pool.Join();
            devices.Join();
        }
    }

    void TearDown() override { Finish(); }

    ThreadExecutor pool;
    ThreadExecutor devices;
    std::size_t joined = 0;
    HeldRequests requests;
    std::vector<std::thread> callers;
};

// Requests about one device wait without a thread, run in arrival order,
// apart from the pool and each on the thread of the request before it; a
// request about another device meanwhile starts at once.
TEST_F(RequestGateTest, RequestsOfOneKeyRunOneAtATimeInArrivalOrderWithoutAThreadEach)
{
    auto const gate = MakeGate(3);
    Arrive(gate, {kDeviceA}, "a1");
    ASSERT_TRUE(requests.WaitStarted("a1"));
    // The callers of queued requests come back at once.
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("a2")));
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("a3")));
    EXPECT_EQ(gate->Queued(), 2U);
    Arrive(gate, {kDeviceB}, "b1");
    ASSERT_TRUE(requests.WaitStarted("b1"));
    EXPECT_EQ(gate->Running(), 2U);

    requests.Release("a1");
    ASSERT_TRUE(requests.WaitStarted("a2"));
    requests.Release("a2");
    ASSERT_TRUE(requests.WaitStarted("a3"));
    requests.Release("a3");
    requests.Release("b1");
    Finish();
    EXPECT_EQ(requests.Started(), (std::vector<std::string>{"a1", "b1", "a2", "a3"}));
    EXPECT_EQ(requests.ThreadOf("a2"), requests.ThreadOf("a1"));
    EXPECT_EQ(requests.ThreadOf("a3"), requests.ThreadOf("a1"));
    EXPECT_NE(requests.ThreadOf("b1"), requests.ThreadOf("a1"));
    EXPECT_EQ(pool.Posted(), 0U);
    EXPECT_EQ(devices.Posted(), 2U);
    EXPECT_EQ(gate->Running(), 0U);
}

// Each side has its places: at most `most` gated requests hold pool
// threads and `mostDevices` device threads, whatever their keys; the rest
// start in arrival order as places of their side free up, and a side that is
// full holds back nothing of the other.
TEST_F(RequestGateTest, NoMoreThanItsPlacesRunAtOnceOnEachSide)
{
    RequestKey const x = {"x", RequestKey::Access::Exclusive};
    RequestKey const y = {"y", RequestKey::Access::Exclusive};
    auto const gate = MakeGate(2, 16, 2);
    Arrive(gate, {x}, "x");
    ASSERT_TRUE(requests.WaitStarted("x"));
    Arrive(gate, {y}, "y");
    ASSERT_TRUE(requests.WaitStarted("y"));
    EXPECT_TRUE(gate->Run({kProjectChange}, requests.Make("project")));
    EXPECT_TRUE(gate->Run({kLayerRun}, requests.Make("layer")));
    // The pool's places are taken; the devices' are not.
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("a")));
    ASSERT_TRUE(requests.WaitStarted("a"));
    EXPECT_TRUE(gate->Run({kDeviceB}, requests.Make("b")));
    ASSERT_TRUE(requests.WaitStarted("b"));
    EXPECT_TRUE(gate->Run({kDeviceC}, requests.Make("c")));
    EXPECT_EQ(gate->Running(), 4U);
    EXPECT_EQ(gate->Queued(), 3U);

    requests.Release("y");
    ASSERT_TRUE(requests.WaitStarted("project"));
    EXPECT_EQ(requests.ThreadOf("project"), requests.ThreadOf("y"));
    requests.Release("b");
    ASSERT_TRUE(requests.WaitStarted("c"));
    EXPECT_EQ(requests.ThreadOf("c"), requests.ThreadOf("b"));
    EXPECT_EQ(gate->Running(), 4U);
    requests.Release("x");
    ASSERT_TRUE(requests.WaitStarted("layer"));
    for (auto const* name : {"project", "layer", "a", "c"})
    {
        requests.Release(name);
    }
    Finish();
    EXPECT_EQ(requests.Started(), (std::vector<std::string>{"x", "y", "a", "b", "project", "c", "layer"}));
    EXPECT_EQ(pool.Posted(), 0U);
    EXPECT_EQ(devices.Posted(), 2U);
    EXPECT_EQ(gate->Running(), 0U);
}

// A request that ends hands what it lets start to the side that runs it: a
// device's request to the device threads, any other to the pool, never to a
// thread of the other side.
TEST_F(RequestGateTest, WhatARequestLetsStartGoesToItsOwnSide)
{
    auto const gate = MakeGate(1);
    // A request of both sides' keys runs on the device threads.
    EXPECT_TRUE(gate->Run({kLayerLookUp, kDeviceA}, requests.Make("channel")));
    ASSERT_TRUE(requests.WaitStarted("channel"));
    EXPECT_TRUE(gate->Run({kLayerRun}, requests.Make("job")));
    EXPECT_TRUE(gate->Run({kLayerLookUp, kDeviceB}, requests.Make("after the job")));
    EXPECT_EQ(gate->Queued(), 2U);

    requests.Release("channel");
    ASSERT_TRUE(requests.WaitStarted("job"));
    EXPECT_EQ(pool.Posted(), 1U);
    EXPECT_NE(requests.ThreadOf("job"), requests.ThreadOf("channel"));
    requests.Release("job");
    ASSERT_TRUE(requests.WaitStarted("after the job"));
    EXPECT_EQ(devices.Posted(), 2U);
    EXPECT_NE(requests.ThreadOf("after the job"), requests.ThreadOf("job"));
    requests.Release("after the job");
    Finish();
    EXPECT_EQ(requests.Started(), (std::vector<std::string>{"channel", "job", "after the job"}));
    EXPECT_EQ(gate->Running(), 0U);
}

// A "/ntal" request about a channel looks its frame up under the layer's key,
// then goes on under the frame's device alone. A job that arrives during the
// look-up waits for the look-up only, not for the device; the next step
// takes its turn at the device behind the requests about it before it, and
// ahead of those after; the requests that look up after the job wait for
// the job, and hold back no request about a device meanwhile.
TEST_F(RequestGateTest, ANextStepWaitsForItsOwnKeysAloneInItsTurn)
{
    auto const gate = MakeGate(3);
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("update")));
    ASSERT_TRUE(requests.WaitStarted("update"));
    callers.emplace_back([&, gate] {
        EXPECT_TRUE(gate->Run({kLayerLookUp}, [&, gate] {
            requests.Make("look-up")();
            gate->Continue({kDeviceA}, requests.Make("on the device"));
        }));
    });
    ASSERT_TRUE(requests.WaitStarted("look-up"));
    EXPECT_TRUE(gate->Run({kProjectChange, kLayerRun}, requests.Make("job")));
    EXPECT_EQ(gate->Queued(), 1U);

    requests.Release("look-up");
    ASSERT_TRUE(requests.WaitStarted("job"));
    EXPECT_EQ(gate->Queued(), 1U) << "the next step waits for the device";
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("generic")));
    // A look-up that waits for the job holds back no device's request.
    EXPECT_TRUE(gate->Run({kLayerLookUp}, requests.Make("list")));
    EXPECT_TRUE(gate->Run({kDeviceB}, requests.Make("other device")));
    ASSERT_TRUE(requests.WaitStarted("other device"));
    requests.Release("update");
    ASSERT_TRUE(requests.WaitStarted("on the device"));
    EXPECT_EQ(gate->Running(), 3U) << "beside the job";
    requests.Release("on the device");
    ASSERT_TRUE(requests.WaitStarted("generic"));
    requests.Release("job");
    ASSERT_TRUE(requests.WaitStarted("list"));
    for (auto const* name : {"generic", "other device", "list"})
    {
        requests.Release(name);
    }
    Finish();
    EXPECT_EQ(requests.Started(), (std::vector<std::string>{"update", "look-up", "job", "other device",
                                                            "on the device", "generic", "list"}));
    EXPECT_NE(requests.ThreadOf("on the device"), requests.ThreadOf("look-up"));
    EXPECT_EQ(gate->Running(), 0U);
    EXPECT_EQ(gate->Queued(), 0U);
}

// "/ntal" requests about one channel released together by a long operation
// look their frame up one at a time, so each hands its write on to the
// device before the next looks up: the writes reach the device in the order
// the requests came, however their look-ups would have ended.
TEST_F(RequestGateTest, LookUpsReleasedTogetherHandTheirStepsOnInTheOrderTheRequestsCame)
{
    auto const gate = MakeGate(3);
    std::vector<RequestKey> const find{kLayerLookUp, RequestKeyOf::FrameLookUp()};
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("update")));
    ASSERT_TRUE(requests.WaitStarted("update"));
    Arrive(gate, {kProjectChange, kLayerRun}, "recall");
    ASSERT_TRUE(requests.WaitStarted("recall"));
    // Queued behind the recall, in this order.
    for (auto const* number : {"1", "2"})
    {
        EXPECT_TRUE(gate->Run(find, [&, gate, number] {
            requests.Make(std::string("look-up ") + number)();
            gate->Continue({kDeviceA}, requests.Make(std::string("write ") + number));
        }));
    }
    // The second look-up would end first.
    requests.Release("look-up 2");
    requests.Release("recall");
    ASSERT_TRUE(requests.WaitStarted("look-up 1"));
    auto const started = requests.Started();
    EXPECT_EQ(std::count(started.begin(), started.end(), "look-up 2"), 0) << "the first look-up runs alone";
    requests.Release("look-up 1");
    ASSERT_TRUE(requests.WaitStarted("look-up 2"));
    for (auto const* name : {"update", "write 1", "write 2"})
    {
        requests.Release(name);
    }
    Finish();
    EXPECT_EQ(requests.Started(), (std::vector<std::string>{"update", "recall", "look-up 1", "look-up 2", "write 1",
                                                            "write 2"}));
}

// A next step keeps its request's turn: a request about a device that goes
// back to look its frame up again, after a change of the project began,
// looks up ahead of a request that arrived during the change.
TEST_F(RequestGateTest, ANextStepGoesAheadOfTheRequestsThatArrivedAfterItsOwn)
{
    auto const gate = MakeGate(3);
    std::vector<RequestKey> const find{kLayerLookUp, RequestKeyOf::FrameLookUp()};
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("update")));
    ASSERT_TRUE(requests.WaitStarted("update"));
    EXPECT_TRUE(gate->Run({kDeviceA}, [&, gate, find] {
        requests.Make("write 1")();
        gate->Continue(find, requests.Make("look-up 1 again"));
    }));
    Arrive(gate, {kProjectChange, kLayerRun}, "recall");
    ASSERT_TRUE(requests.WaitStarted("recall"));
    EXPECT_TRUE(gate->Run(find, requests.Make("look-up 2")));
    for (auto const* name : {"write 1", "look-up 1 again", "look-up 2"})
    {
        requests.Release(name);
    }
    requests.Release("update");
    ASSERT_TRUE(requests.WaitStarted("write 1"));
    // Its look-up again is queued behind the recall, beside the other one.
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (gate->Queued() < 2U && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(gate->Queued(), 2U);
    requests.Release("recall");
    Finish();
    EXPECT_EQ(requests.Started(),
              (std::vector<std::string>{"update", "recall", "write 1", "look-up 1 again", "look-up 2"}));
}

// A factory reset asks its amplifier under the device's key, then waits for
// the completion under the device's reset wait alone, on the device side:
// the device's own requests run meanwhile, and a second reset's wait of that
// amplifier waits for the first one's, holding no thread.
TEST_F(RequestGateTest, AResetWaitHoldsADeviceThreadAndNoneOfItsDevicesRequests)
{
    auto const gate = MakeGate(1);
    auto const device = DeviceIDFromString("00000000-0000-0000-0000-00000000000a");
    RequestKey const onDevice = RequestKeyOf::Device(device);
    RequestKey const resetWait = RequestKeyOf::ResetWait(device);
    EXPECT_TRUE(IsDeviceKey(resetWait));
    EXPECT_NE(resetWait, onDevice);
    for (auto const* reset : {"reset 1", "reset 2"})
    {
        EXPECT_TRUE(gate->Run({onDevice}, [&, gate, reset] {
            requests.Make(std::string(reset) + " asked")();
            gate->Continue({resetWait}, requests.Make(std::string(reset) + " waits"));
        }));
        requests.Release(std::string(reset) + " asked");
    }
    ASSERT_TRUE(requests.WaitStarted("reset 1 waits"));
    ASSERT_TRUE(requests.WaitStarted("reset 2 asked"));
    EXPECT_TRUE(gate->Run({onDevice}, requests.Make("read")));
    ASSERT_TRUE(requests.WaitStarted("read"));
    EXPECT_EQ(gate->Queued(), 1U) << "the second wait";
    EXPECT_NE(requests.ThreadOf("reset 1 waits"), requests.ThreadOf("reset 1 asked"));
    requests.Release("read");
    requests.Release("reset 1 waits");
    ASSERT_TRUE(requests.WaitStarted("reset 2 waits"));
    requests.Release("reset 2 waits");
    Finish();
    EXPECT_EQ(pool.Posted(), 0U);
    EXPECT_EQ(gate->Running(), 0U);
}

// A next step belongs to a request that was let in: it is queued however
// full the queue is, and it never runs on the thread of the step before it,
// which still holds that step's keys.
TEST_F(RequestGateTest, ANextStepIsNeverRefusedNorRunOnTheCallingThread)
{
    auto const gate = MakeGate(3, 1);
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("a1")));
    ASSERT_TRUE(requests.WaitStarted("a1"));
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("a2")));
    EXPECT_FALSE(gate->Run({kDeviceA}, [] {}));
    callers.emplace_back([&, gate] {
        EXPECT_TRUE(gate->Run({kLayerLookUp}, [&, gate] {
            requests.Make("first step")();
            gate->Continue({kDeviceA}, requests.Make("a3"));
            gate->Continue({kProjectRead}, requests.Make("read"));
        }));
    });
    ASSERT_TRUE(requests.WaitStarted("first step"));
    requests.Release("first step");
    ASSERT_TRUE(requests.WaitStarted("read"));
    EXPECT_NE(requests.ThreadOf("read"), requests.ThreadOf("first step"));
    for (auto const* name : {"a1", "a2", "a3", "read"})
    {
        requests.Release(name);
    }
    Finish();
    auto const started = requests.Started();
    EXPECT_EQ(std::count(started.begin(), started.end(), "a3"), 1);
    EXPECT_LT(std::find(started.begin(), started.end(), "a2"), std::find(started.begin(), started.end(), "a3"));
    EXPECT_EQ(gate->Running(), 0U);
    EXPECT_EQ(gate->Queued(), 0U);
}

// The end of a device's request racing the arrival of the next about it:
// whichever comes first, the next runs once, after the first, and nothing
// stays held.
TEST_F(RequestGateTest, TheEndOfARequestRacingTheNextOneStartsItOnce)
{
    auto const gate = MakeGate(3);
    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        auto const first = "first" + std::to_string(round);
        auto const next = "next" + std::to_string(round);
        EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make(first)));
        ASSERT_TRUE(requests.WaitStarted(first));
        std::atomic<int> ready{0};
        auto const together = [&ready] {
            ++ready;
            while (ready < 2)
            {
                std::this_thread::yield();
            }
        };
        std::thread releaser([&] {
            together();
            requests.Release(first);
        });
        std::thread arriving([&] {
            together();
            requests.Release(next);
            EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make(next)));
        });
        releaser.join();
        arriving.join();
        ASSERT_TRUE(requests.WaitStarted(next));
        ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return gate->Running() == 0; }));
        EXPECT_EQ(gate->Queued(), 0U);
    }
    Finish();
    auto const started = requests.Started();
    ASSERT_EQ(started.size(), 200U);
    for (std::size_t index = 0; index < started.size(); index += 2)
    {
        EXPECT_EQ(started[index], "first" + std::to_string(index / 2));
        EXPECT_EQ(started[index + 1], "next" + std::to_string(index / 2));
    }
}

// Reads of the project run beside each other; a change waits for them to
// end, and reads that come after the change wait for it, though they would
// not meet the reads still running.
TEST_F(RequestGateTest, AChangeWaitsForTheReadsBeforeItAndTheReadsAfterItWaitForTheChange)
{
    auto const gate = MakeGate(3);
    Arrive(gate, {kProjectRead}, "read1");
    Arrive(gate, {kProjectRead}, "read2");
    ASSERT_TRUE(requests.WaitStarted("read1"));
    ASSERT_TRUE(requests.WaitStarted("read2"));
    EXPECT_TRUE(gate->Run({kProjectChange}, requests.Make("change")));
    EXPECT_TRUE(gate->Run({kProjectRead}, requests.Make("read3")));
    EXPECT_TRUE(gate->Run({kProjectRead}, requests.Make("read4")));
    EXPECT_EQ(gate->Running(), 2U);
    EXPECT_EQ(gate->Queued(), 3U);

    requests.Release("read1");
    requests.Release("read2");
    ASSERT_TRUE(requests.WaitStarted("change"));
    EXPECT_EQ(gate->Queued(), 2U);
    // Both reads start when the change ends: one on its thread, the other
    // handed to the pool.
    requests.Release("change");
    ASSERT_TRUE(requests.WaitStarted("read3"));
    ASSERT_TRUE(requests.WaitStarted("read4"));
    EXPECT_EQ(requests.ThreadOf("read3"), requests.ThreadOf("change"));
    EXPECT_NE(requests.ThreadOf("read4"), requests.ThreadOf("change"));
    EXPECT_EQ(pool.Posted(), 1U);
    requests.Release("read3");
    requests.Release("read4");
    Finish();
    auto const started = requests.Started();
    ASSERT_EQ(started.size(), 5U);
    EXPECT_EQ(started[2], "change");
    EXPECT_EQ(gate->Running(), 0U);
}

// A request that meets nothing running may still not pass one that arrived
// before it and meets it: requests keep their order per key, also where a
// request names several keys.
TEST_F(RequestGateTest, ARequestDoesNotPassAnEarlierOneOfTheSameKey)
{
    auto const gate = MakeGate(3);
    Arrive(gate, {kDeviceA}, "a");
    ASSERT_TRUE(requests.WaitStarted("a"));
    // Waits for "a"; holds back "b2" though nothing running holds b.
    EXPECT_TRUE(gate->Run({kDeviceA, kDeviceB}, requests.Make("ab")));
    EXPECT_TRUE(gate->Run({kDeviceB}, requests.Make("b2")));
    EXPECT_EQ(gate->Queued(), 2U);
    requests.Release("a");
    ASSERT_TRUE(requests.WaitStarted("ab"));
    requests.Release("ab");
    ASSERT_TRUE(requests.WaitStarted("b2"));
    requests.Release("b2");
    Finish();
    EXPECT_EQ(requests.Started(), (std::vector<std::string>{"a", "ab", "b2"}));
}

// Past the bound a request is refused and nothing of it runs or stays; the
// queue takes requests again once it has room.
TEST_F(RequestGateTest, AFullQueueRefusesAndKeepsNothing)
{
    auto const gate = MakeGate(1, 2, 1);
    Arrive(gate, {kDeviceA}, "a1");
    ASSERT_TRUE(requests.WaitStarted("a1"));
    EXPECT_TRUE(gate->Run({kDeviceA}, requests.Make("a2")));
    EXPECT_TRUE(gate->Run({kDeviceB}, requests.Make("b")));
    auto const refusedState = std::make_shared<int>(0);
    std::weak_ptr<int> const watched = refusedState;
    bool ran = false;
    EXPECT_FALSE(gate->Run({kDeviceB}, [&ran, state = refusedState] { ran = true; }));
    EXPECT_FALSE(gate->Run({kDeviceC}, [&ran] { ran = true; }));
    EXPECT_EQ(gate->Queued(), 2U);

    requests.Release("a1");
    ASSERT_TRUE(requests.WaitStarted("a2"));
    EXPECT_TRUE(gate->Run({kDeviceC}, requests.Make("c")));
    requests.Release("a2");
    requests.Release("b");
    requests.Release("c");
    Finish();
    EXPECT_FALSE(ran);
    EXPECT_EQ(requests.Started(), (std::vector<std::string>{"a1", "a2", "b", "c"}));
    EXPECT_EQ(gate->Running(), 0U);
    EXPECT_EQ(gate->Queued(), 0U);
    // Only the test's own reference is left of the refused one.
    EXPECT_EQ(watched.use_count(), 1);
}

// What a request holds goes when it has run, whether it failed or its
// client has gone meanwhile: a queued request for a client that left still
// runs in its turn, and nothing of it stays behind.
TEST_F(RequestGateTest, ARequestHoldsNothingOnceItHasRunAndAFailureEndsOnlyItself)
{
    auto const gate = MakeGate(1);
    Arrive(gate, {kDeviceA}, "a");
    ASSERT_TRUE(requests.WaitStarted("a"));
    auto client = std::make_shared<bool>(true);
    std::weak_ptr<bool> const watched = client;
    bool ranForGoneClient = false;
    EXPECT_TRUE(gate->Run({kDeviceA}, [&ranForGoneClient, client] {
        ranForGoneClient = true;
        throw std::runtime_error("the answer had nowhere to go");
    }));
    client.reset();
    EXPECT_FALSE(watched.expired());
    bool ranAfter = false;
    EXPECT_TRUE(gate->Run({kDeviceA}, [&ranAfter] { ranAfter = true; }));

    requests.Release("a");
    Finish();
    EXPECT_TRUE(ranForGoneClient);
    EXPECT_TRUE(ranAfter);
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(gate->Running(), 0U);
    // No place at all still means one.
    auto const none = std::make_shared<RequestGate>(0, 0, 1, pool.Executor(), devices.Executor());
    EXPECT_TRUE(none->Run({kProjectChange}, [&ranAfter] { ranAfter = false; }));
    EXPECT_FALSE(ranAfter);
}
} // namespace
} // namespace Common::Detail
