#pragma once

// The device network of one local address: a UDP server bound to it, the frame
// table listening on it, the heartbeat, and the congestion controller through
// which every send attempt goes.
//
// Sending with a callback: the frame's destination is taken once; the request
// gets its checksum and is copied into one shared buffer that every attempt
// sends. Each attempt is a congestion job (so a frame has at most one request
// on the wire) that hands the buffer to the frame table with the policy's
// initial time-out; every attempt waits that same time-out. A reply ends the
// send with Ok; a time-out releases the frame's window and queues the next
// attempt at the back of the frame's queue, until the policy's attempts (at
// least one) are used up: Timeout. A datagram the socket refused, or a
// repetition that cannot be queued, ends it with SendFailed.
//
// An answer belongs to its send until the send ended: every attempt carries
// the send's message id, and the frame table keeps the send's entry from one
// attempt to the next (not past the last attempt's time-out). So an answer to
// any attempt, on the wire or past its time-out, in between or while the next
// attempt waits in the frame's queue, ends the send with Ok: no further
// attempt goes out, the frame's window is given back if the send holds it,
// and the frame's run of unanswered attempts ends. A frame that answers each
// send later than one attempt's time-out but within its attempts (about
// 750 ms with the standard policy) ends its run with every answer, so it
// does not become silent. An answer after the send ended finds no entry and
// is unclaimed.
//
// Blocking requests (SendMessageGetResponse, SendMessageGetAck): their caller
// waits, typically a device update holding its device, so their attempts are
// queued ahead of the frame's other waiting requests: the wait is bounded by
// the request's own attempts (plus the one attempt already on the wire), not
// by the frame's backlog. A frame that has left SilentAfterAttempts attempts
// in a row unanswered (any requests to it; a reply to any of them ends the
// run) counts as silent: a blocking request to it is sent once, and one that
// is under way ends as soon as the run reaches that count. So a silent
// frame holds its caller for one time-out, and a device whose amplifier is
// gone yields its update thread early. Requests with a callback are not
// shortened: nobody waits for them.
//
// Every queued send is registered until it ends, and ends exactly once:
// whichever of reply, (last) time-out, failure, the loss of its frame or Stop
// comes first calls the callback, the others find it ended. Stop completes
// every registered send with SendFailed, so a caller blocked on a reply
// returns.
//
// What the facade keeps per frame goes with the frame: when the frame table
// drops a frame (its ageing), the facade forgets its run of unanswered
// attempts and ends its registered sends with SendFailed (a blocked caller
// returns at once; an attempt still on the wire releases the frame's window
// at its time-out, and the frame's congestion queue, then idle, is collected
// with the others); a blocking request whose frame was dropped is not repeated
// by broadcast (the frame gets no destination again). An attempt that times
// out after its frame was dropped counts for no frame, so memory does not
// grow with the number of frame IDs ever heard. A frame that is back in the
// table by then (a switch of safe mode is a removal and an addition) keeps
// both.
//
// Threads: attempts run on the controller's five threads; replies arrive on
// the server's receive threads, time-outs on the frame table's time-out
// thread; callbacks run on any of these (or on the thread calling Stop) and
// must not block for long. Any thread may call the interface. The default
// policy is guarded by its own mutex, the registry of sends by another; the
// two are never held together, and no lock is held while a callback runs.
//
// A caller's policy is used by raw pointer until its send ended and must stay
// alive that long; the default policy is held by each send that uses it, so it
// may be replaced at any time.
//
// Destruction: running := false, the controller stops and every registered
// send ends with SendFailed, the controller's threads are joined (so no job
// touches what follows), the heartbeat goes, the frame table's threads are
// stopped and joined (an event handler still running may call the facade to
// its end), the frame table is removed from the server, the server goes
// (receive threads joined), then the frame table (pending reply functions
// dropped).

#include <Network/NetworkInterface.h>
#include <Vell/Clock.h>
#include <Vell/CongestionController.h>
#include <Vell/IVellNetwork.h>
#include <Vell/MessageId.h>
#include <Vell/NetworkType.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Network
{
class Server;
}

namespace Vell
{
class FrameList;
class Heart;

class VellNetwork final : public IVellNetwork
{
public:
    // Unanswered attempts in a row after which a frame counts as silent.
    static constexpr int SilentAfterAttempts = 6;

    // The frame table ages frames and times requests out by the clock, which
    // must outlive the network.
    VellNetwork(NetworkType const& networkType, std::string const& address,
                IClock const& clock = SystemClock::Instance());
    // Binds to the enumerator's interface of that index.
    VellNetwork(NetworkType const& networkType, int interfaceIndex);
    // An IPv4 address in network byte order.
    VellNetwork(NetworkType const& networkType, unsigned long address);
    ~VellNetwork();

    VellNetwork(VellNetwork const&) = delete;
    VellNetwork& operator=(VellNetwork const&) = delete;

    void Initialize(std::string const& address);
    void Stop();
    void SetTimeoutBehavior(std::shared_ptr<TimeoutBehavior> behavior);

    bool EnableBroadcastsForFrame(std::uint64_t frameId);
    // Raises UnknownFrameIdException for a frame without a destination.
    Destination GetFrameDestination(std::uint64_t frameId);

