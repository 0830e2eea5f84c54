/*
 * Tests the frame table by feeding it hand-built datagrams through OnReceiveData, with a
 * ManualClock for time and a RecordingServer, and no socket. The fixture subscribes to every table
 * event and turns each into one text line; MessageReceived goes to a separate list. Drain posts an
 * identification and a selection for a sentinel frame and waits until the sentinel's selection
 * line arrives, so every event posted earlier has been raised before a test compares lines. The
 * tests then check the lines, what GetFrame and GetFrameDestination report, ageing through
 * RemoveOldFrames, and reads that run beside refreshes. GetSafeModeFromFlags,
 * GetBroadcastDirtyFlags and FrameData are also exercised on their own.
 */
#include <Vell/FrameList.h>

#include "FrameTableIds.h"
#include "FrameWire.h"

#include <Vell/ManualClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The frame table fed with synthetic datagrams: no socket, a manual clock.

namespace
{
using namespace std::chrono_literals;
using namespace FrameWire;
using namespace FrameTableIds;

// Its selection broadcasts mark the end of what was posted before them.
constexpr std::uint64_t Sentinel = 0x00000000000000FFull;
// Selection value carried by the sentinel's selection; Drain's end mark includes it, so the wait
// only ends on this exact line.
constexpr std::int16_t SentinelValue = 0x5A5A;

// Long enough without a word for ageing to drop a frame.
constexpr auto MaxSilenceAndMore = Vell::FrameList::MaxSilence + std::chrono::seconds(2);

// Every event of the table as one line of text, in the order raised.
class FrameTableFixture : public ::testing::Test
{
protected:
    // networkType, server and clock are declared before table, so they are built first and can be
    // passed to its constructor.
    FrameTableFixture() : table(networkType, HostId, server, clock)
    {
        // Called on whatever thread raises the event; it appends under mutex_ and wakes Drain,
        // which waits on arrived_.
        auto add = [this](std::string text) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(text));
            arrived_.notify_all();
        };
        // Each subscription token is kept in tokens_ for the fixture's life.
        tokens_.push_back(table.FrameAdded.Subscribe([add](std::uint64_t id) { add("added " + Id(id)); }));
        tokens_.push_back(table.FrameRemoved.Subscribe([add](std::uint64_t id) { add("removed " + Id(id)); }));
        tokens_.push_back(table.FrameChanged.Subscribe([add](std::uint64_t id) { add("changed " + Id(id)); }));
        // Line format: one character per item in item order, then the flags in decimal, e.g.
        // "dirty <id> 001 0" when only item 2 is dirty and the flags are 0.
        tokens_.push_back(table.FrameDirty.Subscribe([add](std::uint64_t id, std::vector<bool> const& dirty, int flags) {
            std::string bits;
            for (bool bit : dirty)
            {
                bits += bit ? '1' : '0';
            }
            add("dirty " + Id(id) + " " + bits + " " + std::to_string(flags));
        }));
        tokens_.push_back(table.FrameSelectionChanged.Subscribe([add](std::uint64_t id, std::uint32_t value) {
            add("selected " + Id(id) + " " + std::to_string(value));
        }));
        // The record is kept so a test can look at its raw bytes after Drain.
        tokens_.push_back(table.ModuleTopLevel.Subscribe([this, add](std::uint64_t id, auto record) {
            topLevel_ = record;
            add("toplevel " + Id(id));
        }));
        tokens_.push_back(table.FrameInputMeterData.Subscribe(
            [add](std::uint64_t id, auto) { add("inputmeters " + Id(id)); }));
        tokens_.push_back(table.FrameJorvaStatusData.Subscribe(
            [add](std::uint64_t id, auto) { add("status " + Id(id)); }));
        tokens_.push_back(table.FrameClip.Subscribe([this, add](std::uint64_t id, auto record) {
            clip_ = record;
            add("clip " + Id(id));
        }));
        // Received messages go to received_, not events_, so Drain's lines never include them;
        // only the id, validity and buffer size are recorded.
        tokens_.push_back(table.MessageReceived.Subscribe(
            [this](std::uint64_t id, Vell::Command<MSG_CmdHdr> const& command) {
                std::lock_guard lock(mutex_);
                received_.push_back({id, command.valid, command.buffer.size()});
            }));
        // Checks that building the table posts no event, then discards the sentinel's received
        // messages left over from that Drain.
        EXPECT_EQ(Drain(), std::vector<std::string>{});
        TakeReceived();
    }

    // Bare lowercase hex with no prefix or padding, e.g. Sentinel 0xFF gives "ff".
    static std::string Id(std::uint64_t id)
    {
        std::ostringstream text;
        text << std::hex << id;
        return text.str();
    }

    // Port 6017 is fixed; the source address defaults to AddressA.
    void Receive(Bytes const& bytes, std::uint32_t address = AddressA)
    {
        table.OnReceiveData({bytes.data(), bytes.size(), address, 6017});
    }

    // The events posted so far, once the event thread has raised them all.
    std::vector<std::string> Drain()
    {
        // The sentinel may have aged out meanwhile; its own events are dropped.
        Receive(Identification(Sentinel, {}));
        // Events are raised in posting order, so once this selection's line is the last one,
        // everything posted before it has been raised.
        Receive(Selection(Sentinel, SentinelValue));
        std::string const mark = "selected " + Id(Sentinel) + " " + std::to_string(SentinelValue);
        std::unique_lock lock(mutex_);
        // Waits at most five seconds; on timeout the expectation fails and the lines gathered so
        // far are still returned.
        EXPECT_TRUE(arrived_.wait_for(lock, 5s, [&] {
            return !events_.empty() && events_.back() == mark;
        }));
        std::vector<std::string> events;
        for (auto const& event : events_)
        {
            // Drops the sentinel's added, removed and selected lines by matching a space followed
            // by its hex id.
            if (event.find(" " + Id(Sentinel)) == std::string::npos)
            {
                events.push_back(event);
            }
        }
        events_.clear();
        return events;
    }

    // What one MessageReceived event carried.
    struct Received
    {
        std::uint64_t id;
        bool valid;
        std::size_t size;
    };

    // Returns the non-sentinel messages and empties the list, so each call sees only what arrived
    // since the previous one.
    std::vector<Received> TakeReceived()
    {
        std::lock_guard lock(mutex_);
        // The sentinel's own selections are not the test's business.
        std::vector<Received> result;
        for (auto const& r : received_)
        {
            if (r.id != Sentinel)
            {
                result.push_back(r);
            }
        }
        received_.clear();
        return result;
    }

    // Guards events_ and received_, which event threads fill while the test thread reads them.
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> events_;
    std::vector<Received> received_;
    std::shared_ptr<MSG_BroadcastTopLevel> topLevel_;
    std::shared_ptr<MSG_BroadcastClip> clip_;

    Vell::AnyNetworkType networkType{Vell::NetworkType::DynamicPortMode};
    RecordingServer server;
    Vell::ManualClock clock;
    Vell::FrameList table;
    // Declared last, so it is destroyed first, before table and the members the handlers use.
    std::vector<std::shared_ptr<void>> tokens_;
};

