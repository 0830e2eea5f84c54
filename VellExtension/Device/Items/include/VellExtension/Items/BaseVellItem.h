#pragma once

// The base of every item of a device instance's tree. It decides when an item
// talks to its amplifier; the item's own TransferFromPhysical and
// TransferToPhysical decide how, through the transfer templates below.
//
// Scheduling. Each item keeps a scheduled-transfer mark: NotInitialized at
// construction (read on the next update), FromPhysical (read), ToPhysical
// (write) or None. Scheduling a read acts only on None, so repeated read
// requests neither restart a pending transfer nor signal the device again;
// scheduling a write always replaces the mark. Either one that acts clears the
// item's transfer state (so a reply to an earlier request is dropped) and
// asks the device instance for an update. Update turns the mark into one call
// of the item's transfer; the transfer clears the mark when it is done. A read
// asked for while a write is scheduled or unanswered, or while a read was
// sent and its reply is not yet handled, is not dropped but kept for after
// it: the amplifier's change notice may come after it answered that read or
// took that write and before the update that handles the answer, and the
// value it changed to would otherwise never be read. Update schedules that
// read, once however often it was asked for, when the transfer is done (its
// repeats and a newer write included). A read scheduled but not yet sent
// needs nothing kept: it goes out after the change.
// Setting a mark other than None also tells the block the item belongs to
// (and through it each block above), so that a device's update walks only the
// branches that hold a marked item, however large the tree (see VellBlock).
//
// An item whose parent manages its transfers (a block that reads several
// children in one message) never transfers by itself: it forwards every
// scheduling to the parent item that the adopting block set, and fails with
// OCAModel::IOcaDevice::ObjectNotFoundException (carrying the parent ID) when
// that parent is gone.
//
// Transfers. The templates take the request's type from the request record
// and the reply's type and size from the record's Reply (MessageRecord.h): a
// request paired with another reply does not compile, nor does a write whose
// record the amplifier answers with anything but MSG_Ack. A transfer is keyed
// by the request's type and a token that tells apart the transfers of one
// type that one item runs side by side (0 where there is only one).
//
// A transfer never blocks: the first call of a template builds and
// sends the request and returns; the reply callback stores the reply in the
// item's ItemTransferState on a network thread and asks the host for another
// update; the next call of the same template checks the reply and hands it to
// the item. An item that sends several requests in one transfer sends each
// once: a request whose reply was handled is not sent again while the others
// are out (each of their replies brings an update), only at the item's next
// scheduling. The callback holds the store (shared), its qualifier, the frame ID
// and the extension's services, never the item, so a late reply writes into a
// store that nobody reads any more; it asks for the update through the handle
// the frame has when the reply comes (none once the frame is lost, whose loss
// asked for the device's update already). A request the network
// refuses (frame gone, network stopped, congestion wait timed out) ends as a
// request without reply would: Error, then "Message <name> failed.".
//
// Threads and locks. Everything but the reply callback runs with the device's
// recursive mutex held (update workers, HTTP threads, the frame-event thread);
// the mark, the parent fields and the pointer to the store are guarded by that
// lock alone. The callback takes only the store's mutex and then, with it
// released, the host's locks inside InvalidateDeviceInstance (see the lock
// table in VellExtension/Core/VellManager.h).
//
// The template bodies stay in this header: their log lines name it.

#include <VellExtension/Items/IVellDeviceInstance.h>
#include <VellExtension/Items/IVellItem.h>
#include <VellExtension/Items/IVellNetworkAuthority.h>
#include <VellExtension/Items/ItemTransferState.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/MessageRecord.h>
#include <VellExtension/Messages/MessageTypeToString.h>

