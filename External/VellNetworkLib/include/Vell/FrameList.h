#pragma once

// The table of amplifier frames on one device network, and the matching of
// replies to requests.
//
// Every datagram the UDP server receives comes through OnReceiveData (on any of
// the server's receive threads, several at once). A datagram shorter than the
// header is dropped; the network type normalises a copy of the header; then the
// datagram is taken by its type:
//   4, 5      identification: learns the frame, its class, product, safe mode,
//             address and change times; raises FrameAdded, FrameRemoved +
//             FrameAdded (safe mode switched), or FrameChanged + FrameDirty
//   115       selection: the known frame's `selected` and FrameSelectionChanged
//   116, 150, 165, 120
//             meter, status and clip records, copied and raised as events
//   other     refreshes a known frame (if valid for its safe mode)
// A datagram that passes goes on to reply matching: one with message id 0, or
// with an id that no request waits for, or from another ID than the destination
// written into the waiting request's header, raises MessageReceived on the
// receiving thread; a reply from that ID ends the request with ErrorCode::Ok on
// the receiving thread. (That ID is usually the destination's frame; a frame's
// second unit, the frame ID with bit 0 set, is reached at the frame's address
// and answers from its own ID.)
// A frame's address (its Destination) follows its identifications and the
// replies matched to requests sent to it, nothing else: the protocol cannot
// tell who sent a datagram, and any other datagram under a frame's source ID
// may come from anywhere. Records shorter than their type's layout are never read
// past their end: an identification shorter than its 100-byte record (436
// bytes for type 5) or a selection shorter than 30 bytes is dropped; meter,
// status and clip records are copied up to the datagram's length and
// zero-filled after it.
//
// Threads: all events but MessageReceived are raised on one event thread (a
// one-thread Scheduler), one at a time, never under a table mutex. The ageing
// thread passes once a second and drops every frame not heard for more than
// 10 whole seconds of the steady clock (the wall-clock `lastReception` is kept
// for callers only, so a step of the wall clock neither drops nor keeps
// frames); a dropped frame's destination goes with it. The time-out thread ends
// requests whose steady-clock deadline passed with ErrorCode::Timeout.
//
// Requests: SendMessageToFrame registers the reply callback first and then
// sends, so even an immediate reply finds its entry; the deadline starts once
// the send went out. A refused send removes the entry again and returns false
// without calling the callback. At its deadline an entry hears Timeout and
// goes, unless it was sent as an attempt that its request will repeat
// (AtDeadline::KeepWaiting): then it stays, without a deadline, and an answer
// with its message id still ends it with Ok, to the same callback, until the
// request's next attempt (same id) takes the entry over or the sender drops
// it (EndWaiting). So an answer that arrives between two attempts of its
// request is not lost. Each entry ends once: whichever of reply and (last)
// time-out takes it calls its callback; a kept entry's callback may hear
// Timeout first and then Ok, on two threads, even at once. Callbacks run with
// no lock of the frame table held, so they may send again.
//
// Locks: frame-table mutex (shared for lookups and for refreshes, which touch
// only a frame's atomic reception times; exclusive to add, change or drop a
// frame), destination mutex, pending-reply mutex, time-out
// mutex, meter mutex, ageing mutex. Order where two are held: frame table then
// destinations (identification, ageing and EnableBroadcastsForKnownFrame);
// ageing mutex then frame table; time-out mutex
// then pending replies. Sending takes the pending-reply mutex and the time-out
// mutex one after the other, never together; a matched reply takes the
// pending-reply mutex and then the destination mutex, also one after the other.
//
// Stop (and destruction) stops and joins the ageing and time-out threads, then
// the event thread (queued events are dropped, a running handler finishes
// first); pending callbacks are dropped uncalled. The table still answers
// lookups after Stop, so a handler that was running may use it to the end.
// The owner removes the table from the server's receivers before destroying it.

