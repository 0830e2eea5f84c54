/*
 * Implements a socketless device network for tests, with two serial worker threads. Fire* calls
 * queue event raises on one thread, and callback replies run on the other. Every request is
 * recorded under the shared mutex and then answered by a responder the test sets, optionally
 * changed by a counted fault. SendMessageWithCallback may park replies in a held list until the
 * test releases them. The frame table is plain state that only the test changes, and GetFrame
 * reads it after running an optional hook.
 */
#include <Fakes/VellNetwork.h>

#include <Vell/Frame.h>

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Fakes
{
namespace
{
// Byte offset where SendMessageGetAck reads the little-endian int32 acknowledge value.
constexpr std::size_t AckValueOffset = 28;
// The only acknowledge value SendMessageGetAck reports as success; anything else, including
// RefusalCode, yields false.
constexpr std::int32_t AckAccepted = -2;
constexpr std::uint16_t AckType = 2;
// Total byte size of a reply built by AckTo; it leaves room for the 4-byte code at AckValueOffset.
constexpr std::size_t AckSize = 36;

// Counts the handlers that the event's handler view yields, by stepping through the view to its
// end; nothing is kept, so each call counts afresh.
template <typename Handler>
std::size_t LiveHandlers(Vell::Event<Handler>& event)
{
    std::size_t count = 0;
    auto const view = event.GetHandlers();
    while (view->Next())
    {
        ++count;
    }
    return count;
}
} // namespace

// The worker starts in the constructor and runs Run() until the destructor clears running_.
SerialThread::SerialThread() : thread_([this] { Run(); })
{
}

// Pending jobs are cleared under the lock before the worker is woken, so they are dropped rather
// than run, and join() waits only for a job already in progress.
SerialThread::~SerialThread()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        jobs_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

// Jobs run in the order posted; the notify happens after the lock is released so the worker can
// take the job at once.
void SerialThread::Post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

// Returns only when the queue is empty and no job is running, so a job taken off the queue but not
// yet finished still blocks the caller.
void SerialThread::WaitUntilIdle()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

std::size_t SerialThread::EscapedExceptions() const
{
    std::lock_guard lock(mutex_);
    return escaped_;
}

// Each job runs with the mutex released, so jobs may call Post, or any member of the owning fake,
// without deadlock.
void SerialThread::Run()
{
    std::unique_lock lock(mutex_);
    while (true)
    {
        changed_.wait(lock, [this] { return !jobs_.empty() || !running_; });
        // Stopping wins over queued work; the destructor empties the queue anyway.
        if (!running_)
        {
            return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // busy_ is set before unlocking, so WaitUntilIdle cannot see an empty queue while this job
        // runs.
        busy_ = true;
        lock.unlock();
        bool escaped = false;
        try
        {
            job();
        }
        catch (...)
        {
            escaped = true;
        }
        // The job and its captures are destroyed before busy_ is cleared, so WaitUntilIdle returns
        // only after their destructors have run. This happens outside the lock.
        job = nullptr;
        lock.lock();
        busy_ = false;
        escaped_ += escaped ? 1 : 0;
        changed_.notify_all();
    }
}

// Replaces any frame with the same id; no event is raised.
void FakeVellNetwork::SetFrame(Vell::Frame const& frame)
{
    std::lock_guard lock(mutex_);
    frames_[frame.id] = frame;
}

void FakeVellNetwork::RemoveFrame(std::uint64_t frameId)
{
    std::lock_guard lock(mutex_);
    frames_.erase(frameId);
}

void FakeVellNetwork::SetBindingAddress(std::uint32_t hostOrder)
{
    std::lock_guard lock(mutex_);
    bindingAddress_ = hostOrder;
}

void FakeVellNetwork::FireFrameAdded(std::uint64_t frameId)
{
    events_.Post([this, frameId] { frameAdded_.Raise(frameId); });
}

void FakeVellNetwork::FireFrameRemoved(std::uint64_t frameId)
{
    events_.Post([this, frameId] { frameRemoved_.Raise(frameId); });
}

// The dirty vector is moved into the job, so the caller's copy is not shared with the event
// thread.
void FakeVellNetwork::FireFrameDirty(std::uint64_t frameId, std::vector<bool> dirty, int frameDirtyFlags)
{
    events_.Post([this, frameId, dirty = std::move(dirty), frameDirtyFlags] {
        frameDirty_.Raise(frameId, dirty, frameDirtyFlags);
    });
}

void FakeVellNetwork::FireModuleTopLevel(std::uint64_t frameId, std::shared_ptr<MSG_BroadcastTopLevel> message)
{
    events_.Post([this, frameId, message = std::move(message)] { moduleTopLevel_.Raise(frameId, message); });
}

void FakeVellNetwork::FireFrameJorvaStatusData(std::uint64_t frameId,
                                               std::shared_ptr<MSG_BroadcastJorvaStatusData> message)
{
    events_.Post([this, frameId, message = std::move(message)] { frameJorvaStatusData_.Raise(frameId, message); });
}

void FakeVellNetwork::FireFrameSelectionChanged(std::uint64_t frameId, std::uint32_t selection)
{
    events_.Post([this, frameId, selection] { frameSelectionChanged_.Raise(frameId, selection); });
}

// Waits on each thread in turn: events first, then reply callbacks.
void FakeVellNetwork::WaitUntilIdle()
{
    events_.WaitUntilIdle();
    replies_.WaitUntilIdle();
}

std::size_t FakeVellNetwork::EscapedExceptions() const
{
    return events_.EscapedExceptions() + replies_.EscapedExceptions();
}

// Sums the live handlers across all nine events, including those that no Fire* method raises.
std::size_t FakeVellNetwork::LiveSubscriptions()
{
    return LiveHandlers(frameAdded_) + LiveHandlers(frameRemoved_) + LiveHandlers(frameChanged_) +
           LiveHandlers(moduleTopLevel_) + LiveHandlers(frameInputMeterData_) + LiveHandlers(frameDirty_) +
           LiveHandlers(frameJorvaStatusData_) + LiveHandlers(frameClip_) + LiveHandlers(frameSelectionChanged_);
}

void FakeVellNetwork::SetResponder(Responder responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<FakeVellNetwork::Request> FakeVellNetwork::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// Arms a fresh count and clears faultHit_; a count that was still pending is replaced. nth 0
// disarms the fault.
void FakeVellNetwork::FailExchange(std::size_t nth, Fault fault)
{
    std::lock_guard lock(mutex_);
    untilFault_ = nth;
    fault_ = fault;
    faultHit_ = false;
}

bool FakeVellNetwork::FaultHit() const
{
    std::lock_guard lock(mutex_);
    return faultHit_;
}

void FakeVellNetwork::HoldReplies()
{
    std::lock_guard lock(mutex_);
    holding_ = true;
}

// holding_ is cleared, so later callbacks post directly. The held ones are posted in arrival order
// after the lock is released.
void FakeVellNetwork::ReleaseReplies()
{
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        held = std::exchange(held_, {});
    }
    for (auto& reply : held)
    {
        replies_.Post(std::move(reply));
    }
}

// holding_ stays set, so the remaining callbacks and any new ones keep waiting.
void FakeVellNetwork::ReleaseOldestReply()
{
    std::function<void()> oldest;
    {
        std::lock_guard lock(mutex_);
        if (held_.empty())
        {
            return;
        }
        oldest = std::move(held_.front());
        held_.erase(held_.begin());
    }
    replies_.Post(std::move(oldest));
}

// The dropped callbacks are destroyed when `held` goes out of scope, after the mutex is released,
// so their captures' destructors run without the lock held.
void FakeVellNetwork::DropHeldReplies()
{
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        held = std::exchange(held_, {});
    }
}

std::size_t FakeVellNetwork::HeldReplies() const
{
    std::lock_guard lock(mutex_);
    return held_.size();
}

// Builds a reply addressed back to the sender of the request. A size or request shorter than a
// header yields `size` zero bytes with no header and no checksum. A payload longer than the space
// after the header is truncated.
std::vector<char> FakeVellNetwork::ReplyTo(Request const& request, std::uint16_t type, std::size_t size,
                                           std::vector<char> const& payload)
{
    std::vector<char> bytes(size, 0);
    if (size < Vell::HeaderSize || request.bytes.size() < Vell::HeaderSize)
    {
        return bytes;
    }
    auto const asked = Vell::ReadHeader(request.bytes.data());
    MSG_CmdHdr header{};
    // Source and destination are swapped so the reply travels from the request's target back to
    // its sender.
    Vell::SetSourceId(header, Vell::GetDestinationId(asked));
    Vell::SetDestinationId(header, Vell::GetSourceId(asked));
    header.sourceClass = FrameClass;
    header.destinationClass = asked.sourceClass;
    header.length = static_cast<std::uint16_t>(size);
    header.command = type;
    header.messageId = asked.messageId;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::copy_n(payload.begin(), std::min(payload.size(), size - Vell::HeaderSize), bytes.begin() + Vell::HeaderSize);
    Vell::Message message;
    message.buffer = std::move(bytes);
    message.GenerateChecksum();
    return std::move(message.buffer);
}

// For example, AckTo(request, -2) gives a 36-byte type-2 message whose payload is the 4
// little-endian bytes of -2, placed directly after the header.
std::vector<char> FakeVellNetwork::AckTo(Request const& request, std::int32_t code)
{
    std::vector<char> payload(sizeof code);
    boost::endian::store_little_s32(reinterpret_cast<unsigned char*>(payload.data()), code);
    return ReplyTo(request, AckType, AckSize, payload);
}

void FakeVellNetwork::SetGetFrameHook(std::function<void(std::uint64_t)> hook)
{
    std::lock_guard lock(mutex_);
    getFrameHook_ = std::move(hook);
}

// The checksum is generated on a copy, so the caller's message is left untouched. Requests are
// recorded even when no responder is set.
std::optional<FakeVellNetwork::Answer> FakeVellNetwork::Record(std::uint64_t frameId, Vell::Message const& request,
                                                               SendKind kind, short expectedReplyType)
{
    Vell::Message sent = request;
    sent.GenerateChecksum();
    Request recorded{frameId, std::move(sent.buffer), kind, expectedReplyType};
    Responder responder;
    std::optional<Fault> fault;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        responder = responder_;
        // The fault count advances only when a responder exists. After FailExchange(2, f), the
        // first request takes untilFault_ from 2 to 1 and is answered normally; the second reaches
        // 0 and gets fault f.
        if (responder && untilFault_ != 0 && --untilFault_ == 0)
        {
            fault = fault_;
            faultHit_ = true;
        }
    }
    if (!responder)
    {
        return std::nullopt;
    }
    // The responder runs outside the mutex, so it may call other members of the fake.
    auto answer = responder(recorded);
    if (fault)
    {
        answer = Faulted(*fault, recorded, std::move(answer));
    }
    // Blocking sends cannot refuse to queue, so a refusal from the responder or a fault is
    // reported to them as a send failure.
    if (kind != SendKind::WithCallback && answer.kind == Answer::Kind::Refused)
    {
        answer.kind = Answer::Kind::SendFailed;
    }
    return answer;
}

