#pragma once

// The host's heartbeat: while the heart lives, its thread broadcasts a 100-byte
// identification of the host (MSG_BroadcastID) to all frames every 1000 ms,
// measured from the start of one heartbeat to the start of the next; the first
// leaves as soon as the thread starts.
//
// Each heartbeat: source id = host id, destination = all frames
// (0xFFFFFFFE, 0xFFFFFFFD), sourceClass = host class, destinationClass 0,
// length 100, command = the network type's heartbeat type, a fresh message id
// from GenerateMessageId(), the record zero, the checksum last. Whether the
// server's broadcast succeeds is not looked at.
//
// Threads and locks: one thread, which holds the heart's mutex except while it
// waits for the next beat. The destructor clears the running flag under the
// mutex and wakes the thread, so a heartbeat already being built is still sent
// and none follows; the wait ends at once. The server must outlive the heart.

#include <Network/IServer.h>
#include <Vell/Clock.h>
#include <Vell/MessageId.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Vell
{
class Heart
{
public:
    static constexpr std::uint32_t Period = 1000;

    // The message id generator is accepted and not used: heartbeat ids come
    // from the process-wide GenerateMessageId().
    Heart(Network::IServer& server, std::uint64_t hostId, short hostClass, MessageIdGenerator& generator,
          short broadcastType, IClock const& clock = SystemClock::Instance());
    ~Heart();

    Heart(Heart const&) = delete;
    Heart& operator=(Heart const&) = delete;

    // The body of the heartbeat thread.
    void Run();

    // Milliseconds left of the current period that began at `startTick`.
    std::uint32_t GetSleepTime(std::uint32_t startTick) const;
    // The same from two ticks of the 32-bit millisecond counter, which may
    // have wrapped in between.
    static std::uint32_t SleepTime(std::uint32_t startTick, std::uint32_t nowTick);

private:
    void Beat();

    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t const hostId_;
    Network::IServer& server_;
    std::uint16_t const hostClass_;
    std::uint16_t const broadcastType_;
    IClock const& clock_;
    std::thread thread_;
};
} // namespace Vell
