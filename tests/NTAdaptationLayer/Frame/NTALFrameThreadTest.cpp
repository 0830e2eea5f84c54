// A frame between threads: dirty marks racing each other and the adapter's
// sink changes, and a soft reset completed by another thread, as an update
// worker reports the amplifier's read-back.

#include <NTAL/Frame/NTALFrame.h>

#include "FrameRig.h"

#include <OCAModel/IOcaBooleanActuator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Testing::FrameRig;

// Each round clears the flag, then four threads mark the frame dirty at nearly the same moment.
// The assertion allows exactly one recorded text per round, so concurrent marks of a clean frame
// must produce a single event, not one per thread.
TEST(NTALFrameThreadTest, RacingDirtyMarksSendOneEvent)
{
    FrameRig rig;
    auto const frame = rig.Create();
    constexpr int Rounds = 50;
    for (int round = 0; round < Rounds; ++round)
    {
        frame->SetProjectDirty(false);
        // The threads spin on this flag so that their SetProjectDirty calls bunch together after
        // all four exist, instead of running one by one as each thread starts.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
        {
            threads.emplace_back([&] {
                while (!go)
                {
                    std::this_thread::yield();
                }
                frame->SetProjectDirty(true);
            });
        }
        go = true;
        for (auto& thread : threads)
        {
            thread.join();
        }
    }
    EXPECT_EQ(rig.Texts().size(), static_cast<std::size_t>(Rounds));
}

// The adapter thread re-points the slot 200 times, alternating between `other` and the rig's sink,
// while this thread keeps turning the flag off and on. Each off-on pair must reach exactly one of
// the two handlers, so the two counts together equal `marks`, with no event lost or doubled during
// a swap.
TEST(NTALFrameThreadTest, StreamsAttachingRaceDirtyMarksSafely)
{
    FrameRig rig;
    auto const frame = rig.Create(false);
    auto const slot = std::make_shared<NTAL::EventSinkSlot>(rig.sink);
    // The frame is given the slot rather than the sink, so Attach on the slot retargets later
    // events without calling the frame again.
    frame->SetEventSink(slot);
    auto const other = std::make_shared<Fakes::RecordingHandler>();
    std::atomic<bool> stop{false};
    std::thread adapter([&] {
        for (int i = 0; i < 200; ++i)
        {
            slot->Attach(i % 2 == 0 ? std::weak_ptr<Common::IEventHandler>(other)
                                    : std::weak_ptr<Common::IEventHandler>(rig.sink));
        }
        stop = true;
    });
    int marks = 0;
    while (!stop)
    {
        frame->SetProjectDirty(false);
        frame->SetProjectDirty(true);
        ++marks;
    }
    adapter.join();
    EXPECT_EQ(rig.Texts().size() + Testing::EventTexts(*other).size(), static_cast<std::size_t>(marks));
}

// SoftReset sets the soft-reset actuator and waits, for at most the 10 s set here, until the flag
// reads false again. The worker plays the update thread: it polls the flag and clears it once the
// frame has set it.
TEST(NTALFrameThreadTest, AnUpdateWorkerCompletesTheSoftReset)
{
    NTAL::NTALFrame::SetSoftResetTimeout(std::chrono::seconds(10));
    FrameRig rig;
    auto const frame = rig.Create();
    auto& flag = rig.Object<Fakes::FakeBooleanActuator>("Dev.Reset.Soft");
    std::thread worker([&] {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end)
        {
            {
                // The rig's mutex guards the fake's setting, so the worker's reads and writes do
                // not overlap the frame's access to the same object.
                std::lock_guard const lock(rig.Mutex());
                if (flag.setting.value)
                {
                    flag.SetSetting(false);
                    return;
                }
            }
            // The worker sleeps outside the lock, so the frame can take the mutex between polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_NO_THROW(frame->SoftReset());
    worker.join();
    EXPECT_TRUE(frame->IsProjectDirty());
    // The timeout is a static shared by every test, so it is set back to 15 s to keep this test's
    // value from leaking into the tests that follow.
    NTAL::NTALFrame::SetSoftResetTimeout(std::chrono::seconds(15));
}
} // namespace
