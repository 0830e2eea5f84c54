#include <VellExtension/Items/BaseVellItem.h>

#include <VellExtension/Items/Detail/ExceptionText.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/IVellServices.h>

#include <Common/IDeviceComponentHost.h>
#include <OCAModel/IOcaDevice.h>
#include <OCAModel/IOcaRoot.h>
#include <Vell/IVellNetwork.h>

#include <boost/endian/conversion.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace VellExtension
{
namespace
{
// Schedules every item of a walk that transfers by itself; items whose parent
// manages their transfers are passed over, as their parent is visited too.
class ScheduleTransferVisitor : public IVellItemVisitor
{
public:
    enum Direction
    {
        Read,
        Write,
    };

    explicit ScheduleTransferVisitor(Direction direction) : direction_(direction) {}

    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        auto* const base = dynamic_cast<BaseVellItem*>(item.get());
        if (base == nullptr || base->GetParentManagesPhysical())
        {
            return true;
        }
        if (direction_ == Read)
        {
            base->ScheduleTransferFromPhysical();
        }
        else
        {
            base->ScheduleTransferToPhysical();
        }
        return true;
    }

private:
    Direction direction_;
};

// The item's OCA role, for log lines.
std::string RoleOf(BaseVellItem const& item)
{
    auto const* const object = dynamic_cast<OCAModel::IOcaRoot const*>(&item);
    if (object == nullptr)
    {
        return "Non-OCA Item";
    }
    std::string role;
    object->GetRole(role);
    return role;
}

constexpr std::size_t LengthFieldOffset = offsetof(MSG_CmdHdr, length);
constexpr std::size_t LengthFieldEnd = LengthFieldOffset + sizeof(MSG_CmdHdr::length);

// A received datagram as the item sees it: valid when it is at least as long
// as the signed length in its header says (a negative length never is). The
// library's wrapper also asks for a whole header; here a shorter datagram that
// holds the length field is taken by the same rule, so that the size check
// names its length. A datagram too short to hold that field stays empty and
// invalid.
Vell::Command<MSG_CmdHdr> WrapReply(char const* data, std::size_t length)
{
    Vell::Command<MSG_CmdHdr> reply;
    if (data == nullptr || length < LengthFieldEnd)
    {
        return reply;
    }
    auto const declared =
        boost::endian::load_little_s16(reinterpret_cast<unsigned char const*>(data) + LengthFieldOffset);
    if (declared < 0 || static_cast<std::size_t>(declared) > length)
    {
        return reply;
    }
    reply.buffer.assign(data, data + length);
    reply.valid = true;
    return reply;
}

std::string SizeText(std::string const& requestName, std::size_t expected, std::size_t received)
{
    return "Message " + requestName + " unexpected response message size. Expected (" + std::to_string(expected) +
           ") Got (" + std::to_string(received) + ")";
}
} // namespace

BaseVellItem::BaseVellItem(IVellDeviceInstance& device)
    : device_(device), transferState_(std::make_shared<ItemTransferState>())
{
}

BaseVellItem::~BaseVellItem() = default;

void BaseVellItem::HandleVellEvent()
{
    ScheduleTransferFromPhysical();
}

bool BaseVellItem::Accept(IVellItemVisitor& visitor)
{
    return visitor.Visit(shared_from_this());
}

void BaseVellItem::SetParentID(std::uint32_t parentID)
{
    parentID_ = parentID;
}

void BaseVellItem::AddChild(std::shared_ptr<IVellItem>)
{
    throw std::runtime_error("Unsupported operation, AddChild");
}

void BaseVellItem::RemoveChild(std::shared_ptr<IVellItem>)
{
    throw std::runtime_error("Unsupported operation, RemoveChild");
}

void BaseVellItem::Update()
{
    auto const transfer = scheduledTransfer_;
    char const* direction = "' (None).";
    if (transfer == NotInitialized || transfer == FromPhysical)
    {
        direction = "' From Physical.";
    }
    else if (transfer == ToPhysical)
    {
        direction = "' TO Physical.";
    }
    TOLVO_LOG(Common::Trace) << "[" << Common::FrameIDFormatter(device_.GetFrameID()) << "] Update '" << RoleOf(*this)
                             << direction;
    if (transfer == NotInitialized || transfer == FromPhysical)
    {
        TransferFromPhysical();
    }
    else if (transfer == ToPhysical)
    {
        TransferToPhysical();
    }
    // Once the transfer is done, repeats included, the read asked for
    // meanwhile.
    if (readWhenDone_ && scheduledTransfer_ == None)
    {
        ScheduleTransferFromPhysical();
    }
}

void BaseVellItem::Invalidate()
{
    device_.InvalidateItem(*this);
}

bool BaseVellItem::Equals(IVellItem const& other) const
{
    return typeid(*this) == typeid(other);
}

