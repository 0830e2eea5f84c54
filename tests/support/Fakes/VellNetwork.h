#pragma once

// A device network without sockets, for the extension's tests.
//
// Subscriptions behave as the real network's: each event keeps its handlers
// in a Vell::Event, so a handler stays subscribed exactly as long as its token
// lives, and a pass holds a strong copy of the handler it runs. Fire* posts an
// event to the fake's own event thread, which raises them one at a time in the
// order they were fired, as the real frame-event thread does; an exception
// that escapes a handler ends that pass and is counted, not rethrown.
// WaitUntilIdle returns once every event fired before it has been handled.
//
// The frame table is a script: SetFrame and RemoveFrame decide what GetFrame
// and GetFrameIds answer (Vell::UnknownFrameIdException for a frame that is
// not there), and a GetFrame hook runs first inside GetFrame (to hold a caller
// there, say). Setting a frame raises no event: fire it, or don't, as the
// test's story needs.
//
// Requests are recorded in arrival order with the frame ID, the bytes (the
// checksum included) and how they were sent. A responder, when set, scripts
// the answer to each request (ReplyTo builds a reply that echoes the
// request's message ID): a reply's bytes, no reply after all attempts
// (Timeout), a send failure (SendFailed), no answer for as long as the fake
// lives (Never), or, for SendMessageWithCallback only, a refusal to queue the
// request (Refused: false, and no callback). The blocking sends take a reply
// as theirs (valid when it is complete and, for SendMessageGetResponse, of
// the expected type; an acknowledge counts when its int32 at offset 28 is -2)
// and anything else as no reply. SendMessageWithCallback calls the callback on
// the fake's reply thread; while replies are held, the calls wait until
// ReleaseReplies (in order) or DropHeldReplies. Without a responder nothing
// answers: the blocking sends return at once without a reply and
// SendMessageWithCallback reports that nothing was queued.
//
// Failing by count: FailExchange(n, fault) makes the n-th request from then
// on (1: the next one; counted over the requests the responder is asked to
// answer) fail with `fault`, and every other one is answered as the
// responder says: a time-out, a send failure, a refusal to queue (a send
// failure for the blocking sends), the responder's reply cut by four bytes
// (the header's length and the checksum made to match, so only the size is
// wrong; nothing changes when the responder gave no reply), or an
// acknowledge that refuses (code -1) in place of the answer. FaultHit says
// whether the count was reached, so a test loops n upward from 1 until an
// operation completes without it.
//
// Every member may be called from any thread. Destroy the fake only after
// the tokens of its subscribers are gone or they no longer mind being called
// until the destructor has joined its threads (pending events are dropped).