    bool SendMessageToFrameIgnoreResponse(std::uint64_t frameId, Message& message);
    bool SendMessageToFrameIgnoreResponse(Destination destination, Message& message);
    bool SendBroadcastIgnoreResponse(Message& message);
    bool SendMessageWithCallback(Destination destination, Message& request, SendCallback callback,
                                 TimeoutBehavior* timeout);

    // Sends the frame its select record (the acknowledge is awaited, not
    // checked) and the previously selected frame, if another, its deselect
    // record without waiting. False for an unknown frame, whose selection is
    // left as it was.
    bool SelectFrame(std::uint64_t frameId);
    std::uint64_t GetSelectedFrame() const { return selectedFrame_; }

    std::uint32_t WaitAndCallback(std::uint32_t milliseconds, std::function<void()> function);
    bool CancelWait(std::uint32_t ticket);

    // IVellNetwork
    std::uint32_t GetBindingAddress() const override;
    std::uint16_t GetBindingPort() const override;
    Command<MSG_CmdHdr> SendMessageGetResponse(std::uint64_t frameId, Message& request, short expectedReplyType,
                                               TimeoutBehavior* timeout) override;
    bool SendMessageGetAck(std::uint64_t frameId, Message& request, TimeoutBehavior* timeout) override;
    bool SendMessageWithCallback(std::uint64_t frameId, Message& request, SendCallback callback,
                                 TimeoutBehavior* timeout) override;
    Token<FrameHandler> SubscribeFrameAddedEvent(FrameHandler handler) override;
    Token<FrameHandler> SubscribeFrameRemovedEvent(FrameHandler handler) override;
    Token<FrameHandler> SubscribeFrameChangedEvent(FrameHandler handler) override;
    Token<ModuleTopLevelHandler> SubscribeModuleTopLevelEvent(ModuleTopLevelHandler handler) override;
    Token<FrameInputMeterDataHandler>
    SubscribeFrameInputMeterDataEvent(FrameInputMeterDataHandler handler) override;
    Token<FrameDirtyHandler> SubscribeFrameDirtyEvent(FrameDirtyHandler handler) override;
    Token<FrameJorvaStatusDataHandler>
    SubscribeFrameJorvaStatusDataEvent(FrameJorvaStatusDataHandler handler) override;
    Token<FrameClipHandler> SubscribeFrameClipEvent(FrameClipHandler handler) override;
    Token<FrameSelectionChangedHandler>
    SubscribeFrameSelectionChangedEvent(FrameSelectionChangedHandler handler) override;
    Frame GetFrame(std::uint64_t frameId) const override;
    std::vector<std::uint64_t> GetFrameIds() const override;
    std::uint64_t GetMeterMessageQueueTime() const override;
    std::uint32_t GetMeterMessageQueueSize() const override;
    std::uint64_t GetHostID() override { return hostId_; }
    short GetHostClass() override { return hostClass_; }

private:
    struct Send;

    enum class Caller
    {
        TakesCallback,
        Blocked,
    };

    void Shutdown() noexcept;
    bool StartSend(Destination destination, Message& request, SendCallback callback, TimeoutBehavior* timeout,
                   Caller caller);
    // The frame's run of unanswered attempts: ended by a reply, lengthened
    // by a time-out (the new length is returned), read.
    void NoteAnswered(std::uint64_t frameId);
    int NoteUnanswered(std::uint64_t frameId);
    bool IsSilent(std::uint64_t frameId);
    // A frame the table dropped: its run goes and its sends end (unless it is
    // back in the table already).
    void ForgetFrame(std::uint64_t frameId);
    void Attempt(std::shared_ptr<Send> const& send, int attempt);
    // Gives the frame's window back for the send's attempt that holds it,
    // once, whichever of its answer, its time-out or a late answer comes first.
    void GiveBackWindow(Send& send);
    void RetryCallback(std::shared_ptr<Send> const& send, int attempt, char const* data, std::size_t length,
                       ErrorCode code);
    bool QueueAttempt(std::shared_ptr<Send> const& send, int attempt);
    void Complete(Send& send, char const* data, std::size_t length, ErrorCode code);
    void Unregister(Send const& send);

    NetworkType const& networkType_;
    IClock const& clock_ = SystemClock::Instance();
    MessageIdGenerator generator_;
    Network::Enumerator enumerator_;
    std::shared_ptr<Network::Server> server_;
    std::shared_ptr<FrameList> frameList_;
    std::shared_ptr<Heart> heart_;
    std::atomic<std::uint64_t> selectedFrame_{0};
    std::uint64_t hostId_ = 0;
    short hostClass_ = 0;

    mutable std::mutex policyMutex_;
    std::shared_ptr<TimeoutBehavior> defaultPolicy_;

    CongestionController controller_;
    std::atomic<bool> running_{true};

    std::mutex sendsMutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Send>> sends_;
    std::uint64_t nextSendKey_ = 0;

    // Never with another of the facade's mutexes; the frame table's mutex is
    // taken inside it (whether the frame is in the table).
    std::mutex silenceMutex_;
    // Frames of the table with a run of unanswered attempts; a frame leaves
    // on a reply and when the table drops it.
    std::unordered_map<std::uint64_t, int> unanswered_;
    // The facade's own subscription to the table's FrameRemoved (ForgetFrame).
    Token<FrameHandler> frameRemovedToken_;
};
} // namespace Vell