#include <Network/IServer.h>
#include <Network/ServerEventHandler.h>
#include <Vell/BroadcastRecords.h>
#include <Vell/Clock.h>
#include <Vell/Event.h>
#include <Vell/Frame.h>
#include <Vell/Message.h>
#include <Vell/NetworkType.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class Scheduler;

namespace Vell
{
class FrameList : public Network::ServerEventHandler
{
public:
    using FrameEvent = Event<std::function<void(std::uint64_t)>>;
    using ModuleTopLevelEvent =
        Event<std::function<void(std::uint64_t, std::shared_ptr<MSG_BroadcastTopLevel>)>>;
    using FrameInputMeterDataEvent =
        Event<std::function<void(std::uint64_t, std::shared_ptr<MSG_BroadcastInputMeters>)>>;
    using FrameDirtyEvent = Event<std::function<void(std::uint64_t, std::vector<bool> const&, int)>>;
    using FrameJorvaStatusDataEvent =
        Event<std::function<void(std::uint64_t, std::shared_ptr<MSG_BroadcastJorvaStatusData>)>>;
    using FrameClipEvent = Event<std::function<void(std::uint64_t, std::shared_ptr<MSG_BroadcastClip>)>>;
    using FrameSelectionChangedEvent = Event<std::function<void(std::uint64_t, std::uint32_t)>>;
    using MessageReceivedEvent = Event<std::function<void(std::uint64_t, Command<MSG_CmdHdr> const&)>>;

    // A frame's entry: its record, its items {change time, dirty} and its
    // frame dirty flags, plus when it was last heard on the steady clock.
    // The two reception times are atomic: a refresh sets them with the table
    // only shared, beside readers; everything else changes with it exclusive.
    class FrameData
    {
    public:
        FrameData();
        explicit FrameData(Frame const& frame);
        FrameData(FrameData const& other);
        FrameData(FrameData&& other) noexcept;
        FrameData& operator=(FrameData const& other);
        FrameData& operator=(FrameData&& other) noexcept;
        ~FrameData() = default;

        // The record with its current `lastReception`.
        Frame GetFrame() const;
        std::uint32_t GetSafeMode() const { return frame_.safeMode; }
        std::uint32_t GetSelected() const { return frame_.selected; }
        void SetSelected(std::uint32_t selected) { frame_.selected = selected; }

        void GetChangeTimes(std::vector<int>& changeTimes) const;
        // One item per value, not dirty.
        void SetChangeTimes(std::vector<int> const& changeTimes);
        // False, or ignored, for an item index out of range.
        bool IsDirtyFu(int item) const;
        void SetDirtyFu(int item, bool dirty);

        bool IsFrameDirtyFlagsChanged(int flags) const { return flags != frameDirtyFlags_; }
        void SetFrameDirtyFlags(int flags) { frameDirtyFlags_ = flags; }
        int GetFrameDirtyFlags() const { return frameDirtyFlags_; }

        // Sets `lastReception` to the wall clock and the last-heard time to the
        // steady clock; returns `lastReception`.
        std::time_t UpdateLastReception(IClock const& clock);
        std::chrono::steady_clock::time_point GetLastHeard() const
        {
            return lastHeard_.load(std::memory_order_relaxed);
        }

    private:
        struct Item
        {
            int changeTime = 0;
            bool dirty = false;
        };

        // Its `lastReception` is unused: lastReception_ holds it.
        Frame frame_;
        std::vector<Item> items_;
        int frameDirtyFlags_ = 0;
        std::atomic<std::time_t> lastReception_{0};
        std::atomic<std::chrono::steady_clock::time_point> lastHeard_{};
    };

    // Seconds of silence after which ageing drops a frame (more than this).
    static constexpr std::chrono::seconds MaxSilence{10};

    // Starts the event thread, the ageing thread and the time-out thread. The
    // network type, server and clock must outlive the table.
    FrameList(NetworkType const& networkType, std::uint64_t const& hostId, Network::IServer& server,
              IClock const& clock = SystemClock::Instance());
    ~FrameList() override;