bool BaseVellItem::IsInitialized() const
{
    return scheduledTransfer_ != NotInitialized;
}

nlohmann::json BaseVellItem::SerializeItem() const
{
    return nullptr;
}

void BaseVellItem::DeserializeItem(nlohmann::json const&)
{
    transferState_ = std::make_shared<ItemTransferState>();
}

void BaseVellItem::TransferFromPhysical()
{
    ClearScheduledTransfer();
}

void BaseVellItem::TransferToPhysical()
{
    ClearScheduledTransfer();
}

void BaseVellItem::ScheduleTransferFromPhysical()
{
    if (parentManagesPhysical_)
    {
        ParentForScheduling().ScheduleTransferFromPhysical();
        return;
    }
    if (scheduledTransfer_ == ToPhysical || (scheduledTransfer_ != None && transferState_->IsOngoingTransfer()))
    {
        // A write is scheduled or unanswered, or a read was sent and its
        // reply is not yet handled; either keeps its mark until it is done.
        // The amplifier may hold another value by then (it changed the value
        // after it answered the read or took the write, and says so in a
        // change notice, or it refused the write): dropped, this read would
        // leave the older value shown for good. It goes once the transfer is
        // done (Update), once however often it was asked for meanwhile.
        readWhenDone_ = true;
        return;
    }
    if (scheduledTransfer_ != None)
    {
        // A read that is scheduled but not sent goes out after the change.
        return;
    }
    readWhenDone_ = false;
    ScheduleRead();
}

void BaseVellItem::ScheduleRead()
{
    repeats_ = 0;
    SetMark(FromPhysical);
    device_.InvalidateItem(*this);
}

void BaseVellItem::ScheduleTransferToPhysical()
{
    if (parentManagesPhysical_)
    {
        ParentForScheduling().ScheduleTransferToPhysical();
        return;
    }
    if (scheduledTransfer_ == ToPhysical && writeInFlight_ && transferState_->IsOngoingTransfer())
    {
        // The network still repeats the earlier write until it is answered;
        // a newer write sent now could reach the device before one of those
        // repeats, which would then put the older values back. The newer
        // values go once the earlier write is answered.
        writeAgainWhenAnswered_ = true;
        repeats_ = 0;
        device_.InvalidateItem(*this);
        return;
    }
    repeats_ = 0;
    SetMark(ToPhysical);
    device_.InvalidateItem(*this);
}

void BaseVellItem::ScheduleTransferFromPhysicalRecursive()
{
    ScheduleTransferVisitor visitor(ScheduleTransferVisitor::Read);
    Accept(visitor);
}

void BaseVellItem::ScheduleTransferToPhysicalRecursive()
{
    ScheduleTransferVisitor visitor(ScheduleTransferVisitor::Write);
    Accept(visitor);
}

void BaseVellItem::ClearScheduledTransfer()
{
    SetMark(None);
}

void BaseVellItem::SetScheduledTransfer(ScheduledTransfer transfer)
{
    // Set outright (a recall that keeps the transfer the item had, say): a
    // read kept for after a transfer goes with it, unless a write is set.
    if (transfer != ToPhysical)
    {
        readWhenDone_ = false;
    }
    SetMark(transfer);
}

void BaseVellItem::SetMark(ScheduledTransfer transfer)
{
    scheduledTransfer_ = transfer;
    writeAgainWhenAnswered_ = false;
    repeatWhenAnswered_ = None;
    writeInFlight_ = false;
    transferState_->Clear();
    if (transfer != None)
    {
        TellParentScheduled();
    }
}

bool BaseVellItem::HasScheduledWork() const
{
    return scheduledTransfer_ != None;
}

void BaseVellItem::OnDescendantScheduled()
{
}

void BaseVellItem::TellParentScheduled()
{
    if (auto const parent = parentItem_.lock())
    {
        parent->OnDescendantScheduled();
    }
}

BaseVellItem::ScheduledTransfer BaseVellItem::GetScheduledTransfer() const
{
    return scheduledTransfer_;
}

IVellDeviceInstance& BaseVellItem::GetParentDevice()
{
    return device_;
}

IVellDeviceInstance const& BaseVellItem::GetParentDevice() const
{
    return device_;
}

std::uint32_t BaseVellItem::GetParentID() const
{
    return parentID_;
}

void BaseVellItem::SetParentManagesPhysical(bool managed)
{
    parentManagesPhysical_ = managed;
}

bool BaseVellItem::GetParentManagesPhysical() const
{
    return parentManagesPhysical_;
}

void BaseVellItem::SetParentItem(std::weak_ptr<BaseVellItem> parent)
{
    parentItem_ = std::move(parent);
}

bool BaseVellItem::IsOngoingTransfer() const
{
    return transferState_->IsOngoingTransfer();
}