// Timeout, SendFailed and Refused discard the responder's answer. RefusalAck replaces it with an
// acknowledge carrying RefusalCode. Only WrongSize reaches the code below the switch.
FakeVellNetwork::Answer FakeVellNetwork::Faulted(Fault fault, Request const& request, Answer answer)
{
    using Kind = Answer::Kind;
    switch (fault)
    {
    case Fault::Timeout:
        return Answer::Of(Kind::Timeout);
    case Fault::SendFailed:
        return Answer::Of(Kind::SendFailed);
    case Fault::Refused:
        return Answer::Of(Kind::Refused);
    case Fault::RefusalAck:
        return Answer::With(AckTo(request, RefusalCode));
    case Fault::WrongSize:
        break;
    }
    constexpr std::size_t Cut = 4;
    // A reply is cut only if at least header plus 8 bytes remain, which leaves at least 4 bytes
    // after the header once it is cut. Non-reply answers pass through unchanged.
    if (answer.kind != Kind::Reply || answer.bytes.size() < Vell::HeaderSize + 2 * Cut)
    {
        return answer;
    }
    Vell::Message message;
    message.buffer = std::move(answer.bytes);
    // For example, a 36-byte reply becomes 32 bytes, its header length is rewritten to 32 and the
    // checksum is regenerated, so only the size is wrong.
    message.buffer.resize(message.buffer.size() - Cut);
    auto header = Vell::ReadHeader(message.buffer.data());
    header.length = static_cast<std::uint16_t>(message.buffer.size());
    std::memcpy(message.buffer.data(), &header, sizeof header);
    message.GenerateChecksum();
    return Answer::With(std::move(message.buffer));
}