#include <Logger/SeverityLogger.h>
#include <Vell/Frame.h>
#include <Vell/Message.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace VellExtension
{
class BaseVellItem : public IVellItem
{
public:
    enum ScheduledTransfer : int
    {
        None = 0,
        NotInitialized = 1,
        FromPhysical = 2,
        ToPhysical = 3,
    };

    // What a multi-message reply handler wants next.
    enum MultiMessageStatus : int
    {
        MoreMessages = 0,
        Complete = 1,
    };

    // How often a transfer whose exchange failed goes again for one asking.
    static constexpr int FailedTransferRepeats = 2;

    using MessageQualifier = ::VellExtension::MessageQualifier;
    using ItemTransferState = ::VellExtension::ItemTransferState;

    // Called with the failed check's text and a copy of the reply.
    using ErrorHandler = std::function<void(std::string const& text, Vell::Command<MSG_CmdHdr> reply)>;
    template <typename Req>
    using Filler = std::function<void(Req&)>;
    template <typename Req>
    using MultiFiller = std::function<void(Req&, unsigned long long offset)>;
    // The reply's type is never deduced from the function object: it is the
    // request's, or the one the caller names.
    template <typename Resp>
    using Reader = std::function<void(std::type_identity_t<Resp> const&)>;
    template <typename Resp>
    using ReplyHandler =
        std::function<MultiMessageStatus(std::type_identity_t<Resp> const&, unsigned long long* offset)>;

    explicit BaseVellItem(IVellDeviceInstance& device);
    ~BaseVellItem() override;

    BaseVellItem(BaseVellItem const&) = delete;
    BaseVellItem& operator=(BaseVellItem const&) = delete;

    // IVellItem defaults; GetID and GetVellClassID are the derived item's.
    void HandleVellEvent() override;
    bool Accept(IVellItemVisitor& visitor) override;
    void SetParentID(std::uint32_t parentID) override;
    void AddChild(std::shared_ptr<IVellItem> child) override;
    void RemoveChild(std::shared_ptr<IVellItem> child) override;
    void Update() override;
    void Invalidate() override;
    bool Equals(IVellItem const& other) const override;
    bool IsInitialized() const override;
    nlohmann::json SerializeItem() const override;
    // Ignores the data; the item gets a new, empty transfer state (replies
    // still in flight land in the old one) and keeps its mark.
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    void ScheduleTransferFromPhysical();
    void ScheduleTransferToPhysical();
    // The item and, for a block, its whole subtree.
    void ScheduleTransferFromPhysicalRecursive();
    void ScheduleTransferToPhysicalRecursive();
    // The transfer is done; a read kept for after it stays for Update.
    void ClearScheduledTransfer();
    // Sets the mark outright; any mark but a write drops a read kept for
    // after the transfer.
    void SetScheduledTransfer(ScheduledTransfer transfer);
    ScheduledTransfer GetScheduledTransfer() const;

    // Whether Update has anything to do: a mark other than None (a block also
    // counts marked items below it).
    virtual bool HasScheduledWork() const;
    // Told by an item of this one's subtree that its mark was set; a block
    // notes it (see VellBlock), a plain item has no subtree.
    virtual void OnDescendantScheduled();

    IVellDeviceInstance& GetParentDevice();
    IVellDeviceInstance const& GetParentDevice() const;
    std::uint32_t GetParentID() const;
    void SetParentManagesPhysical(bool managed);
    bool GetParentManagesPhysical() const;
    // The item that schedules for this one while its parent manages its
    // transfers: set by the block that adopts it, cleared when it lets go.
    void SetParentItem(std::weak_ptr<BaseVellItem> parent);
    bool IsOngoingTransfer() const;

    // A write, acknowledged by the amplifier with MSG_Ack. A read and a
    // write of one item keep separate states, as their records' types differ.
    template <RequestRecord Req>
    bool SendDataToPhysicalIfTransferAllowed(std::uint32_t token, Filler<Req> filler);

    // A read with the default error handler, which fails the transfer with
    // the check's text. Resp is the request's reply; naming another one does
    // not compile.
    template <RequestRecord Req, typename Resp = ReplyOf<Req>>
    bool RequestDataFromPhysicalIfTransferAllowed(std::uint32_t token, Filler<Req> filler, Reader<Resp> reader);

    // A read with the item's own error handler.
    template <RequestRecord Req, typename Resp = ReplyOf<Req>>
    bool RequestDataFromPhysicalIfTransferAllowed(std::uint32_t token, Filler<Req> filler, Reader<Resp> reader,
                                                  ErrorHandler errorHandler);

    // One step of a transfer of one or more request/reply exchanges, each
    // request carrying an offset: the first 0, each further one what the
    // previous reply's handler left. False when the device allows no transfer
    // or the network does not know its frame; true otherwise (a request was
    // sent, a reply is awaited, or a reply was handled).
    template <RequestRecord Req, typename Resp = ReplyOf<Req>>
    bool RequestMultiDataFromPhysicalIfTransferAllowed(std::uint32_t token, MultiFiller<Req> filler,
                                                       ReplyHandler<Resp> handler, ErrorHandler errorHandler);

protected:
    // Tells the block the item belongs to, if any, that its subtree holds a
    // mark.
    void TellParentScheduled();

    // The reader of the write form: logs a refusal and schedules a read. For
    // a write that must know when its acknowledge was handled, as the read
    // template's reader.
    void AcknowledgeCheck(MSG_Ack const& ack, MessageQualifier const& qualifier);

private:
    // The parent item that scheduling is forwarded to.
    BaseVellItem& ParentForScheduling() const;
    // Sets the mark, clears the transfer state and tells the parent block of
    // a mark.
    void SetMark(ScheduledTransfer transfer);
    // Marks a read and asks for an update; a read kept for after the
    // transfer stays (the next message of a multi-message read).
    void ScheduleRead();
    // The device's network with its tracker; throws
    // IVellServices::NetworkNotInitializedException without one.
    VellNetworkTrackedPtr TakeNetwork();
    // Marks the qualifier waiting and hands the request to the network.
    void SendRequest(VellNetworkTrackedPtr const& network, Vell::Message& request,
                     MessageQualifier const& qualifier);
    // A read or write whose exchange failed goes again at the next update
    // (a first read keeps the item uninitialized until it succeeds), or,
    // while other requests of it are still out, once they are answered;
    // not when the item has another transfer scheduled by then, and never a
    // request that goes once (SentOnce: a reset). It goes again at most
    // FailedTransferRepeats times for one asking (a scheduling from outside
    // the repeat), as the alive handler makes the device dead at an item's
    // third failure: that alone does not bound it where another exchange of
    // the same transfer succeeds and so clears the item's failures.
    void RepeatFailedTransfer(ScheduledTransfer transfer);
    // The qualifier's reply, its state erased and the qualifier done for
    // this transfer; the mark is cleared when no other transfer of the item
    // is ongoing.
    Vell::Command<MSG_CmdHdr> TakePendingReply(MessageQualifier const& qualifier);
    // The text of the first check the reply fails, or nothing.
    static std::optional<std::string> CheckReply(Vell::Command<MSG_CmdHdr> const& reply, std::uint16_t requestType,
                                                 std::uint16_t responseType, std::size_t responseSize);

    IVellDeviceInstance& device_;
    std::uint32_t parentID_ = 0;
    bool parentManagesPhysical_ = false;
    std::weak_ptr<BaseVellItem> parentItem_;
    std::shared_ptr<ItemTransferState> transferState_;
    ScheduledTransfer scheduledTransfer_ = NotInitialized;
    // A write was asked for while an earlier write of this item was still
    // unanswered; it goes once that one is answered (see
    // ScheduleTransferToPhysical).
    bool writeAgainWhenAnswered_ = false;
    // A transfer one of whose exchanges failed while others were still out;
    // it goes again once they are answered (see RepeatFailedTransfer).
    ScheduledTransfer repeatWhenAnswered_ = None;
    // The repeats of a failed transfer since the item was last asked for one.
    int repeats_ = 0;
    // The requests now in flight were sent by a write.
    bool writeInFlight_ = false;
    // A read was asked for while a write was scheduled or unanswered, or a
    // read was out; Update schedules it once the mark is None. Ended when a
    // read is scheduled from None or the mark is set outright to anything
    // but a write.
    bool readWhenDone_ = false;
};

template <RequestRecord Req>
bool BaseVellItem::SendDataToPhysicalIfTransferAllowed(std::uint32_t token, Filler<Req> filler)
{
    static_assert(std::is_same_v<ReplyOf<Req>, MSG_Ack>, "a write is answered by the acknowledge");
    MessageQualifier const qualifier{Req::Type, token};
    return RequestDataFromPhysicalIfTransferAllowed<Req>(
        token, std::move(filler), [this, qualifier](MSG_Ack const& ack) { AcknowledgeCheck(ack, qualifier); });
}

template <RequestRecord Req, typename Resp>
bool BaseVellItem::RequestDataFromPhysicalIfTransferAllowed(std::uint32_t token, Filler<Req> filler,
                                                            Reader<Resp> reader)
{
    return RequestDataFromPhysicalIfTransferAllowed<Req, Resp>(token, std::move(filler), std::move(reader),
                                                               &ThrowVellNetworkMessageError);
}

template <RequestRecord Req, typename Resp>
bool BaseVellItem::RequestDataFromPhysicalIfTransferAllowed(std::uint32_t token, Filler<Req> filler,
                                                            Reader<Resp> reader, ErrorHandler errorHandler)
{
    return RequestMultiDataFromPhysicalIfTransferAllowed<Req, Resp>(
        token, [filler = std::move(filler)](Req& record, unsigned long long) { filler(record); },
        [reader = std::move(reader)](Resp const& record, unsigned long long*) {
            reader(record);
            return Complete;
        },
        std::move(errorHandler));
}

template <RequestRecord Req, typename Resp>
bool BaseVellItem::RequestMultiDataFromPhysicalIfTransferAllowed(std::uint32_t token, MultiFiller<Req> filler,
                                                                 ReplyHandler<Resp> handler, ErrorHandler errorHandler)
{
    static_assert(std::is_same_v<Resp, ReplyOf<Req>>, "the reply of this request is another record");
    MessageQualifier const qualifier{Req::Type, token};
    if (!GetParentDevice().IsVellNetworkTransferAllowed())
    {
        ClearScheduledTransfer();
        return false;
    }
    if (transferState_->IsComplete(qualifier))
    {
        // Answered in this transfer, whose other requests are still out: it
        // goes again only with the item's next scheduling, not at each update
        // that another reply brings (which would keep the transfer ongoing
        // for good, one request answered while the other goes again).
        return true;
    }
    // The transfer whose exchange failed (no reply, or one of another type or
    // size), when the error handler fails it.
    std::optional<ScheduledTransfer> failedTransfer;
    try
    {
        auto const network = TakeNetwork();
        switch (transferState_->GetTransferState(qualifier))
        {
        case ItemTransferState::Idle:
            transferState_->SetMultiMessageOffset(qualifier, 0);
            [[fallthrough]];
        case ItemTransferState::ReadyForNextMessage:
        {
            Vell::Command<Req> request(*network.network, GetParentDevice().GetFrameID(), Req::Type,
                                       static_cast<std::int16_t>(sizeof(Req)));
            Req record;
            std::memcpy(&record, request.buffer.data(), sizeof record);
            filler(record, transferState_->GetMultiMessageOffset(qualifier));
            std::memcpy(request.buffer.data(), &record, sizeof record);
            SendRequest(network, request, qualifier);
            return true;
        }
        case ItemTransferState::SuccessfullyReceived:
        case ItemTransferState::Error:
        {
            auto const transfer = scheduledTransfer_;
            auto const reply = TakePendingReply(qualifier);
            if (auto const failure = CheckReply(reply, Req::Type, Resp::Type, sizeof(Resp)))
            {
                if constexpr (!SentOnce<Req>)
                {
                    failedTransfer = transfer;
                }
                errorHandler(*failure, reply);
                return true;
            }
            Resp record;
            std::memcpy(&record, reply.buffer.data(), sizeof record);
            auto offset = transferState_->GetMultiMessageOffset(qualifier);
            auto const status = handler(record, &offset);
            GetParentDevice().VellItemTransferSuccessful(GetID());
            if (status == MoreMessages)
            {
                // Scheduling erases the item's transfer states, so the next
                // request's offset and state are stored after it. Not a read
                // asked for from outside: one kept meanwhile stays kept.
                if (scheduledTransfer_ == None)
                {
                    ScheduleRead();
                }
                transferState_->SetMultiMessageOffset(qualifier, offset);
                transferState_->SetTransferState(qualifier, ItemTransferState::ReadyForNextMessage);
            }
            return true;
        }
        default:
            // Waiting for the reply: nothing to do until it comes.
            return true;
        }
    }
    catch (Vell::UnknownFrameIdException const&)
    {
        ClearScheduledTransfer();
        return false;
    }
    catch (VellNetworkErrorException const& error)
    {
        TOLVO_LOG(Common::Warning) << "Vell Network Error: '" << error.what() << "'.";
        GetParentDevice().VellItemTransferFailed(GetID());
        if (failedTransfer)
        {
            RepeatFailedTransfer(*failedTransfer);
        }
        return true;
    }
}

inline void BaseVellItem::AcknowledgeCheck(MSG_Ack const& ack, MessageQualifier const& qualifier)
{
    std::int32_t const code = ack.ackCode;
    if (code == AckAccepted)
    {
        return;
    }
    TOLVO_LOG(Common::Warning) << "[" << Common::FrameIDFormatter(GetParentDevice().GetFrameID())
                               << "] Warning, Message " << MessageTypeToString::Map(qualifier.messageType)
                               << " Ack: " << code;
    // Read back what the amplifier kept.
    ScheduleTransferFromPhysical();
}
} // namespace VellExtension