BaseVellItem& BaseVellItem::ParentForScheduling() const
{
    auto const parent = parentItem_.lock();
    if (!parent)
    {
        // As a lookup of the parent by its object number would fail.
        throw OCAModel::IOcaDevice::ObjectNotFoundException(OCAModel::OcaObjectIdentification({}, 1, parentID_));
    }
    // The parent lives on in the device's tree, which owns this item too.
    return *parent;
}

VellNetworkTrackedPtr BaseVellItem::TakeNetwork()
{
    return device_.GetServices().GetNetwork();
}

void BaseVellItem::SendRequest(VellNetworkTrackedPtr const& network, Vell::Message& request,
                               MessageQualifier const& qualifier)
{
    auto& services = device_.GetServices();
    auto const frameID = device_.GetFrameID();
    // The frame's handle is looked up when the reply comes, not now: the
    // frame may have been announced again meanwhile (a new handle for the
    // device), or lost (no handle: its loss asked for the device's update).
    Vell::IVellNetwork::SendCallback callback =
        [&services, state = transferState_, qualifier, frameID](std::uint64_t replyFrameID, char const* data,
                                                                std::size_t length, Vell::ErrorCode code) noexcept {
            try
            {
                std::optional<Vell::Command<MSG_CmdHdr>> outcome;
                if (code == Vell::ErrorCode::Ok)
                {
                    outcome = WrapReply(data, length);
                }
                if (!state->StoreOutcomeIfWaiting(qualifier, std::move(outcome)))
                {
                    // A reply to a transfer that was cleared meanwhile.
                    return;
                }
                services.RequestDeviceUpdate(services.GetInstanceHandleForFrameID(frameID));
            }
            catch (...)
            {
                try
                {
                    TOLVO_LOG(Common::Error)
                        << "[" << Common::FrameIDFormatter(replyFrameID) << "] Handling the reply to message "
                        << MessageTypeToString::Map(qualifier.messageType) << " Token " << qualifier.token
                        << " failed: " << Detail::CurrentExceptionText();
                }
                catch (...)
                {
                    // Logging is best effort on the network's threads.
                }
            }
        };
    writeInFlight_ = scheduledTransfer_ == ToPhysical;
    // Set before the request leaves, so that a fast reply finds it.
    transferState_->SetTransferState(qualifier, ItemTransferState::WaitingForResponse);
    transferState_->InvalidatePendingResponseMessage(qualifier);
    if (!network.network->SendMessageWithCallback(frameID, request, callback, nullptr))
    {
        // Refused: no callback follows, so the request ends here as one that
        // could not be sent, and the next update reports it.
        callback(frameID, nullptr, 0, Vell::ErrorCode::SendFailed);
    }
}

void BaseVellItem::RepeatFailedTransfer(ScheduledTransfer transfer)
{
    if (transfer == None || repeats_ >= FailedTransferRepeats)
    {
        return;
    }
    if (transferState_->IsOngoingTransfer())
    {
        // Other requests of the same transfer are still out: it goes again
        // once they are answered.
        if (scheduledTransfer_ == transfer && repeatWhenAnswered_ == None)
        {
            repeatWhenAnswered_ = transfer;
            ++repeats_;
        }
        return;
    }
    if (scheduledTransfer_ != None)
    {
        return;
    }
    ++repeats_;
    SetMark(transfer);
    device_.InvalidateItem(*this);
}

Vell::Command<MSG_CmdHdr> BaseVellItem::TakePendingReply(MessageQualifier const& qualifier)
{
    auto reply = transferState_->GetPendingResponseMessage(qualifier);
    transferState_->Complete(qualifier);
    if (!transferState_->IsOngoingTransfer())
    {
        auto const next = writeAgainWhenAnswered_ ? ToPhysical : repeatWhenAnswered_;
        SetMark(next);
        if (next != None)
        {
            device_.InvalidateItem(*this);
        }
    }
    return reply;
}

std::optional<std::string> BaseVellItem::CheckReply(Vell::Command<MSG_CmdHdr> const& reply, std::uint16_t requestType,
                                                    std::uint16_t responseType, std::size_t responseSize)
{
    auto const requestName = MessageTypeToString::Map(requestType);
    auto const length = reply.buffer.size();
    if (!reply.valid)
    {
        return "Message " + requestName + " failed.";
    }
    if (length < sizeof(MSG_CmdHdr))
    {
        return SizeText(requestName, responseSize, length);
    }
    std::uint16_t const command = Vell::ReadHeader(reply.buffer.data()).command;
    if (command != responseType)
    {
        return "Message " + requestName + " unexpected response message. Expected (" +
               MessageTypeToString::Map(responseType) + ") Got (" + MessageTypeToString::Map(command) + ")";
    }
    if (length != responseSize)
    {
        return SizeText(requestName, responseSize, length);
    }
    return std::nullopt;
}
} // namespace VellExtension