using Events = std::vector<std::string>;

// The expected modes come from this table: 0x18 gives 3 like 0x8 alone, though 0x10 alone gives 4;
// 0x41 gives 6 like 0x40; 0x6 gives 2 like 0x2.
TEST(SafeMode, FromFrameFlags)
{
    struct Case
    {
        long flags;
        int safeMode;
    };
    Case const cases[] = {{0x0, 0},  {0x1, 0},  {0x4, 0},  {0x5, 0},   {0x80, 1}, {0x12, 2},
                          {0x2, 2},  {0x8, 3},  {0x18, 3}, {0x10, 4},  {0x20, 5}, {0x40, 6},
                          {0x41, 6}, {0x100000000L, 0}, {0x80000000L, 1}, {0x6, 2}};
    for (auto const& c : cases)
    {
        // Flags are streamed in hex so a failing case names its input.
        EXPECT_EQ(Vell::GetSafeModeFromFlags(c.flags), c.safeMode) << std::hex << c.flags;
    }
}

TEST_F(FrameTableFixture, AFirstIdentificationAddsTheFrameAndTheSameAgainPostsNothing)
{
    Ident ident;
    ident.productType = 0x21;
    ident.ident80 = -5;
    ident.ident84 = 7;
    // Sent with source class 0x4002; the frame is expected to report class 2.
    Receive(Identification(FrameA, ident, 0x4002));
    EXPECT_EQ(Drain(), Events{"added " + Id(FrameA)});

    auto const frame = table.GetFrame(FrameA);
    EXPECT_EQ(frame.id, FrameA);
    EXPECT_EQ(frame.frameClass, 2) << "the top bits of the class are cleared";
    EXPECT_EQ(frame.productType, 0x21u);
    EXPECT_EQ(frame.ipAddress, AddressA);
    EXPECT_EQ(frame.identValue80, -5);
    EXPECT_EQ(frame.identValue84, 7);
    EXPECT_EQ(frame.safeMode, 0u);
    EXPECT_EQ(frame.selected, 0u);
    // lastReception is the wall clock at receipt, as time_t.
    EXPECT_EQ(frame.lastReception, std::chrono::system_clock::to_time_t(clock.WallNow()));
    Vell::Destination destination;
    ASSERT_TRUE(table.GetFrameDestination(FrameA, destination));
    EXPECT_EQ(destination.frameId, FrameA);
    EXPECT_EQ(destination.ipAddress, AddressA);
    EXPECT_FALSE(destination.broadcast);
    // Identifications have id 0: they are unsolicited messages too.
    auto received = TakeReceived();
    // Exactly one message: the identification itself, since Drain's sentinel messages are filtered
    // out.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].id, FrameA);

    // An identical identification again posts no event at all.
    Receive(Identification(FrameA, ident, 0x4002));
    EXPECT_EQ(Drain(), Events{});
}