    FrameList(FrameList const&) = delete;
    FrameList& operator=(FrameList const&) = delete;

    // Ends the table's threads (see above); called once, before destruction
    // or by it.
    void Stop();

    void OnReceiveData(Network::ServerEventData data) override;

    // The per-type processing of a received datagram (header already
    // normalised); false drops it.
    bool UpdateFrames(MSG_CmdHdr const* header, std::uint32_t senderAddress, char const* data,
                      std::size_t length);

    // Decodes an identification broadcast: per item its change time and the id
    // of the controller that made it, and the frame dirty flags. Returns the
    // first record, or null when the datagram holds none.
    static MSG_BroadcastID const* GetBroadcastDirtyFlags(MSG_CmdHdr const* header, char const* data,
                                                         std::size_t length,
                                                         std::vector<int>& changeTimes,
                                                         std::vector<std::uint64_t>& changerIds,
                                                         int& frameDirtyFlags);

    // Throws UnknownFrameIdException for an unknown id.
    Frame GetFrame(std::uint64_t frameId) const;
    bool HasFrame(std::uint64_t frameId) const;
    std::vector<std::uint64_t> GetFrameIds() const;
    bool GetFrameDestination(std::uint64_t frameId, Destination& destination) const;
    // Whether the frame's destination was in broadcast mode already; it is now.
    bool EnableBroadcastsForFrame(std::uint64_t frameId);
    // The same for a frame of the table only, in one step with the look-up:
    // nothing for a frame the table does not hold (dropped by the ageing),
    // which gets no destination again.
    std::optional<bool> EnableBroadcastsForKnownFrame(std::uint64_t frameId);

    // What an entry does when its deadline passes: End (the callback hears
    // Timeout and the entry goes; a later answer is unclaimed), or
    // KeepWaiting for an attempt that its request will repeat (see above).
    enum class AtDeadline
    {
        End,
        KeepWaiting,
    };

    // Sends the message (which carries its checksum) to the destination and
    // waits `timeoutMs` from the send for a reply from the ID its header
    // addresses. `request` names the sender's request for EndWaiting.
    // False when the server refused it; the callback is then never called.
    bool SendMessageToFrame(Destination destination, Message const& message, std::uint32_t timeoutMs,
                            ReplyCallback callback, AtDeadline atDeadline = AtDeadline::End,
                            std::uint64_t request = 0);
    // Drops the entry of the message id that KeepWaiting left waiting for the
    // request between two of its attempts, uncalled. An entry of an attempt
    // on the wire stays: its reply or time-out still comes.
    void EndWaiting(std::uint32_t messageId, std::uint64_t request);
    bool SendMessageToFrameIgnoreResponse(Destination destination, Message const& message);
    bool SendBroadcastIgnoreResponse(Message const& message);

    // Hands a datagram to the request waiting for its id from its sender;
    // true when one was waiting. The frame the request was sent to is then
    // reached at senderAddress.
    bool CheckForCallback(char const* data, std::size_t length, std::uint32_t senderAddress);
    // Ends every request whose deadline passed (the time-out thread does this
    // on its own; tests with a manual clock call it).
    void TriggerTimeouts();
    // One ageing pass (the ageing thread runs one a second).
    void RemoveOldFrames();

    std::uint64_t GetMeterMessageQueueTime() const;
    std::uint32_t GetMeterMessageQueueSize() const;

