#pragma once

// Message ids pair a reply with its request, and the library's millisecond
// clock tick.
//
// A MessageIdGenerator is one 32-bit counter, seeded with the clock tick and
// advanced by a single sequentially consistent atomic increment, so any thread
// may draw ids without a lock. The process-wide instance s_IdGenerator serves
// every request builder and the heartbeat through GenerateMessageId().
//
// Id 0 marks unsolicited messages (broadcasts): a request sent with it could
// never be matched to its reply. When the counter wraps, 0 is skipped and the
// next value is drawn instead, so ids stay unique and never 0.

#include <atomic>
#include <cstdint>

namespace Vell
{
class MessageIdGenerator
{
public:
    // Seeds the counter with GetClockTick().
    MessageIdGenerator();
    explicit MessageIdGenerator(std::uint32_t seed);

    MessageIdGenerator(MessageIdGenerator const&) = delete;
    MessageIdGenerator& operator=(MessageIdGenerator const&) = delete;

    // The counter's value, then the counter advances; never 0.
    std::uint32_t NextMessageId();

    static MessageIdGenerator s_IdGenerator;

private:
    std::atomic<std::uint32_t> counter_;
};

// The next message id of the process (from s_IdGenerator).
std::uint32_t GenerateMessageId();

// The steady clock in whole milliseconds, truncated to 32 bits (wraps after
// about 49.7 days).
std::uint32_t GetClockTick();
} // namespace Vell