TEST_F(FrameTableFixture, DirtyItemsFollowChangeTimesOfOtherControllers)
{
    // Items of a type-5 broadcast: two from record 0, one from record 1 (item 2).
    constexpr std::uint64_t Other = 0x0000000900000009ull;
    // Three items in all, so dirty strings have three characters: record 0 gives items 0 and 1
    // changed by Other, and record 1 gives item 2 with the given time and changer.
    auto records = [](std::int32_t item2Time, std::uint64_t changer, std::uint16_t flags) {
        Ident r0{2, flags, Other, 10, 10};
        Ident r1{1, 0, changer, item2Time, 0};
        return std::vector<Ident>{r0, r1, Ident{}, Ident{}};
    };
    struct Step
    {
        char const* what;
        Bytes datagram;
        Events events;
    };
    // Traced: time 5 to 6 by Other marks item 2 ("001"); a change by HostId or a time going back
    // marks nothing; flags 0x8001 read as a signed 16-bit value give -32767; a single
    // identification with five items gives a five-character string.
    Step const steps[] = {
        {"first", MultiIdentification(FrameA, records(5, Other, 0)), {"added " + Id(FrameA)}},
        {"unchanged", MultiIdentification(FrameA, records(5, Other, 0)), {}},
        {"item 2 advanced by another controller", MultiIdentification(FrameA, records(6, Other, 0)),
         {"changed " + Id(FrameA), "dirty " + Id(FrameA) + " 001 0"}},
        {"item 2 advanced by the host", MultiIdentification(FrameA, records(7, HostId, 0)), {}},
        {"item 2 going back", MultiIdentification(FrameA, records(1, Other, 0)), {}},
        {"frame dirty flags", MultiIdentification(FrameA, records(1, Other, 0x8001)),
         {"changed " + Id(FrameA), "dirty " + Id(FrameA) + " 000 -32767"}},
        {"item count", Identification(FrameA, Ident{5, 0x8001, Other, 99, 99}),
         {"changed " + Id(FrameA), "dirty " + Id(FrameA) + " 00000 -32767"}},
    };
    for (auto const& step : steps)
    {
        SCOPED_TRACE(step.what);
        Receive(step.datagram);
        EXPECT_EQ(Drain(), step.events);
    }
}

