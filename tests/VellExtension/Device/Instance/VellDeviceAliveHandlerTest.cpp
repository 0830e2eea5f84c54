/*
 * Tests the alive handler, which tracks failed item transfers by object number, moves the device
 * between Normal, Unstable, Dead and Revival, and logs each change under the device's frame
 * prefix. Each test builds a fake device and a manual clock and drives the handler through
 * `VellItemTransferFailed`, `VellItemTransferSuccessful` and `Update`. It then reads the state,
 * the failure list, the log and how often the device was asked to `Invalidate`. The revival cases
 * check the 15000 ms limit, measured from the last success or else from the first `Update` of a
 * dead device. The copy tests check that assignment carries state but keeps the target's own
 * device.
 */
#include <VellExtension/Instance/VellDeviceAliveHandler.h>

#include <VellExtension/Items/ISystemClock.h>

#include <Fakes/VellDeviceInstance.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using VellExtension::VellDeviceAliveHandler;
using State = VellDeviceAliveHandler::OperationState;

// Manual clock in milliseconds; tests move time by adding to `now`. It starts at 1,000,000 so that
// setting it back by 1 still gives a valid value.
class TestClock final : public VellExtension::ISystemClock
{
public:
    std::uint64_t Now() const override { return now; }
    std::uint64_t now = 1'000'000;
};

// The fake device finds its subscription manager (object 4) and nothing else.
constexpr std::uint32_t KnownObject = 4;
// The quoted role that a DEAD message gives for object 4; any object the fake does not know is
// named "<Unknown Object>".
constexpr char const* KnownRole = "'Dev.SubscriptionManager'";
constexpr char const* Prefix = "[0000000A:0000000B] ";

class VellDeviceAliveHandlerTest : public ::testing::Test
{
protected:
    // Frame ID 0x0000000A0000000B is what makes the "[0000000A:0000000B] " prefix on every logged
    // line.
    VellDeviceAliveHandlerTest() { device.SetFrameID(0x0000000A0000000B); }

    // Only the text of each captured line, so that a test can compare the exact sequence of
    // messages.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (auto const& line : log.Lines())
        {
            texts.push_back(line.text);
        }
        return texts;
    }

    Testing::LogCapture log;
    TestClock clock;
    Fakes::FakeVellDeviceInstance device{20, "unique"};
    // Declared after `device` and `clock` so that both are built before the handler is constructed
    // from them.
    VellDeviceAliveHandler handler{device, clock};
};

// A single failure makes the device Unstable, logs it once, and asks the device for another update
// through one `Invalidate`.
TEST_F(VellDeviceAliveHandlerTest, OneFailureMakesUnstableAndAsksForAnotherUpdate)
{
    handler.VellItemTransferFailed(KnownObject);

    EXPECT_EQ(handler.GetOperationState(), State::Unstable);
    EXPECT_FALSE(handler.IsDeviceDead());
    EXPECT_EQ(Texts(), std::vector<std::string>{std::string(Prefix) + "Communication UNSTABLE."});
    EXPECT_EQ(device.Count("Invalidate"), 1u);
}

// The count is per object: its third failure is fatal. UNSTABLE is logged only on the first
// failure, not again on the second.
TEST_F(VellDeviceAliveHandlerTest, ThirdFailureOfOneItemMakesDeadWithoutAnotherUpdate)
{
    for (int i = 0; i < 3; ++i)
    {
        handler.VellItemTransferFailed(KnownObject);
    }

    EXPECT_EQ(handler.GetOperationState(), State::Dead);
    EXPECT_TRUE(handler.IsDeviceDead());
    EXPECT_FALSE(handler.IsCommunicationRevival());
    EXPECT_EQ(log.Count(std::string(Prefix) + "Communication DEAD due to the following item: " + KnownRole), 1);
    EXPECT_EQ(log.Count(std::string(Prefix) + "Communication UNSTABLE."), 1);
    // The first two failures ask for a retry, the fatal one does not.
    EXPECT_EQ(device.Count("Invalidate"), 2u);
}