// Timeout, SendFailed, Never and Refused all count as no reply for the blocking sends.
std::optional<std::vector<char>> FakeVellNetwork::ReplyOf(std::optional<Answer> const& answer)
{
    if (!answer || answer->kind != Answer::Kind::Reply)
    {
        return std::nullopt;
    }
    return answer->bytes;
}

std::uint32_t FakeVellNetwork::GetBindingAddress() const
{
    std::lock_guard lock(mutex_);
    return bindingAddress_;
}

// With no reply, a default-constructed Command is returned. A reply whose command differs from
// expectedReplyType is returned with valid cleared.
Vell::Command<MSG_CmdHdr> FakeVellNetwork::SendMessageGetResponse(std::uint64_t frameId, Vell::Message& request,
                                                                  short expectedReplyType, Vell::TimeoutBehavior*)
{
    auto const reply = ReplyOf(Record(frameId, request, SendKind::GetResponse, expectedReplyType));
    if (!reply)
    {
        return {};
    }
    Vell::Command<MSG_CmdHdr> command(reply->data(), reply->size());
    if (command.valid)
    {
        command.valid = Vell::ReadHeader(command.buffer.data()).command == static_cast<std::uint16_t>(expectedReplyType);
    }
    return command;
}

// The acknowledge must be a complete message and long enough to hold the int32 at AckValueOffset;
// otherwise the result is false.
bool FakeVellNetwork::SendMessageGetAck(std::uint64_t frameId, Vell::Message& request, Vell::TimeoutBehavior*)
{
    auto const reply = ReplyOf(Record(frameId, request, SendKind::GetAck, 0));
    if (!reply || !Vell::IsCompleteMessage(reply->data(), reply->size()) ||
        reply->size() < AckValueOffset + sizeof(std::int32_t))
    {
        return false;
    }
    return boost::endian::load_little_s32(reinterpret_cast<unsigned char const*>(reply->data()) + AckValueOffset) ==
           AckAccepted;
}