    // Raising the events (on the event thread; MessageReceived on the caller's).
    void SendFrameAddedEvent(std::uint64_t frameId);
    void SendFrameRemovedEvent(std::uint64_t frameId);
    void SendFramesRemovedEvent(std::vector<std::uint64_t> const& frameIds);
    void SendFrameChangedEvent(std::uint64_t frameId);
    void SendFrameDirtyEvent(std::uint64_t frameId, std::vector<bool> const& dirty, int frameDirtyFlags);
    void SendFrameSelectionChangedEvent(std::uint64_t frameId, std::uint32_t selected);
    void SendModuleTopLevelEvent(std::uint64_t receiveTimeMs, std::uint64_t frameId,
                                 std::shared_ptr<MSG_BroadcastTopLevel> record);
    void SendFrameInputMeterDataEvent(std::uint64_t receiveTimeMs, std::uint64_t frameId,
                                      std::shared_ptr<MSG_BroadcastInputMeters> record);
    void SendFrameJorvaStatusDataEvent(std::uint64_t receiveTimeMs, std::uint64_t frameId,
                                       std::shared_ptr<MSG_BroadcastJorvaStatusData> record);
    void SendFrameClipEvent(std::uint64_t frameId, std::shared_ptr<MSG_BroadcastClip> record);
    void SendMessageReceivedEvent(char const* data, std::size_t length);

    // The events, in this order; subscribe through them.
    FrameEvent FrameAdded;
    FrameEvent FrameRemoved;
    FrameEvent FrameChanged;
    ModuleTopLevelEvent ModuleTopLevel;
    FrameInputMeterDataEvent FrameInputMeterData;
    FrameDirtyEvent FrameDirty;
    FrameJorvaStatusDataEvent FrameJorvaStatusData;
    FrameClipEvent FrameClip;
    FrameSelectionChangedEvent FrameSelectionChanged;
    MessageReceivedEvent MessageReceived;

private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    struct PendingReply
    {
        ReplyCallback callback;
        // Unset until the request is on the wire, and again once a kept
        // entry's deadline passed.
        std::optional<SteadyTime> deadline;
        AtDeadline atDeadline = AtDeadline::End;
        // Its deadline passed and it was kept: it waits between attempts.
        bool betweenAttempts = false;
        // The sender's request, for EndWaiting.
        std::uint64_t request = 0;
        // The destination ID of the request's header: the only source whose
        // reply ends the request.
        std::uint64_t replierId = 0;
        // The frame whose destination the request was sent to.
        std::uint64_t frameId = 0;
        // Tells this registration from a later one with the same id.
        std::uint64_t serial = 0;
    };

    bool UpdateIdentification(MSG_CmdHdr const& header, std::uint32_t senderAddress, char const* data,
                              std::size_t length);
    void UpdateSelection(std::uint64_t frameId, char const* data);
    bool Refresh(std::uint64_t frameId, char const* data, std::size_t length);
    template <typename Record, typename Task>
    void TakeBroadcastRecord(char const* data, std::size_t length, bool meter, Task task);
    void Post(std::function<void()> job);
    bool Send(Destination const& destination, Message const& message);

    std::vector<ReplyCallback> CollectExpired();
    void RemoveOldFramesLoop();
    void TimeoutLoop();

    NetworkType const& networkType_;
    std::uint64_t const hostId_;
    Network::IServer& server_;
    IClock const& clock_;

    // Shared for lookups and refreshes, exclusive to add, change or drop a
    // frame: datagram refreshes never hold up a reader.
    mutable std::shared_mutex framesMutex_;
    std::unordered_map<std::uint64_t, FrameData> frames_;

    mutable std::mutex destinationsMutex_;
    std::unordered_map<std::uint64_t, Destination> destinations_;

    std::mutex pendingMutex_;
    std::unordered_map<std::uint32_t, PendingReply> pending_;
    std::uint64_t nextSerial_ = 0;

    mutable std::mutex meterMutex_;
    std::uint32_t meterQueueSize_ = 0;
    std::uint64_t meterQueueTime_ = 0;

    std::shared_ptr<Scheduler> eventScheduler_;

    std::mutex ageingMutex_;
    std::condition_variable ageingWake_;
    bool ageingRunning_ = true;
    std::thread ageingThread_;

    std::mutex timeoutMutex_;
    std::condition_variable timeoutWake_;
    bool timeoutRunning_ = true;
    std::optional<SteadyTime> nextDeadline_;
    std::thread timeoutThread_;
};
} // namespace Vell