#include <Vell/Event.h>
#include <Vell/IVellNetwork.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Fakes
{
// One thread that runs posted jobs in order; jobs that throw are counted.
class SerialThread
{
public:
    SerialThread();
    ~SerialThread();
    SerialThread(SerialThread const&) = delete;
    SerialThread& operator=(SerialThread const&) = delete;

    void Post(std::function<void()> job);
    void WaitUntilIdle();
    std::size_t EscapedExceptions() const;

private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool running_ = true;
    std::size_t escaped_ = 0;
    std::thread thread_;
};

class FakeVellNetwork final : public Vell::IVellNetwork
{
public:
    enum class SendKind
    {
        GetResponse,
        GetAck,
        WithCallback,
    };

    struct Request
    {
        std::uint64_t frameId = 0;
        std::vector<char> bytes;
        SendKind kind = SendKind::GetResponse;
        short expectedReplyType = 0; // GetResponse only
    };

    // What the network does with one request.
    struct Answer
    {
        enum class Kind
        {
            Reply,      // the bytes, with ErrorCode::Ok
            Timeout,    // ErrorCode::Timeout: no reply after all attempts
            SendFailed, // ErrorCode::SendFailed: could not be sent
            Never,      // queued, and never called back
            Refused,    // not queued: SendMessageWithCallback returns false
        };

        static Answer With(std::vector<char> bytes) { return {Kind::Reply, std::move(bytes)}; }
        static Answer Of(Kind kind) { return {kind, {}}; }

        Kind kind = Kind::Reply;
        std::vector<char> bytes;
    };

    using Responder = std::function<Answer(Request const&)>;

    enum class Fault
    {
        Timeout,
        SendFailed,
        Refused,
        WrongSize,
        RefusalAck,
    };
    static constexpr std::int32_t RefusalCode = -1;

    FakeVellNetwork() = default;
    ~FakeVellNetwork() = default;

    // The frame table.
    void SetFrame(Vell::Frame const& frame);
    void RemoveFrame(std::uint64_t frameId);
    void SetBindingAddress(std::uint32_t hostOrder);
    void SetGetFrameHook(std::function<void(std::uint64_t)> hook);

    // Events, raised on the event thread.
    void FireFrameAdded(std::uint64_t frameId);
    void FireFrameRemoved(std::uint64_t frameId);
    void FireFrameDirty(std::uint64_t frameId, std::vector<bool> dirty = {}, int frameDirtyFlags = 0);
    void FireModuleTopLevel(std::uint64_t frameId, std::shared_ptr<MSG_BroadcastTopLevel> message);
    void FireFrameJorvaStatusData(std::uint64_t frameId, std::shared_ptr<MSG_BroadcastJorvaStatusData> message);
    void FireFrameSelectionChanged(std::uint64_t frameId, std::uint32_t selection);
    void WaitUntilIdle();
    // Exceptions that escaped a handler on the event thread or a reply
    // callback on the reply thread.
    std::size_t EscapedExceptions() const;
    // Live handlers across the nine events.
    std::size_t LiveSubscriptions();

    // Requests.
    void SetResponder(Responder responder);
    std::vector<Request> Requests() const;
    // The `nth` request answered from now on fails with `fault` (see above);
    // replaces a count not reached yet.
    void FailExchange(std::size_t nth, Fault fault);
    bool FaultHit() const;
    // Callbacks wait while held; releasing hands them to the reply thread in
    // the order they came.
    void HoldReplies();
    void ReleaseReplies();
    // The oldest held callback goes to the reply thread; the others stay
    // held, and so do later ones.
    void ReleaseOldestReply();
    void DropHeldReplies();
    std::size_t HeldReplies() const;

    // A reply from the request's frame to its sender: `size` bytes, the
    // header (source and destination swapped, frame class 2, length `size`,
    // command `type`, the request's message ID), `payload` at offset 28 and
    // the checksum.
    static std::vector<char> ReplyTo(Request const& request, std::uint16_t type, std::size_t size,
                                     std::vector<char> const& payload = {});
    // An acknowledge (type 2, 36 bytes) with `code` at offset 28.
    static std::vector<char> AckTo(Request const& request, std::int32_t code);
    static constexpr std::uint16_t FrameClass = 2;

    // Vell::IVellNetwork
    std::uint32_t GetBindingAddress() const override;
    std::uint16_t GetBindingPort() const override { return 0; }
    Vell::Command<MSG_CmdHdr> SendMessageGetResponse(std::uint64_t frameId, Vell::Message& request,
                                                     short expectedReplyType,
                                                     Vell::TimeoutBehavior* timeout) override;
    bool SendMessageGetAck(std::uint64_t frameId, Vell::Message& request, Vell::TimeoutBehavior* timeout) override;
    bool SendMessageWithCallback(std::uint64_t frameId, Vell::Message& request, SendCallback callback,
                                 Vell::TimeoutBehavior* timeout) override;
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
    Vell::Frame GetFrame(std::uint64_t frameId) const override;
    std::vector<std::uint64_t> GetFrameIds() const override;
    std::uint64_t GetMeterMessageQueueTime() const override { return 0; }
    std::uint32_t GetMeterMessageQueueSize() const override { return 0; }
    std::uint64_t GetHostID() override { return HostId; }
    short GetHostClass() override { return HostClass; }

    static constexpr std::uint64_t HostId = 0x0000000600000001;
    static constexpr short HostClass = 6;

private:
    // Records the request (with its checksum, leaving the caller's message
    // as it is) and asks the responder; nothing without one.
    std::optional<Answer> Record(std::uint64_t frameId, Vell::Message const& request, SendKind kind,
                                 short expectedReplyType);
    // The answer `fault` makes of the responder's `answer` to `request`.
    static Answer Faulted(Fault fault, Request const& request, Answer answer);
    // The reply bytes of a blocking send's answer, if it has any.
    static std::optional<std::vector<char>> ReplyOf(std::optional<Answer> const& answer);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Vell::Frame> frames_;
    std::uint32_t bindingAddress_ = 0x7F000001;
    std::vector<Request> requests_;
    Responder responder_;
    std::size_t untilFault_ = 0; // 0: no fault waits
    Fault fault_ = Fault::Timeout;
    bool faultHit_ = false;
    std::function<void(std::uint64_t)> getFrameHook_;
    bool holding_ = false;
    std::vector<std::function<void()>> held_;

    Vell::Event<FrameHandler> frameAdded_;
    Vell::Event<FrameHandler> frameRemoved_;
    Vell::Event<FrameHandler> frameChanged_;
    Vell::Event<ModuleTopLevelHandler> moduleTopLevel_;
    Vell::Event<FrameInputMeterDataHandler> frameInputMeterData_;
    Vell::Event<FrameDirtyHandler> frameDirty_;
    Vell::Event<FrameJorvaStatusDataHandler> frameJorvaStatusData_;
    Vell::Event<FrameClipHandler> frameClip_;
    Vell::Event<FrameSelectionChangedHandler> frameSelectionChanged_;

    // Declared last: joined before the events and the script go.
    SerialThread replies_;
    SerialThread events_;
};
} // namespace Fakes