TEST_F(FrameTableFixture, SafeModeSwitchesReAddTheFrameAndItsAddressing)
{
    // Added first in safe mode 0, before the steps switch modes.
    Receive(Identification(FrameA, Ident{}));
    EXPECT_EQ(Drain(), Events{"added " + Id(FrameA)});

    struct Step
    {
        std::uint32_t flags;
        std::uint16_t sourceClass;
        Events events;
        std::uint32_t safeMode;
        bool broadcast;
    };
    // A switch of safe mode is expected as a removal followed by an addition of the same frame.
    Events const readded{"removed " + Id(FrameA), "added " + Id(FrameA)};
    // Traced: 0x12 gives safe mode 2 with broadcast addressing; the same flags again post nothing;
    // 0x5 back to mode 0 re-adds without broadcast; 0x80 gives mode 1 with broadcast.
    Step const steps[] = {
        // A frame in a safe mode is taken from any class, the host's included.
        {0x12, 6, readded, 2, true},
        {0x12, 6, {}, 2, true},
        {0x5, 2, readded, 0, false},
        {0x80, 1, readded, 1, true},
        {0x0, 2, readded, 0, false},
    };
    for (auto const& step : steps)
    {
        SCOPED_TRACE(step.flags);
        Ident ident;
        ident.frameFlags = step.flags;
        // Every step arrives from AddressA + 1, and the destination is expected to follow that
        // address.
        Receive(Identification(FrameA, ident, step.sourceClass), AddressA + 1);
        EXPECT_EQ(Drain(), step.events);
        EXPECT_EQ(table.GetFrame(FrameA).safeMode, step.safeMode);
        Vell::Destination destination;
        ASSERT_TRUE(table.GetFrameDestination(FrameA, destination));
        EXPECT_EQ(destination.broadcast, step.broadcast);
        EXPECT_EQ(destination.ipAddress, AddressA + 1);
    }
    // Outside a safe mode the host's class is refused.
    Ident normal;
    normal.itemCount = 3;
    // At this point the frame is in safe mode 0, so class 6 is refused and the changed item count
    // raises nothing.
    Receive(Identification(FrameA, normal, 6));
    EXPECT_EQ(Drain(), Events{});
}

