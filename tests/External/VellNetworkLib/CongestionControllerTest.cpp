/*
 * Tests Vell::CongestionController, which queues jobs per frame and releases them by the bytes
 * still unacknowledged for that frame. A table of cases drives one fresh controller each through
 * queue, queue-ahead, acknowledge, lost and stop steps, and after every step compares the labels
 * of all released jobs with the expected list. Released records the jobs as they run and pauses
 * briefly to catch unexpected extra releases. Two further tests check that a new frame collects
 * idle queues and that jobs of different frames run at once on the pool.
 */
#include <Vell/CongestionController.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Records which jobs the controller released, in the order they ran.
class Released
{
public:
    std::function<void()> Job(std::string label)
    {
        // Jobs may run on pool threads, so the label list is guarded by the mutex and each run
        // wakes After.
        return [this, label = std::move(label)] {
            std::lock_guard lock(mutex_);
            labels_.push_back(label);
            changed_.notify_all();
        };
    }

    // The labels once `count` jobs ran (or what ran within a second), after
    // a short pause in which an unexpected extra job would show.
    std::vector<std::string> After(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // The first wait gives slow releases up to a second; the 20 ms second wait ends early only
        // if more than count jobs ran, so an extra release shows in the result.
        changed_.wait_for(lock, 1s, [&] { return labels_.size() >= count; });
        changed_.wait_for(lock, 20ms, [&] { return labels_.size() > count; });
        return labels_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> labels_;
};

// One action on the controller and the complete list of labels expected to be released once it is
// done.
struct Step
{
    enum Kind
    {
        Queue,
        QueueAhead,
        Ack,
        Lost,
        Stop,
    } kind;
    std::uint64_t frame;
    std::uint64_t bytes;
    std::string label;                 // of a queued job
    // Cumulative, so a step that releases nothing repeats the previous step's list.
    std::vector<std::string> released; // every job released so far
};

struct Case
{
    char const* name;
    std::vector<Step> steps;
};

// Two distinct frame IDs shared by the cases.
constexpr std::uint64_t A = 0x100000002ull;
constexpr std::uint64_t B = 0x100000003ull;

// In "one frame is stop-and-wait", each 40-byte job waits until the one before it is acknowledged
// or reported lost, so a2 goes on the first Ack and a3 on the Lost. In the zero-byte case, z1 goes
// at once behind a1, but z2 waits behind a2 until a1 is acknowledged and a2 in turn is
// acknowledged. A 600-byte job holds back even a zero-byte job. Ahead jobs go in the order they
// were queued ahead (x1, x2, x3) before a2 and a3.
std::vector<Case> const Cases = {
    {"one frame is stop-and-wait",
     {{Step::Queue, A, 40, "a1", {"a1"}},
      {Step::Queue, A, 40, "a2", {"a1"}},
      {Step::Queue, A, 40, "a3", {"a1"}},
      {Step::Ack, A, 40, "", {"a1", "a2"}},
      {Step::Lost, A, 40, "", {"a1", "a2", "a3"}},
      {Step::Ack, A, 40, "", {"a1", "a2", "a3"}}}},
    {"frames are released independently",
     {{Step::Queue, A, 40, "a1", {"a1"}},
      {Step::Queue, B, 40, "b1", {"a1", "b1"}},
      {Step::Queue, B, 40, "b2", {"a1", "b1"}},
      {Step::Ack, A, 40, "", {"a1", "b1"}},
      {Step::Ack, B, 40, "", {"a1", "b1", "b2"}}}},
    {"a larger acknowledge leaves nothing outstanding",
     {{Step::Queue, A, 40, "a1", {"a1"}},
      {Step::Queue, A, 40, "a2", {"a1"}},
      {Step::Ack, A, 100, "", {"a1", "a2"}}}},
    {"a zero-byte front goes within the window, behind a request it waits",
     {{Step::Queue, A, 40, "a1", {"a1"}},
      {Step::Queue, A, 0, "z1", {"a1", "z1"}},
      {Step::Queue, A, 40, "a2", {"a1", "z1"}},
      {Step::Queue, A, 0, "z2", {"a1", "z1"}},
      {Step::Ack, A, 40, "", {"a1", "z1", "a2"}},
      {Step::Ack, A, 40, "", {"a1", "z1", "a2", "z2"}}}},
    {"a zero-byte front waits once the window is full",
     {{Step::Queue, A, 600, "big", {"big"}},
      {Step::Queue, A, 0, "z1", {"big"}},
      {Step::Ack, A, 600, "", {"big", "z1"}}}},
    {"a job queued ahead passes the waiting ones, behind earlier ones queued ahead",
     {{Step::Queue, A, 40, "a1", {"a1"}},
      {Step::Queue, A, 40, "a2", {"a1"}},
      {Step::Queue, A, 40, "a3", {"a1"}},
      {Step::QueueAhead, A, 40, "x1", {"a1"}},
      {Step::QueueAhead, A, 40, "x2", {"a1"}},
      {Step::Lost, A, 40, "", {"a1", "x1"}},
      {Step::QueueAhead, A, 40, "x3", {"a1", "x1"}},
      {Step::Lost, A, 40, "", {"a1", "x1", "x2"}},
      {Step::Ack, A, 40, "", {"a1", "x1", "x2", "x3"}},
      {Step::Ack, A, 40, "", {"a1", "x1", "x2", "x3", "a2"}},
      {Step::QueueAhead, B, 40, "b1", {"a1", "x1", "x2", "x3", "a2", "b1"}}}},
    {"an acknowledge for a frame without a queue is ignored",
     {{Step::Ack, B, 40, "", {}}, {Step::Queue, A, 40, "a1", {"a1"}}}},
    {"after Stop nothing is queued and waiting jobs never run",
     {{Step::Queue, A, 40, "a1", {"a1"}},
      {Step::Queue, A, 40, "a2", {"a1"}},
      {Step::Stop, 0, 0, "", {"a1"}},
      {Step::Ack, A, 40, "", {"a1"}},
      {Step::Queue, A, 40, "a3", {"a1"}}}},
};

TEST(CongestionController, Rules)
{
    for (auto const& c : Cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts with a new controller, so no state carries over between cases.
        Vell::CongestionController controller;
        Released released;
        bool stopped = false;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            auto const& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.kind)
            {
            case Step::Queue:
                // WaitThenCall returns true until Stop and false afterwards, which is what
                // !stopped expects.
                EXPECT_EQ(controller.WaitThenCall(step.frame, step.bytes, released.Job(step.label)), !stopped);
                break;
            case Step::QueueAhead:
                EXPECT_EQ(controller.WaitThenCall(step.frame, step.bytes, released.Job(step.label),
                                                  Vell::CongestionController::Precedence::Ahead),
                          !stopped);
                break;
            case Step::Ack:
                controller.OnReceivedAck(step.frame, step.bytes);
                break;
            case Step::Lost:
                controller.OnLostAck(step.frame, step.bytes);
                break;
            case Step::Stop:
                controller.Stop();
                stopped = true;
                break;
            }
            // After waits for the expected count, then briefly for one more, so releasing too few
            // or too many both fail here.
            EXPECT_EQ(released.After(step.released.size()), step.released);
        }
    }
}

