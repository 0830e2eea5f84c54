/*
 * Sends one broadcast message from a background thread, started in the constructor, roughly once
 * per Period until the object is destroyed. Run holds mutex_ except while it waits. Each cycle
 * reads a start tick, sends one beat, then sleeps whatever is left of Period. The destructor
 * clears running_ under the mutex and notifies, so a pending wait ends at once, then joins the
 * thread.
 */
#include <Vell/Heart.h>

#include <Vell/BroadcastRecords.h>
#include <Vell/Message.h>

#include "ThreadBoundary.h"

#include <cstring>

namespace Vell
{
Heart::Heart(Network::IServer& server, std::uint64_t hostId, short hostClass, MessageIdGenerator&,
             short broadcastType, IClock const& clock)
    : hostId_(hostId), server_(server), hostClass_(static_cast<std::uint16_t>(hostClass)),
      broadcastType_(static_cast<std::uint16_t>(broadcastType)), clock_(clock)
{
    thread_ = std::thread([this] { Run(); });
}

Heart::~Heart()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    thread_.join();
}

void Heart::Run()
{
    std::unique_lock lock(mutex_);
    while (running_)
    {
        std::uint32_t const start = ToClockTick(clock_.SteadyNow());
        Detail::RunGuarded("Heartbeat", [this] { Beat(); });
        auto const wait = std::chrono::milliseconds(GetSleepTime(start));
        // The predicate ignores spurious wakeups and returns early only when running_ has been
        // cleared; the tick count from GetSleepTime is used directly as milliseconds.
        wake_.wait_for(lock, wait, [this] { return !running_; });
    }
}

void Heart::Beat()
{
    Command<MSG_BroadcastID> message;
    // The header is copied over the front of a zero-filled buffer, and the checksum is made last
    // because ComputeChecksum reads the length field set here.
    message.buffer.assign(sizeof(MSG_BroadcastID), 0);
    MSG_CmdHdr header{};
    SetSourceId(header, hostId_);
    header.destinationIdHigh = AllFramesIdHigh;
    header.destinationIdLow = AllFramesIdLow;
    header.sourceClass = hostClass_;
    header.destinationClass = 0;
    header.length = static_cast<std::uint16_t>(sizeof(MSG_BroadcastID));
    header.command = broadcastType_;
    header.messageId = GenerateMessageId();
    std::memcpy(message.buffer.data(), &header, sizeof header);
    message.valid = true;
    message.GenerateChecksum();
    server_.SendBroadcast(message.buffer.data(), message.buffer.size());
}

std::uint32_t Heart::GetSleepTime(std::uint32_t startTick) const
{
    return SleepTime(startTick, ToClockTick(clock_.SteadyNow()));
}

std::uint32_t Heart::SleepTime(std::uint32_t startTick, std::uint32_t nowTick)
{
    // On wraparound, start 0xFFFFFFF0 and now 5 give 5 + 0xF = 20. An elapsed time over Period
    // yields 0, so the next beat follows at once.
    std::uint32_t const elapsed =
        nowTick >= startTick ? nowTick - startTick : nowTick + (0xFFFFFFFFu - startTick);
    return elapsed <= Period ? Period - elapsed : 0;
}
} // namespace Vell