TEST_F(FrameTableFixture, MultiIdentificationsNeedFourWholeRecords)
{
    std::vector<Ident> const records{Ident{2, 0x1, 0x11, 100, 101}, Ident{1, 0x2, 0x22, 200, 201},
                                     Ident{0, 0x4, 0x33, 300, 301}, Ident{3, 0x8, 0x44, 400, 401}};
    struct Case
    {
        char const* what;
        Bytes datagram;
        bool taken;
    };
    // 435 bytes is too short for four records; 436 is accepted only with a nonzero record count,
    // and 0xFFFF is refused too.
    Case const cases[] = {
        {"435 bytes", MultiIdentification(FrameA, records, 435), false},
        {"record count 0", MultiIdentification(FrameA, records, 436, 0), false},
        {"record count -1", MultiIdentification(FrameA, records, 436, 0xFFFF), false},
        {"436 bytes", MultiIdentification(FrameA, records, 436), true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Receive(c.datagram);
        EXPECT_EQ(Drain(), c.taken ? Events{"added " + Id(FrameA)} : Events{});
        EXPECT_EQ(TakeReceived().size(), c.taken ? 1u : 0u);
    }

    auto const datagram = MultiIdentification(FrameA, records, 436);
    MSG_CmdHdr header;
    std::memcpy(&header, datagram.data(), sizeof header);
    std::vector<int> times;
    std::vector<std::uint64_t> changers;
    int flags = 0;
    // Returns a pointer 32 bytes into the datagram, where the first record starts, and fills one
    // time and one changer per item plus the OR of all record flags (0x1 | 0x2 | 0x4 | 0x8 = 0xF).
    auto const* first = Vell::FrameList::GetBroadcastDirtyFlags(&header, datagram.data(), datagram.size(),
                                                                 times, changers, flags);
    ASSERT_EQ(static_cast<void const*>(first), static_cast<void const*>(datagram.data() + 32));
    // Expected per-item values: 100 and 101 from record 0, 200 from record 1, record 2 adds none,
    // and record 3 gives 401, 400, 401.
    EXPECT_EQ(times, (std::vector<int>{100, 101, 200, 401, 400, 401}));
    EXPECT_EQ(changers, (std::vector<std::uint64_t>{0x11, 0x11, 0x22, 0x44, 0x44, 0x44}));
    EXPECT_EQ(flags, 0xF);

    // More records counted than four: their items are counted and stay 0.
    auto more = MultiIdentification(FrameA, {records[0], records[1], records[2], records[3], Ident{2, 0, 0x55, 7, 7}});
    std::memcpy(&header, more.data(), sizeof header);
    Vell::FrameList::GetBroadcastDirtyFlags(&header, more.data(), more.size(), times, changers, flags);
    EXPECT_EQ(times, (std::vector<int>{100, 101, 200, 401, 400, 401, 0, 0}));
}

TEST_F(FrameTableFixture, ShortRecordsAreNeverReadPastTheirEnd)
{
    // Each datagram sits in a larger buffer whose tail is 0xAA: nothing of
    // the tail may show.
    auto padded = [](Bytes bytes) {
        // Each copy is 4096 bytes but only the original length is passed, so bytes past that
        // length are 0xAA.
        Bytes buffer = bytes;
        buffer.resize(4096, static_cast<char>(0xAA));
        return std::make_pair(buffer, bytes.size());
    };
    auto receive = [&](Bytes const& bytes) {
        auto const [buffer, length] = padded(bytes);
        table.OnReceiveData({buffer.data(), length, AddressA, 6017});
    };

    Header h;
    h.source = FrameA;
    h.command = 4;
    // Command 4 is an identification; 99 bytes are too few, so no event and no received message
    // follow.
    receive(Message(h, 99));
    EXPECT_EQ(Drain(), Events{}) << "an identification of 99 bytes is dropped";
    EXPECT_TRUE(TakeReceived().empty());

    Receive(Identification(FrameA, Ident{}));
    EXPECT_EQ(Drain(), Events{"added " + Id(FrameA)});
    // Selections need 30 bytes: 29 are dropped, 30 are taken.
    receive(Selection(FrameA, -1, 29));
    EXPECT_EQ(Drain(), Events{}) << "a selection of 29 bytes is dropped";
    EXPECT_TRUE(TakeReceived().size() == 1u) << "only the identification";
    receive(Selection(FrameA, 3, 30));
    EXPECT_EQ(Drain(), Events{"selected " + Id(FrameA) + " 3"});

    // Command 116 gives a top-level record; 40 bytes are sent, and every record byte from 40 on
    // must be zero rather than the 0xAA tail.
    h.command = 116;
    auto meter = Message(h, 40);
    meter[39] = 0x11;
    receive(meter);
    EXPECT_EQ(Drain(), Events{"toplevel " + Id(FrameA)});
    ASSERT_TRUE(topLevel_);
    auto const* bytes = reinterpret_cast<unsigned char const*>(topLevel_.get());
    EXPECT_EQ(bytes[39], 0x11);
    for (std::size_t i = 40; i < sizeof(MSG_BroadcastTopLevel); ++i)
    {
        ASSERT_EQ(bytes[i], 0) << i;
    }
}

TEST_F(FrameTableFixture, SelectionsOfKnownFramesOnly)
{
    // A selection of an unknown frame is dropped, not kept for later.
    Receive(Selection(FrameB, 1));
    EXPECT_EQ(Drain(), Events{});
    Receive(Identification(FrameB, Ident{}));
    Receive(Selection(FrameB, -1));
    // The selection -1 is stored unsigned and printed as 4294967295.
    EXPECT_EQ(Drain(), (Events{"added " + Id(FrameB), "selected " + Id(FrameB) + " 4294967295"}));
    EXPECT_EQ(table.GetFrame(FrameB).selected, 0xFFFFFFFFu);
    // The next identification keeps the selection.
    Receive(Identification(FrameB, Ident{}));
    EXPECT_EQ(table.GetFrame(FrameB).selected, 0xFFFFFFFFu);
}

TEST_F(FrameTableFixture, UnknownFramesAndBroadcastAddressing)
{
    EXPECT_THROW(table.GetFrame(FrameB), Vell::UnknownFrameIdException);
    try
    {
        table.GetFrame(FrameB);
    }
    catch (Vell::UnknownFrameIdException const& error)
    {
        EXPECT_EQ(error.message, "Attempting to access a frame with an index that doesn't exist");
    }
    Vell::Destination destination;
    EXPECT_FALSE(table.GetFrameDestination(FrameB, destination));
    // On an unknown frame the first call returns false yet leaves a broadcast destination with
    // address 0; the second call returns true.
    EXPECT_FALSE(table.EnableBroadcastsForFrame(FrameB));
    EXPECT_TRUE(table.EnableBroadcastsForFrame(FrameB));
    ASSERT_TRUE(table.GetFrameDestination(FrameB, destination));
    EXPECT_EQ(destination.ipAddress, 0u);
    EXPECT_TRUE(destination.broadcast);
    // A later identification re-creates the destination for a new frame.
    Receive(Identification(FrameB, Ident{}));
    ASSERT_TRUE(table.GetFrameDestination(FrameB, destination));
    EXPECT_FALSE(destination.broadcast);
    EXPECT_EQ(destination.ipAddress, AddressA);
}

TEST_F(FrameTableFixture, AgeingDecidesByTheSteadyClock)
{
    Receive(Identification(FrameA, Ident{}));
    Receive(Identification(FrameB, Ident{}));
    EXPECT_EQ(Drain(), (Events{"added " + Id(FrameA), "added " + Id(FrameB)}));
    auto const heardAt = std::chrono::system_clock::to_time_t(clock.WallNow());

    // The wall clock jumps a day ahead: nothing is dropped.
    clock.SetWall(clock.WallNow() + 24h);
    // Ten seconds of the steady clock are not yet enough to age out A.
    clock.Advance(10s);
    // B keeps talking (any other message refreshes a known frame).
    Header h;
    h.source = FrameB;
    // Any command other than an identification refreshes a known frame; command 300 is used for
    // that.
    h.command = 300;
    Receive(Message(h, 32), AddressA + 7);
    table.RemoveOldFrames();
    EXPECT_EQ(Drain(), Events{});
    // The day-long wall jump leaves A's recorded time as it was.
    EXPECT_EQ(table.GetFrame(FrameA).lastReception, heardAt);
    Vell::Destination destination;
    ASSERT_TRUE(table.GetFrameDestination(FrameB, destination));
    EXPECT_EQ(destination.ipAddress, AddressA) << "a message under a frame's ID does not move the frame";

    // Eleven seconds of silence drop A, with its destination.
    clock.Advance(1s);
    table.RemoveOldFrames();
    EXPECT_EQ(Drain(), Events{"removed " + Id(FrameA)});
    EXPECT_THROW(table.GetFrame(FrameA), Vell::UnknownFrameIdException);
    EXPECT_FALSE(table.GetFrameDestination(FrameA, destination));

    // The wall clock jumps back two days: B is still dropped after its
    // eleven silent seconds.
    Receive(Message(h, 32), AddressA + 7);
    clock.SetWall(clock.WallNow() - 48h);
    clock.Advance(10s);
    table.RemoveOldFrames();
    EXPECT_EQ(Drain(), Events{});
    clock.Advance(1s);
    table.RemoveOldFrames();
    EXPECT_EQ(Drain(), Events{"removed " + Id(FrameB)});
    // Only the sentinel may be left, if it has not aged out itself.
    for (auto id : table.GetFrameIds())
    {
        EXPECT_EQ(id, Sentinel);
    }

    // A frame that comes back is new again.
    Receive(Identification(FrameA, Ident{}));
    EXPECT_EQ(Drain(), Events{"added " + Id(FrameA)});
}

TEST_F(FrameTableFixture, RefreshNeedsAValidMessage)
{
    Receive(Identification(FrameA, Ident{}));
    EXPECT_EQ(Drain(), Events{"added " + Id(FrameA)});
    TakeReceived();
    clock.Advance(10s);
    Header h;
    h.source = FrameA;
    h.command = 300;
    h.sourceClass = 0x4006; // the host's class once normalised
    // A frame heard at time zero would be dropped after eleven seconds unless this message counted
    // as a refresh.
    Receive(Message(h, 32), AddressA + 1);
    EXPECT_TRUE(TakeReceived().empty()) << "dropped";
    clock.Advance(1s);
    table.RemoveOldFrames();
    EXPECT_EQ(Drain(), Events{"removed " + Id(FrameA)}) << "the refused message did not refresh";
}

TEST_F(FrameTableFixture, MeterStatusAndClipBroadcastsBecomeEvents)
{
    struct Case
    {
        std::uint16_t command;
        std::size_t size;
        std::string event;
        bool meter;
    };
    // Byte size - 5 is set to 0x42, so it sits at offset 151 of the 156-byte top-level record and
    // at offset 31 of the 36-byte clip record.
    Case const cases[] = {{116, 156, "toplevel", true},
                          {150, 164, "inputmeters", true},
                          {165, 92, "status", true},
                          {120, 36, "clip", false}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.event);
        // The wall clock moves between cases, so each meter queue time check sees a distinct
        // value.
        clock.Advance(1500ms);
        Header h;
        // FrameB was never identified; these broadcasts are raised even so.
        h.source = FrameB; // unknown: taken all the same
        h.command = c.command;
        auto bytes = Message(h, c.size);
        bytes[c.size - 5] = 0x42;
        Receive(bytes);
        EXPECT_EQ(Drain(), Events{c.event + " " + Id(FrameB)});
        auto const received = TakeReceived();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_TRUE(received[0].valid);
        // The meter queue is empty once Drain returns, and its time stamp is the wall clock in
        // milliseconds.
        EXPECT_EQ(table.GetMeterMessageQueueSize(), 0u);
        if (c.meter)
        {
            auto const wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                clock.WallNow().time_since_epoch());
            EXPECT_EQ(table.GetMeterMessageQueueTime(), static_cast<std::uint64_t>(wallMs.count()));
        }
    }
    ASSERT_TRUE(topLevel_);
    EXPECT_EQ(reinterpret_cast<char const*>(topLevel_.get())[151], 0x42);
    ASSERT_TRUE(clip_);
    EXPECT_EQ(reinterpret_cast<char const*>(clip_.get())[31], 0x42);
}

