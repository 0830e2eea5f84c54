#include <Vell/VellNetwork.h>

#include <Network/Server.h>
#include <Vell/BroadcastRecords.h>
#include <Vell/FrameList.h>
#include <Vell/Heart.h>

#include "ThreadBoundary.h"

#include <Logger/SeverityLogger.h>

#include <boost/endian/conversion.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <vector>

namespace Vell
{
namespace
{
constexpr std::uint32_t AckValue = 0xFFFFFFFE;
constexpr std::uint16_t AckType = 2;
constexpr std::int16_t SelectSize = 36;
constexpr std::size_t SelectFieldOffset = 28;
constexpr std::size_t AckValueOffset = 28;

std::string InterfaceAddress(Network::Enumerator const& enumerator, int index)
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= enumerator.NumInterfaces())
    {
        throw Exception(std::string(Common::SourceFileName(__FILE__)), __LINE__, "Invalid network binding");
    }
    auto const networkInterface = enumerator.GetInterface(index);
    if (!networkInterface.IsConnected())
    {
        throw Exception(std::string(Common::SourceFileName(__FILE__)), __LINE__,
                        "The selected network interface does not have a valid IP address");
    }
    return networkInterface.GetAddress();
}

std::string AddressText(unsigned long address)
{
    in_addr in{};
    in.s_addr = static_cast<in_addr_t>(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

// The select record of a frame; the checksum written.
Command<MSG_SelectMe> SelectRecord(IVellNetwork& network, std::uint64_t frameId, std::int16_t select)
{
    Command<MSG_SelectMe> record(network, frameId, SelectionType, SelectSize);
    record.buffer[SelectFieldOffset] = static_cast<char>(select & 0xFF);
    record.buffer[SelectFieldOffset + 1] = static_cast<char>((select >> 8) & 0xFF);
    record.GenerateChecksum();
    return record;
}
} // namespace

// One queued send, shared by its attempts and the registry until it ended.
struct VellNetwork::Send
{
    std::uint64_t key = 0;
    Destination destination;
    std::shared_ptr<Message const> message;
    std::uint64_t bytes = 0;
    SendCallback callback;
    // The default policy when the send uses it; a caller's is not owned.
    std::shared_ptr<TimeoutBehavior> policyOwner;
    std::uint32_t timeoutMs = 0;
    int attempts = 1;
    // A blocked caller waits for this send: queued ahead, shortened on silence.
    bool blocking = false;
    // The id every attempt carries, under which the frame table keeps the
    // send's entry between attempts.
    std::uint32_t messageId = 0;
    std::atomic<bool> ended{false};
    // An attempt of it was released by the controller and the frame's window
    // is not given back yet. An answer between attempts finds it false: the
    // attempt's time-out gave the window back already.
    std::atomic<bool> holdsWindow{false};
};

// --- construction ---------------------------------------------------------------------

VellNetwork::VellNetwork(NetworkType const& networkType, std::string const& address, IClock const& clock)
    : networkType_(networkType), clock_(clock),
      defaultPolicy_(std::make_shared<StandardTimeoutBehavior>())
{
    Initialize(address);
}

VellNetwork::VellNetwork(NetworkType const& networkType, int interfaceIndex)
    : networkType_(networkType),
      defaultPolicy_(std::make_shared<StandardTimeoutBehavior>())
{
    Initialize(InterfaceAddress(enumerator_, interfaceIndex));
}

VellNetwork::VellNetwork(NetworkType const& networkType, unsigned long address)
    : networkType_(networkType),
      defaultPolicy_(std::make_shared<StandardTimeoutBehavior>())
{
    Initialize(AddressText(address));
}

VellNetwork::~VellNetwork()
{
    Shutdown();
}

void VellNetwork::Initialize(std::string const& address)
{
    try
    {
        selectedFrame_ = 0;
        std::uint64_t const first = GetClockTick();
        std::uint64_t const second = GetClockTick();
        hostId_ = (first << 32) | second;
        hostClass_ = static_cast<short>(networkType_.GetHostClassId());
        server_ = std::make_shared<Network::Server>(address, networkType_.GetReceivePort(),
                                                    networkType_.GetTransmitPort());
        frameList_ = std::make_shared<FrameList>(networkType_, hostId_, *server_, clock_);
        server_->AddHandler(frameList_.get());
        frameRemovedToken_ = frameList_->FrameRemoved.Subscribe([this](std::uint64_t frameId) {
            Detail::RunGuarded("Forgetting a dropped frame", [&] { ForgetFrame(frameId); });
        });
        heart_ = std::make_shared<Heart>(*server_, hostId_, hostClass_, generator_,
                                         networkType_.GetBroadcastType());
    }
    catch (...)
    {
        // Nothing stays running when the network cannot be set up.
        Shutdown();
        throw;
    }
}

void VellNetwork::Shutdown() noexcept
{
    Stop();
    controller_.Join();
    heart_.reset();
    if (frameList_)
    {
        // Event handlers may still use the facade (and through it the frame
        // table and the server): they end here, while both are whole.
        frameList_->Stop();
    }
    if (server_ && frameList_)
    {
        server_->RemoveHandler(frameList_.get());
    }
    server_.reset();
    frameList_.reset();
}

// --- stopping ---------------------------------------------------------------------------

void VellNetwork::Stop()
{
    std::unordered_map<std::uint64_t, std::shared_ptr<Send>> pending;
    {
        std::lock_guard lock(sendsMutex_);
        running_ = false;
        pending.swap(sends_);
    }
    controller_.Stop();
    // Queued and in-flight sends end here, each exactly once.
    for (auto& entry : pending)
    {
        Complete(*entry.second, nullptr, 0, ErrorCode::SendFailed);
    }
}

void VellNetwork::SetTimeoutBehavior(std::shared_ptr<TimeoutBehavior> behavior)
{
    if (!behavior)
    {
        return;
    }
    std::lock_guard lock(policyMutex_);
    defaultPolicy_ = std::move(behavior);
}

// --- frame table ----------------------------------------------------------------------

bool VellNetwork::EnableBroadcastsForFrame(std::uint64_t frameId)
{
    return frameList_->EnableBroadcastsForFrame(frameId);
}

std::vector<std::uint64_t> VellNetwork::GetFrameIds() const
{
    return frameList_->GetFrameIds();
}

Destination VellNetwork::GetFrameDestination(std::uint64_t frameId)
{
    Destination destination;
    if (!frameList_->GetFrameDestination(frameId, destination))
    {
        throw UnknownFrameIdException(std::string(Common::SourceFileName(__FILE__)), __LINE__,
                                      "Attempting to access a frame with an index that doesn't exist");
    }
    return destination;
}

Frame VellNetwork::GetFrame(std::uint64_t frameId) const
{
    return frameList_->GetFrame(frameId);
}

std::uint64_t VellNetwork::GetMeterMessageQueueTime() const
{
    return frameList_->GetMeterMessageQueueTime();
}

std::uint32_t VellNetwork::GetMeterMessageQueueSize() const
{
    return frameList_->GetMeterMessageQueueSize();
}

std::uint32_t VellNetwork::GetBindingAddress() const
{
    return server_ ? server_->GetBindingAddress() : 0xFFFFFFFF;
}

std::uint16_t VellNetwork::GetBindingPort() const
{
    return server_ ? server_->GetBindingPort() : 0;
}

std::uint32_t VellNetwork::WaitAndCallback(std::uint32_t milliseconds, std::function<void()> function)
{
    return server_ ? server_->AyncWaitFor(milliseconds, std::move(function)) : 0;
}

bool VellNetwork::CancelWait(std::uint32_t ticket)
{
    return server_ ? server_->CancelWait(ticket) : false;
}

// --- subscriptions ----------------------------------------------------------------------

IVellNetwork::Token<IVellNetwork::FrameHandler> VellNetwork::SubscribeFrameAddedEvent(FrameHandler handler)
{
    return frameList_->FrameAdded.Subscribe(handler);
}

IVellNetwork::Token<IVellNetwork::FrameHandler> VellNetwork::SubscribeFrameRemovedEvent(FrameHandler handler)
{
    return frameList_->FrameRemoved.Subscribe(handler);
}

IVellNetwork::Token<IVellNetwork::FrameHandler> VellNetwork::SubscribeFrameChangedEvent(FrameHandler handler)
{
    return frameList_->FrameChanged.Subscribe(handler);
}

IVellNetwork::Token<IVellNetwork::ModuleTopLevelHandler>
VellNetwork::SubscribeModuleTopLevelEvent(ModuleTopLevelHandler handler)
{
    return frameList_->ModuleTopLevel.Subscribe(handler);
}

IVellNetwork::Token<IVellNetwork::FrameInputMeterDataHandler>
VellNetwork::SubscribeFrameInputMeterDataEvent(FrameInputMeterDataHandler handler)
{
    return frameList_->FrameInputMeterData.Subscribe(handler);
}

IVellNetwork::Token<IVellNetwork::FrameDirtyHandler> VellNetwork::SubscribeFrameDirtyEvent(FrameDirtyHandler handler)
{
    return frameList_->FrameDirty.Subscribe(handler);
}

IVellNetwork::Token<IVellNetwork::FrameJorvaStatusDataHandler>
VellNetwork::SubscribeFrameJorvaStatusDataEvent(FrameJorvaStatusDataHandler handler)
{
    return frameList_->FrameJorvaStatusData.Subscribe(handler);
}

IVellNetwork::Token<IVellNetwork::FrameClipHandler> VellNetwork::SubscribeFrameClipEvent(FrameClipHandler handler)
{
    return frameList_->FrameClip.Subscribe(handler);
}

IVellNetwork::Token<IVellNetwork::FrameSelectionChangedHandler>
VellNetwork::SubscribeFrameSelectionChangedEvent(FrameSelectionChangedHandler handler)
{
    return frameList_->FrameSelectionChanged.Subscribe(handler);
}

// --- sending once ---------------------------------------------------------------------

bool VellNetwork::SendMessageToFrameIgnoreResponse(std::uint64_t frameId, Message& message)
{
    Destination destination;
    if (!frameList_->GetFrameDestination(frameId, destination))
    {
        return false;
    }
    return SendMessageToFrameIgnoreResponse(destination, message);
}

bool VellNetwork::SendMessageToFrameIgnoreResponse(Destination destination, Message& message)
{
    message.GenerateChecksum();
    return frameList_->SendMessageToFrameIgnoreResponse(destination, message);
}

bool VellNetwork::SendBroadcastIgnoreResponse(Message& message)
{
    message.GenerateChecksum();
    return frameList_->SendBroadcastIgnoreResponse(message);
}

// --- sending with retries ----------------------------------------------------------------

bool VellNetwork::SendMessageWithCallback(std::uint64_t frameId, Message& request, SendCallback callback,
                                          TimeoutBehavior* timeout)
{
    Destination destination;
    if (!running_ || !frameList_->GetFrameDestination(frameId, destination))
    {
        return false;
    }
    return SendMessageWithCallback(destination, request, std::move(callback), timeout);
}

bool VellNetwork::SendMessageWithCallback(Destination destination, Message& request, SendCallback callback,
                                          TimeoutBehavior* timeout)
{
    return StartSend(destination, request, std::move(callback), timeout, Caller::TakesCallback);
}

bool VellNetwork::StartSend(Destination destination, Message& request, SendCallback callback,
                            TimeoutBehavior* timeout, Caller caller)
{
    auto send = std::make_shared<Send>();
    send->destination = destination;
    send->blocking = caller == Caller::Blocked;
    send->callback = std::move(callback);
    if (timeout == nullptr)
    {
        std::lock_guard lock(policyMutex_);
        send->policyOwner = defaultPolicy_;
        timeout = send->policyOwner.get();
    }
    // A policy without attempts still sends once; a negative wait is none.
    send->attempts = std::max(1, timeout->GetNumAttempts());
    if (send->blocking && IsSilent(destination.frameId))
    {
        send->attempts = 1;
    }
    send->timeoutMs = static_cast<std::uint32_t>(std::max(0, timeout->GetInitialTimeout()));
    request.GenerateChecksum();
    send->message = std::make_shared<Message const>(request);
    send->bytes = request.buffer.size();
    if (request.buffer.size() >= HeaderSize)
    {
        send->messageId = ReadHeader(request.buffer.data()).messageId;
    }
    {
        std::lock_guard lock(sendsMutex_);
        if (!running_)
        {
            return false;
        }
        send->key = ++nextSendKey_;
        sends_.emplace(send->key, send);
    }
    bool queued = false;
    try
    {
        queued = QueueAttempt(send, 0);
    }
    catch (CongestionWaitTimeoutException const&)
    {
        queued = false;
    }
    if (queued)
    {
        return true;
    }
    // Not queued: unless Stop ended it meanwhile (the callback then ran), the
    // send never happened and its callback is never called.
    if (send->ended.exchange(true))
    {
        return true;
    }
    Unregister(*send);
    return false;
}

bool VellNetwork::QueueAttempt(std::shared_ptr<Send> const& send, int attempt)
{
    return controller_.WaitThenCall(send->destination.frameId, send->bytes,
                                     [this, send, attempt] { Attempt(send, attempt); },
                                     send->blocking ? CongestionController::Precedence::Ahead
                                                    : CongestionController::Precedence::InOrder);
}

void VellNetwork::Attempt(std::shared_ptr<Send> const& send, int attempt)
{
    // Released by the controller: the frame's window is this attempt's.
    send->holdsWindow = true;
    if (send->ended || !running_)
    {
        GiveBackWindow(*send);
        return;
    }
    // All but the last attempt leave the send's entry waiting when their
    // time-out passes, so that an answer arriving before the next attempt
    // goes out still ends the send.
    auto const atDeadline =
        attempt + 1 < send->attempts ? FrameList::AtDeadline::KeepWaiting : FrameList::AtDeadline::End;
    bool const sent = frameList_->SendMessageToFrame(
        send->destination, *send->message, send->timeoutMs,
        [this, send, attempt](char const* data, std::size_t length, ErrorCode code) {
            RetryCallback(send, attempt, data, length, code);
        },
        atDeadline, send->key);
    if (!sent)
    {
        GiveBackWindow(*send);
        Complete(*send, nullptr, 0, ErrorCode::SendFailed);
    }
}

void VellNetwork::GiveBackWindow(Send& send)
{
    if (send.holdsWindow.exchange(false))
    {
        // An answer and a time-out account alike.
        controller_.OnReceivedAck(send.destination.frameId, send.bytes);
    }
}

void VellNetwork::RetryCallback(std::shared_ptr<Send> const& send, int attempt, char const* data,
                                std::size_t length, ErrorCode code)
{
    if (!running_)
    {
        // Stop ended the send; the entry a time-out left waiting goes too.
        if (code != ErrorCode::Ok)
        {
            frameList_->EndWaiting(send->messageId, send->key);
        }
        return;
    }
    auto const frameId = send->destination.frameId;
    if (code == ErrorCode::Ok)
    {
        // The answer to any attempt, on the wire or past its time-out.
        GiveBackWindow(*send);
        NoteAnswered(frameId);
        Complete(*send, data, length, ErrorCode::Ok);
        return;
    }
    // Counted before the window goes back: the frame's next request, and
    // whatever answers come after it, follow the count.
    int const unanswered = send->ended ? 0 : NoteUnanswered(frameId);
    GiveBackWindow(*send);
    if (send->ended)
    {
        // Ended meanwhile (answered between attempts, or its frame was
        // dropped): no further attempt, and the entry this time-out left
        // waiting goes.
        frameList_->EndWaiting(send->messageId, send->key);
        return;
    }
    int const next = attempt + 1;
    if (next >= send->attempts || (send->blocking && unanswered >= SilentAfterAttempts))
    {
        Complete(*send, nullptr, 0, ErrorCode::Timeout);
        return;
    }
    if (!QueueAttempt(send, next))
    {
        Complete(*send, nullptr, 0, ErrorCode::SendFailed);
    }
}

void VellNetwork::NoteAnswered(std::uint64_t frameId)
{
    std::lock_guard lock(silenceMutex_);
    unanswered_.erase(frameId);
}

int VellNetwork::NoteUnanswered(std::uint64_t frameId)
{
    std::lock_guard lock(silenceMutex_);
    // The table drops a frame before ForgetFrame runs (under this mutex), so a
    // count is either made here before that or not at all.
    if (!frameList_->HasFrame(frameId))
    {
        return 0;
    }
    return ++unanswered_[frameId];
}

bool VellNetwork::IsSilent(std::uint64_t frameId)
{
    std::lock_guard lock(silenceMutex_);
    auto const found = unanswered_.find(frameId);
    return found != unanswered_.end() && found->second >= SilentAfterAttempts;
}

void VellNetwork::ForgetFrame(std::uint64_t frameId)
{
    {
        std::lock_guard lock(silenceMutex_);
        if (frameList_->HasFrame(frameId))
        {
            return;
        }
        unanswered_.erase(frameId);
    }
    std::vector<std::shared_ptr<Send>> ending;
    {
        std::lock_guard lock(sendsMutex_);
        for (auto const& [key, send] : sends_)
        {
            if (send->destination.frameId == frameId)
            {
                ending.push_back(send);
            }
        }
    }
    // Outside the registry's mutex: Complete unregisters and calls back.
    for (auto const& send : ending)
    {
        Complete(*send, nullptr, 0, ErrorCode::SendFailed);
    }
}

void VellNetwork::Unregister(Send const& send)
{
    std::lock_guard lock(sendsMutex_);
    sends_.erase(send.key);
}

void VellNetwork::Complete(Send& send, char const* data, std::size_t length, ErrorCode code)
{
    if (code != ErrorCode::Ok && frameList_)
    {
        // Its entry, if waiting between attempts, goes before the send ends:
        // an answer after the end is unclaimed. (An answer takes the entry
        // itself.)
        frameList_->EndWaiting(send.messageId, send.key);
    }
    if (send.ended.exchange(true))
    {
        return;
    }
    Unregister(send);
    if (code != ErrorCode::Ok)
    {
        data = nullptr;
        length = 0;
    }
    auto const frameId = send.destination.frameId;
    Detail::RunGuarded("Send callback", [&] {
        if (send.callback)
        {
            send.callback(frameId, data, length, code);
        }
    });
    // What the callback holds goes with the send, not with the last attempt.
    send.callback = nullptr;
}

// --- blocking requests ----------------------------------------------------------------

Command<MSG_CmdHdr> VellNetwork::SendMessageGetResponse(std::uint64_t frameId, Message& request,
                                                        short expectedReplyType, TimeoutBehavior* timeout)
{
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    Command<MSG_CmdHdr> reply;

    std::unique_lock lock(mutex);
    auto callback = [&](std::uint64_t, char const* data, std::size_t length, ErrorCode code) {
        std::lock_guard callbackLock(mutex);
        if (code == ErrorCode::Ok)
        {
            reply = Command<MSG_CmdHdr>(data, length);
        }
        done = true;
        condition.notify_all();
    };
    bool queued = false;
    try
    {
        Destination destination;
        queued = running_ && frameList_->GetFrameDestination(frameId, destination) &&
                 StartSend(destination, request, callback, timeout, Caller::Blocked);
    }
    catch (CongestionWaitTimeoutException const&)
    {
        queued = false;
    }
    if (!queued)
    {
        return {};
    }
    condition.wait(lock, [&] { return done; });
    lock.unlock();

    if (!reply.valid)
    {
        // A stopped network does not switch the frame to broadcasting, nor
        // does a frame the table dropped meanwhile get a destination again.
        auto const wasBroadcasting = running_ ? frameList_->EnableBroadcastsForKnownFrame(frameId) : std::nullopt;
        if (!wasBroadcasting || *wasBroadcasting)
        {
            return {};
        }
        TOLVO_LOG(Common::Info) << "No reply from frame [" << Common::FrameIDFormatter(frameId)
                                << "], repeating the request by broadcast";
        return SendMessageGetResponse(frameId, request, expectedReplyType, nullptr);
    }
    auto const type = ReadHeader(reply.buffer.data()).command;
    reply.valid = reply.buffer.size() >= HeaderSize &&
                  static_cast<std::uint16_t>(type) == static_cast<std::uint16_t>(expectedReplyType);
    return reply;
}

bool VellNetwork::SendMessageGetAck(std::uint64_t frameId, Message& request, TimeoutBehavior* timeout)
{
    request.GenerateChecksum();
    auto const reply = SendMessageGetResponse(frameId, request, AckType, timeout);
    // An acknowledge too short to hold its value is not an acknowledge.
    return reply.valid && reply.buffer.size() >= AckValueOffset + 4 &&
           boost::endian::load_little_u32(
               reinterpret_cast<unsigned char const*>(reply.buffer.data() + AckValueOffset)) == AckValue;
}

// --- selection ------------------------------------------------------------------------

bool VellNetwork::SelectFrame(std::uint64_t frameId)
{
    try
    {
        auto record = SelectRecord(*this, frameId, 1);
        // Waited for so that a silent frame is asked once more by broadcast
        // before the former one is deselected. What it answers is not used:
        // the frame counts as selected either way, so the next selection
        // still sends it the deselect record.
        SendMessageGetAck(frameId, record, nullptr);
    }
    catch (Exception const&)
    {
        return false;
    }
    auto const previous = selectedFrame_.load();
    // Selecting the selected frame again must not deselect it.
    if (previous != 0 && previous != frameId)
    {
        try
        {
            auto record = SelectRecord(*this, previous, 0);
            Destination destination;
            if (frameList_->GetFrameDestination(previous, destination))
            {
                frameList_->SendMessageToFrameIgnoreResponse(destination, record);
            }
        }
        catch (Exception const&)
        {
        }
    }
    selectedFrame_ = frameId;
    return true;
}
} // namespace Vell