// Six different items failing once each make the device dead on the sixth; five keep it Unstable.
// The plural message lists the roles in failure order.
TEST_F(VellDeviceAliveHandlerTest, SixFailingItemsMakeDeadWithThePluralAndUnknownObjects)
{
    for (std::uint32_t objectNumber : {KnownObject, 4096u, 4097u, 4098u, 4099u})
    {
        handler.VellItemTransferFailed(objectNumber);
        EXPECT_EQ(handler.GetOperationState(), State::Unstable);
    }
    handler.VellItemTransferFailed(4100);

    EXPECT_EQ(handler.GetOperationState(), State::Dead);
    std::string const unknown = "<Unknown Object>";
    EXPECT_EQ(log.Count(std::string(Prefix) + "Communication DEAD due to the following items: " + KnownRole + ", " +
                        unknown + ", " + unknown + ", " + unknown + ", " + unknown + ", " + unknown),
              1);
}

// A success removes only its own item; the state returns to Normal, with one "resumed" line, only
// when the list becomes empty.
TEST_F(VellDeviceAliveHandlerTest, SuccessEmptyingTheListResumes)
{
    handler.VellItemTransferFailed(4096);
    handler.VellItemTransferFailed(4097);
    handler.VellItemTransferSuccessful(4096);
    EXPECT_EQ(handler.GetOperationState(), State::Unstable);

    handler.VellItemTransferSuccessful(4097);

    EXPECT_EQ(handler.GetOperationState(), State::Normal);
    EXPECT_TRUE(handler.GetFailures().empty());
    EXPECT_EQ(log.Count(std::string(Prefix) + "Communication resumed."), 1);
}

// With an empty list, a success resumes even for an object that never failed.
TEST_F(VellDeviceAliveHandlerTest, SuccessOfAnItemThatNeverFailedStillResumesAnEmptyList)
{
    handler.SetOperationState(State::Unstable);

    handler.VellItemTransferSuccessful(4096);

    EXPECT_EQ(handler.GetOperationState(), State::Normal);
}

// Once Dead, a success still empties the list but leaves the state Dead; only a revival leaves
// Dead.
TEST_F(VellDeviceAliveHandlerTest, DeadStaysDeadOnSuccess)
{
    for (int i = 0; i < 3; ++i)
    {
        handler.VellItemTransferFailed(4096);
    }
    handler.VellItemTransferSuccessful(4096);

    EXPECT_EQ(handler.GetOperationState(), State::Dead);
    EXPECT_TRUE(handler.GetFailures().empty());
}

struct RevivalCase
{
    char const* name;
    std::int64_t sinceSuccessMs; // clock move after the last success (negative: set back)
    bool revives;
};

class VellDeviceAliveHandlerRevivalTest : public VellDeviceAliveHandlerTest,
                                          public ::testing::WithParamInterface<RevivalCase>
{
};

// The success at 1,000,000 starts the count. A move of +15000 (1,015,000) does not revive and
// +15001 does. A clock set back to 999,999, which is before the last success, also revives.
TEST_P(VellDeviceAliveHandlerRevivalTest, RevivesOnlyMoreThan15000MsAfterTheLastSuccess)
{
    handler.VellItemTransferSuccessful(4096);
    for (int i = 0; i < 3; ++i)
    {
        handler.VellItemTransferFailed(4096);
    }
    clock.now += GetParam().sinceSuccessMs;

    EXPECT_EQ(handler.Update(), GetParam().revives);
    EXPECT_EQ(handler.GetOperationState(), GetParam().revives ? State::Revival : State::Dead);
    EXPECT_EQ(log.Count(std::string(Prefix) + "Attempting communication revival."), GetParam().revives ? 1 : 0);
}

// The case names become the test names.
INSTANTIATE_TEST_SUITE_P(Times, VellDeviceAliveHandlerRevivalTest,
                         ::testing::Values(RevivalCase{"At15000", 15000, false},
                                           RevivalCase{"At15001", 15001, true},
                                           RevivalCase{"ClockSetBack", -1, true}),
                         [](auto const& info) { return std::string(info.param.name); });

// `Update` revives only a dead device; a long wait while Unstable changes nothing.
TEST_F(VellDeviceAliveHandlerTest, UpdateOfALiveDeviceNeverRevives)
{
    handler.VellItemTransferFailed(4096);
    clock.now += 100'000;

    EXPECT_FALSE(handler.Update());
    EXPECT_EQ(handler.GetOperationState(), State::Unstable);
}