TEST_F(FrameTableFixture, UnsolicitedMessagesAreWrappedAsReceived)
{
    Header h;
    h.source = FrameB;
    h.command = 300;
    // A length field of 44 on a 40-byte datagram makes the message invalid with an empty buffer.
    h.length = 44;
    Receive(Message(h, 40));
    h.length = 40;
    Receive(Message(h, 40));
    // A 27-byte datagram produces no received message at all.
    Receive(Bytes(27, 1));
    auto const received = TakeReceived();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, FrameB);
    EXPECT_FALSE(received[0].valid);
    EXPECT_EQ(received[0].size, 0u);
    EXPECT_TRUE(received[1].valid);
    EXPECT_EQ(received[1].size, 40u);
}

// Refreshes share the table with readers; identifications and ageing change
// it alone. A reader meanwhile sees each frame whole or not at all.
TEST_F(FrameTableFixture, ReadsWhileRefreshesIdentificationsAndAgeingRun)
{
    Ident ident;
    ident.productType = 0x21;
    Receive(Identification(FrameA, ident));
    Receive(Identification(FrameB, ident));
    EXPECT_EQ(Drain(), (Events{"added " + Id(FrameA), "added " + Id(FrameB)}));

    constexpr int Rounds = 300;
    std::atomic<bool> done{false};
    // Each refresh thread sends command 300 in a loop, so the table keeps being refreshed while it
    // is aged and rebuilt.
    auto refresh = [this, &done](std::uint64_t frame) {
        Header h;
        h.source = frame;
        h.command = 300;
        auto const bytes = Message(h, 32);
        while (!done.load())
        {
            Receive(bytes);
        }
    };
    std::atomic<int> seen{0};
    // Ids are read, then each frame is fetched; a removal in between throws, and that is caught
    // below.
    auto read = [this, &done, &seen] {
        while (!done.load())
        {
            for (auto id : table.GetFrameIds())
            {
                if (id != FrameA && id != FrameB)
                {
                    continue; // Drain's sentinel
                }
                try
                {
                    auto const frame = table.GetFrame(id);
                    EXPECT_EQ(frame.id, id);
                    EXPECT_EQ(frame.productType, 0x21u);
                    // A nonzero time together with the right id and product type shows the frame
                    // was read whole.
                    EXPECT_NE(frame.lastReception, 0);
                    ++seen;
                }
                catch (Vell::UnknownFrameIdException const&)
                {
                    // Aged out between the two calls.
                }
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(refresh, FrameA);
    threads.emplace_back(refresh, FrameB);
    threads.emplace_back(read);
    for (int round = 0; round < Rounds; ++round)
    {
        // Both age out, then come back.
        clock.Advance(MaxSilenceAndMore);
        table.RemoveOldFrames();
        Receive(Identification(FrameA, ident));
        Receive(Identification(FrameB, ident));
    }
    // Stops the refresh and read loops before the threads are joined.
    done = true;
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_GT(seen.load(), 0);

    // A refresh after all that still dates the frame.
    clock.Advance(2s);
    Header h;
    h.source = FrameA;
    h.command = 300;
    Receive(Message(h, 32));
    // After the race, a refresh still sets lastReception to the current wall time.
    EXPECT_EQ(table.GetFrame(FrameA).lastReception, std::chrono::system_clock::to_time_t(clock.WallNow()));
}

TEST(FrameData, ItemsAndDirtyFlags)
{
    Vell::FrameList::FrameData data;
    // A new FrameData already carries a nonzero reception time.
    EXPECT_NE(data.GetFrame().lastReception, 0);
    data.SetChangeTimes({4, 5, 6});
    std::vector<int> times;
    data.GetChangeTimes(times);
    EXPECT_EQ(times, (std::vector<int>{4, 5, 6}));
    data.SetDirtyFu(1, true);
    // Indices -1 and 3 fall outside the three items, so these calls change nothing, as the checks
    // below show.
    data.SetDirtyFu(-1, true);
    data.SetDirtyFu(3, true);
    EXPECT_FALSE(data.IsDirtyFu(0));
    EXPECT_TRUE(data.IsDirtyFu(1));
    EXPECT_FALSE(data.IsDirtyFu(-1));
    EXPECT_FALSE(data.IsDirtyFu(3));
    EXPECT_FALSE(data.IsFrameDirtyFlagsChanged(0));
    // Setting flags 3 after a start of 0 makes the change visible against 0.
    data.SetFrameDirtyFlags(3);
    EXPECT_TRUE(data.IsFrameDirtyFlagsChanged(0));
}
} // namespace
