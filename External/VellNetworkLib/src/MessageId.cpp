/*
 * Hands out message IDs from one process-wide atomic counter. The counter is seeded from the
 * current clock tick, or from a given seed, and increments on each draw, skipping the value 0 when
 * it wraps.
 */
#include <Vell/MessageId.h>

#include <Vell/Clock.h>

namespace Vell
{
MessageIdGenerator MessageIdGenerator::s_IdGenerator;

MessageIdGenerator::MessageIdGenerator() : counter_(GetClockTick()) {}

MessageIdGenerator::MessageIdGenerator(std::uint32_t seed) : counter_(seed) {}

std::uint32_t MessageIdGenerator::NextMessageId()
{
    auto id = counter_.fetch_add(1);
    if (id == 0)
    {
        // Only one caller ever sees the wrapped 0; it draws again.
        id = counter_.fetch_add(1);
    }
    return id;
}

std::uint32_t GenerateMessageId()
{
    return MessageIdGenerator::s_IdGenerator.NextMessageId();
}

std::uint32_t GetClockTick()
{
    return ToClockTick(std::chrono::steady_clock::now());
}
} // namespace Vell
