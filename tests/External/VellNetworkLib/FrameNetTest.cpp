/*
 * Runs the frame table and the heartbeat against a separate fake amplifier process over loopback
 * sockets. Each test starts the fake and waits for its READY line before binding a
 * Network::Server, so the fake is listening before anything is sent. The heartbeat test reads one
 * JSON record for each datagram the fake received and checks the 100-byte header field by field
 * with FrameWire::Get. The frame-table test subscribes to the table's events and waits on a
 * condition variable that those callbacks signal.
 */
#include <Vell/FrameList.h>

#include <Network/Server.h>
#include <Vell/Heart.h>

#include <Testing/FakeAmpProcess.h>
#include "FrameWire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// The frame table and the heartbeat on a real socket against the fake
// amplifier. Loopback only, in the test command's private network namespace.

namespace
{
using namespace std::chrono_literals;

constexpr std::uint64_t HostId = 0x0000123400005678ull;
constexpr std::uint64_t FrameId = 0x0000000100000002ull;

using FrameWire::Get;

// Turns a hex string into bytes two digits at a time, so "0aff" becomes {0x0a, 0xff}. A trailing
// odd digit is dropped because the loop needs i + 1 to be inside the string. A pair that is not
// hex makes std::stoul throw.
FrameWire::Bytes FromHex(std::string const& hex)
{
    FrameWire::Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(HeartWithFakeAmp, BeatsOnceASecondWithConsecutiveIds)
{
    Testing::FakeAmpProcess fake("--count 5 --timeout 20");
    ASSERT_EQ(fake.ReadLine(), "READY");
    // Port 0 lets the socket layer choose the local port, so the expected sender below is built
    // from GetBindingPort rather than from a constant.
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    Vell::MessageIdGenerator generator;
    // The 6 and 12 passed here are the values the checks below expect at offsets 16 and 22 of
    // every heartbeat.
    auto heart = std::make_unique<Vell::Heart>(*server, HostId, 6, generator, 12);

    std::vector<double> times;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 5; ++i)
    {
        auto const line = fake.ReadLine();
        ASSERT_FALSE(line.empty()) << "heartbeat " << i;
        auto const record = nlohmann::json::parse(line);
        SCOPED_TRACE(line);
        EXPECT_EQ(record.at("where"), "broadcast");
        EXPECT_EQ(record.at("sender"), "127.0.0.1:" + std::to_string(server->GetBindingPort()));
        EXPECT_TRUE(record.at("checksum_ok").get<bool>());
        auto const bytes = FromHex(record.at("hex").get<std::string>());
        ASSERT_EQ(bytes.size(), 100u);
        // The 64-bit source id is stored high half first, each half little-endian, so the two
        // 4-byte reads are joined with a shift of 32.
        EXPECT_EQ((Get(bytes, 0, 4) << 32) | Get(bytes, 4, 4), HostId);
        EXPECT_EQ(Get(bytes, 8, 4), 0xFFFFFFFEu);
        EXPECT_EQ(Get(bytes, 12, 4), 0xFFFFFFFDu);
        EXPECT_EQ(Get(bytes, 16, 2), 6u);
        EXPECT_EQ(Get(bytes, 18, 2), 0u);
        EXPECT_EQ(Get(bytes, 20, 2), 100u);
        EXPECT_EQ(Get(bytes, 22, 2), 12u);
        times.push_back(record.at("time").get<double>());
        ids.push_back(Get(bytes, 24, 4));
    }
    // Destroying the heart must stop it within 100 ms, so it may not sit out the rest of its
    // one-second wait.
    auto const stopStart = std::chrono::steady_clock::now();
    heart.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 100ms);
    EXPECT_EQ(fake.Close(), 0);

    // The fake times each arrival. Consecutive beats must be 1 s apart within 60 ms and carry
    // message ids that rise by one modulo 2^32.
    for (std::size_t i = 1; i < times.size(); ++i)
    {
        EXPECT_NEAR(times[i] - times[i - 1], 1.0, 0.06) << i;
        EXPECT_EQ(ids[i], (ids[i - 1] + 1) & 0xFFFFFFFFu) << i;
    }
}

// A frame that announces itself for a while and then falls silent is added,
// and removed eleven to twelve seconds after its last identification.
TEST(FrameTableWithFakeAmp, ASilentFrameIsRemoved)
{
    Testing::FakeAmpProcess fake("--frame 0x100000002@127.0.0.2 --announce 0.5:1.2 --timeout 30");
    ASSERT_EQ(fake.ReadLine(), "READY");
    Vell::AnyNetworkType networkType(Vell::NetworkType::DynamicPortMode);
    auto server = std::make_shared<Network::Server>("127.0.0.1", 0, 6017);
    auto table = std::make_unique<Vell::FrameList>(networkType, HostId, *server);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::chrono::steady_clock::time_point lastHeard;
    // Runs on the table's event threads. It pushes under the mutex and wakes the waiting test
    // thread.
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(what));
        changed.notify_all();
    };
    auto added = table->FrameAdded.Subscribe([&](std::uint64_t id) { record("added " + std::to_string(id)); });
    auto removed = table->FrameRemoved.Subscribe([&](std::uint64_t id) { record("removed " + std::to_string(id)); });
    // Stamps every message from the announced frame, so the removal delay is measured from the
    // last message heard rather than from the add.
    auto heard = table->MessageReceived.Subscribe([&](std::uint64_t id, Vell::Command<MSG_CmdHdr> const&) {
        if (id == FrameId)
        {
            std::lock_guard lock(mutex);
            lastHeard = std::chrono::steady_clock::now();
        }
    });
    // The server passes received datagrams to the table only once the table is registered as a
    // handler.
    server->AddHandler(table.get());
    Vell::MessageIdGenerator generator;
    auto heart = std::make_unique<Vell::Heart>(*server, HostId, 6, generator, 12);

    std::unique_lock lock(mutex);
    // wait_for returns holding the lock, so events and lastHeard are read below without racing the
    // callbacks.
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !events.empty(); }));
    EXPECT_EQ(events[0], "added " + std::to_string(FrameId));
    EXPECT_EQ(table->GetFrame(FrameId).ipAddress, 0x7F000002u);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return events.size() >= 2; }));
    auto const gone = std::chrono::steady_clock::now();
    EXPECT_EQ(events[1], "removed " + std::to_string(FrameId));
    // These bounds leave a second of slack on each side of the eleven to twelve seconds, for
    // scheduling delays.
    EXPECT_GE(gone - lastHeard, 10s);
    EXPECT_LE(gone - lastHeard, 13s);
    // Released before the table is queried, so a callback that takes the same mutex is not blocked
    // meanwhile.
    lock.unlock();
    EXPECT_THROW(table->GetFrame(FrameId), Vell::UnknownFrameIdException);

    // The handler is removed before the server and the table are released, so the server keeps no
    // pointer to a destroyed table.
    heart.reset();
    server->RemoveHandler(table.get());
    server.reset();
    table.reset();
}
} // namespace