TEST(CongestionController, ANewFrameCollectsIdleQueuesOnly)
{
    Vell::CongestionController controller;
    Released released;
    constexpr std::uint64_t C = 0x100000004ull;
    ASSERT_TRUE(controller.WaitThenCall(A, 40, released.Job("a1")));
    ASSERT_TRUE(controller.WaitThenCall(A, 40, released.Job("a2")));
    ASSERT_TRUE(controller.WaitThenCall(B, 40, released.Job("b1")));
    // Waiting for a1 and b1 ensures b1 was released before B is acknowledged; after the Ack, B has
    // no bytes outstanding and no job waiting.
    released.After(2);
    controller.OnReceivedAck(B, 40); // B is idle now
    EXPECT_TRUE(controller.HasQueue(B));
    // Queueing for a new frame C removes B's idle queue, but keeps A's, which still has 40 bytes
    // unacknowledged and a2 waiting.
    ASSERT_TRUE(controller.WaitThenCall(C, 40, released.Job("c1")));
    EXPECT_FALSE(controller.HasQueue(B));
    EXPECT_TRUE(controller.HasQueue(A));
    EXPECT_EQ(controller.GetUnacknowledgedBytes(A), 40u);
    EXPECT_EQ(controller.GetWaitingCount(A), 1u);
    EXPECT_EQ(released.After(3).back(), "c1");
    controller.OnReceivedAck(A, 40);
    EXPECT_EQ(released.After(4).back(), "a2");
}

// Released jobs run on the pool, several frames at once.
TEST(CongestionController, FramesRunInParallel)
{
    Vell::CongestionController controller;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int peak = 0;
    int ended = 0;
    for (std::uint64_t frame = 1; frame <= 5; ++frame)
    {
        // Each frame gets one 40-byte job, so all five are released at once without an
        // acknowledge.
        controller.WaitThenCall(frame, 40, [&] {
            std::unique_lock lock(mutex);
            peak = std::max(peak, ++running);
            changed.notify_all();
            // wait_for releases the mutex while waiting, so the other jobs can enter; peak reaches
            // 5 only if all five run at the same time.
            changed.wait_for(lock, 2s, [&] { return peak == 5; });
            --running;
            ++ended;
            changed.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 2s, [&] { return peak == 5; }));
    // The jobs use this frame's variables until they end (each waits 2 s at
    // most).
    changed.wait(lock, [&] { return ended == 5; });
}
} // namespace