bool FakeVellNetwork::SendMessageWithCallback(std::uint64_t frameId, Vell::Message& request, SendCallback callback,
                                              Vell::TimeoutBehavior*)
{
    using Kind = Answer::Kind;
    auto answer = Record(frameId, request, SendKind::WithCallback, 0);
    // No responder and Refused are the only cases where false is returned and the callback is
    // never called.
    if (!answer || answer->kind == Kind::Refused)
    {
        return false;
    }
    // Never reports success but drops the callback, so it is destroyed without ever being called.
    if (answer->kind == Kind::Never)
    {
        return true;
    }
    // The answer and callback are moved into the job; a kind other than Reply or Timeout reaches
    // the callback as SendFailed.
    std::function<void()> reply = [frameId, answer = std::move(*answer), callback = std::move(callback)] {
        switch (answer.kind)
        {
        case Kind::Reply:
            callback(frameId, answer.bytes.data(), answer.bytes.size(), Vell::ErrorCode::Ok);
            break;
        case Kind::Timeout:
            callback(frameId, nullptr, 0, Vell::ErrorCode::Timeout);
            break;
        default:
            callback(frameId, nullptr, 0, Vell::ErrorCode::SendFailed);
            break;
        }
    };
    {
        std::lock_guard lock(mutex_);
        // The held check and the push happen under the lock, so this cannot race with
        // ReleaseReplies. Posting happens after unlocking.
        if (holding_)
        {
            held_.push_back(std::move(reply));
            return true;
        }
    }
    replies_.Post(std::move(reply));
    return true;
}