// With no success on record, the first `Update` of the dead device (at 1,100,000) starts the
// period. It then revives only at 1,115,001.
TEST_F(VellDeviceAliveHandlerTest, WithoutEarlierSuccessTheCountStartsAtTheFirstUpdate)
{
    for (int i = 0; i < 3; ++i)
    {
        handler.VellItemTransferFailed(4096);
    }
    clock.now += 100'000;
    EXPECT_FALSE(handler.Update());

    clock.now += 15000;
    EXPECT_FALSE(handler.Update());
    clock.now += 1;
    EXPECT_TRUE(handler.Update());
}

// The fresh instance's handler after a revival: a success that empties the
// copied list resumes, a third failure of a copied item is fatal again.
TEST_F(VellDeviceAliveHandlerTest, CopyCarriesRevivalIntoAFreshHandler)
{
    // This success sets the last-success time; 20000 ms later is more than 15000, so `Update`
    // revives.
    handler.VellItemTransferSuccessful(4097);
    for (int i = 0; i < 3; ++i)
    {
        handler.VellItemTransferFailed(4096);
    }
    clock.now += 20000;
    ASSERT_TRUE(handler.Update());

    Fakes::FakeVellDeviceInstance freshDevice{20, "fresh"};
    TestClock freshClock;
    VellDeviceAliveHandler resumed{freshDevice, freshClock};
    // Assignment copies the revival flag, the dead state and the failure list, so one success on
    // 4096 empties the list and resumes.
    resumed = handler;
    EXPECT_TRUE(resumed.IsCommunicationRevival());
    EXPECT_TRUE(resumed.IsDeviceDead());
    resumed.VellItemTransferSuccessful(4096);
    EXPECT_EQ(resumed.GetOperationState(), State::Normal);

    VellDeviceAliveHandler failing{freshDevice, freshClock};
    failing = handler;
    // 4096 already has three failures in the copied list, so this failure makes the device dead
    // again at once. It is logged with the fresh device's frame ID, which has not been set.
    failing.VellItemTransferFailed(4096);
    EXPECT_EQ(failing.GetOperationState(), State::Dead);
    // The fresh handler logs for its own device.
    EXPECT_EQ(log.Count("[00000000:00000000] Communication DEAD due to the following item: <Unknown Object>"), 1);
}

TEST_F(VellDeviceAliveHandlerTest, CopyKeepsTheSharedLastSuccessTime)
{
    handler.VellItemTransferSuccessful(4096);
    for (int i = 0; i < 3; ++i)
    {
        handler.VellItemTransferFailed(4096);
    }
    Fakes::FakeVellDeviceInstance freshDevice{20, "fresh"};
    VellDeviceAliveHandler copy{freshDevice, clock};
    // The copy takes the original's last-success time, so 15001 ms on the shared clock revives it.
    copy = handler;
    clock.now += 15001;

    EXPECT_TRUE(copy.Update());
}

TEST_F(VellDeviceAliveHandlerTest, CopyFromItselfChangesNothing)
{
    handler.VellItemTransferFailed(4096);
    handler.VellItemTransferFailed(4096);
    auto& self = handler;

    // Self-assignment keeps the single entry for 4096 with its count of 2.
    handler = self;

    EXPECT_EQ(handler.GetOperationState(), State::Unstable);
    ASSERT_EQ(handler.GetFailures().size(), 1u);
    EXPECT_EQ(handler.GetFailures()[0].count, 2u);
}

TEST_F(VellDeviceAliveHandlerTest, ResetForgetsFailuresAndTheLastSuccess)
{
    handler.VellItemTransferSuccessful(4096);
    handler.VellItemTransferFailed(4096);
    handler.VellItemTransferFailed(4096);
    // Reset returns to Normal and empties the list.
    handler.Reset();
    EXPECT_EQ(handler.GetOperationState(), State::Normal);
    EXPECT_TRUE(handler.GetFailures().empty());

    // Two more failures do not reach the count of three.
    handler.VellItemTransferFailed(4096);
    handler.VellItemTransferFailed(4096);
    EXPECT_EQ(handler.GetOperationState(), State::Unstable);
    handler.VellItemTransferFailed(4096);
    // The dead period counts from the first update: the old success is gone.
    clock.now += 100'000;
    EXPECT_FALSE(handler.Update());
}
} // namespace