FakeVellNetwork::Token<FakeVellNetwork::FrameHandler> FakeVellNetwork::SubscribeFrameAddedEvent(FrameHandler handler)
{
    return frameAdded_.Subscribe(handler);
}

FakeVellNetwork::Token<FakeVellNetwork::FrameHandler> FakeVellNetwork::SubscribeFrameRemovedEvent(FrameHandler handler)
{
    return frameRemoved_.Subscribe(handler);
}

FakeVellNetwork::Token<FakeVellNetwork::FrameHandler> FakeVellNetwork::SubscribeFrameChangedEvent(FrameHandler handler)
{
    return frameChanged_.Subscribe(handler);
}

FakeVellNetwork::Token<FakeVellNetwork::ModuleTopLevelHandler>
FakeVellNetwork::SubscribeModuleTopLevelEvent(ModuleTopLevelHandler handler)
{
    return moduleTopLevel_.Subscribe(handler);
}

FakeVellNetwork::Token<FakeVellNetwork::FrameInputMeterDataHandler>
FakeVellNetwork::SubscribeFrameInputMeterDataEvent(FrameInputMeterDataHandler handler)
{
    return frameInputMeterData_.Subscribe(handler);
}

FakeVellNetwork::Token<FakeVellNetwork::FrameDirtyHandler>
FakeVellNetwork::SubscribeFrameDirtyEvent(FrameDirtyHandler handler)
{
    return frameDirty_.Subscribe(handler);
}

FakeVellNetwork::Token<FakeVellNetwork::FrameJorvaStatusDataHandler>
FakeVellNetwork::SubscribeFrameJorvaStatusDataEvent(FrameJorvaStatusDataHandler handler)
{
    return frameJorvaStatusData_.Subscribe(handler);
}

FakeVellNetwork::Token<FakeVellNetwork::FrameClipHandler>
FakeVellNetwork::SubscribeFrameClipEvent(FrameClipHandler handler)
{
    return frameClip_.Subscribe(handler);
}

FakeVellNetwork::Token<FakeVellNetwork::FrameSelectionChangedHandler>
FakeVellNetwork::SubscribeFrameSelectionChangedEvent(FrameSelectionChangedHandler handler)
{
    return frameSelectionChanged_.Subscribe(handler);
}

std::vector<std::uint64_t> FakeVellNetwork::GetFrameIds() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> ids;
    ids.reserve(frames_.size());
    for (auto const& entry : frames_)
    {
        ids.push_back(entry.first);
    }
    return ids;
}

// The hook is copied under the lock but called without it, so it may block or call SetFrame or
// RemoveFrame. The table is then read afresh and reflects any such change.
Vell::Frame FakeVellNetwork::GetFrame(std::uint64_t frameId) const
{
    std::function<void(std::uint64_t)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = getFrameHook_;
    }
    if (hook)
    {
        hook(frameId);
    }
    std::lock_guard lock(mutex_);
    auto const found = frames_.find(frameId);
    if (found == frames_.end())
    {
        // A missing frame throws rather than returning a default frame; GetFrameIds lists the ids
        // present.
        throw Vell::UnknownFrameIdException(__FILE__, __LINE__, "Unknown frame id");
    }
    return found->second;
}
} // namespace Fakes
