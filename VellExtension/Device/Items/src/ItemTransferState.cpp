/*
 * Keeps, for each message qualifier, the state of an item transfer, the reply waiting to be handed
 * out, an offset into a multi-message transfer and a mark that the transfer completed. Every
 * public method takes the one mutex. SetTransferStateLocked is the form for callers that already
 * hold it, so StoreOutcomeIfWaiting can test for WaitingForResponse and change the state under a
 * single lock. A qualifier with no state entry reads as Idle, and IsOngoingTransfer is true while
 * any qualifier has one. Complete drops the state and reply and sets the mark; the next state
 * change for that qualifier clears it again.
 */
#include <VellExtension/Items/ItemTransferState.h>

#include <VellExtension/Messages/MessageTypeToString.h>

#include <Logger/SeverityLogger.h>

#include <utility>

namespace VellExtension
{
namespace
{
// The store's own names: ReadyForNextMessage is written as "Error", as every
// value past the three named ones.
char const* TransferStateName(ItemTransferState::TransferState state)
{
    switch (state)
    {
    case ItemTransferState::Idle:
        return "Idle";
    case ItemTransferState::WaitingForResponse:
        return "WaitingForResponse";
    case ItemTransferState::SuccessfullyReceived:
        return "SuccessfullyReceived";
    default:
        return "Error";
    }
}
} // namespace

void ItemTransferState::Clear()
{
    std::lock_guard lock(mutex_);
    states_.clear();
    pendingReplies_.clear();
    complete_.clear();
}

bool ItemTransferState::IsOngoingTransfer() const
{
    std::lock_guard lock(mutex_);
    return !states_.empty();
}

ItemTransferState::TransferState ItemTransferState::GetTransferState(MessageQualifier const& qualifier) const
{
    std::lock_guard lock(mutex_);
    auto const found = states_.find(qualifier);
    // A read never creates an entry; an unknown qualifier is simply Idle.
    return found == states_.end() ? Idle : found->second;
}

void ItemTransferState::SetTransferState(MessageQualifier const& qualifier, TransferState state)
{
    std::lock_guard lock(mutex_);
    SetTransferStateLocked(qualifier, state);
}

void ItemTransferState::SetTransferStateLocked(MessageQualifier const& qualifier, TransferState state)
{
    auto const found = states_.find(qualifier);
    // Setting the state a qualifier already has neither logs nor clears its complete mark.
    if (found != states_.end() && found->second == state)
    {
        return;
    }
    TOLVO_LOG(Common::Trace) << "Set Item Message " << MessageTypeToString::Map(qualifier.messageType) << " Token "
                             << qualifier.token << " TransferState = " << TransferStateName(state);
    states_[qualifier] = state;
    // A qualifier that gets a new state is no longer complete, so IsComplete turns false until
    // Complete runs again.
    complete_.erase(qualifier);
}

void ItemTransferState::ClearTransferState(MessageQualifier const& qualifier)
{
    std::lock_guard lock(mutex_);
    // Unlike Complete, this leaves the complete mark as it is.
    states_.erase(qualifier);
    pendingReplies_.erase(qualifier);
}

void ItemTransferState::Complete(MessageQualifier const& qualifier)
{
    std::lock_guard lock(mutex_);
    states_.erase(qualifier);
    pendingReplies_.erase(qualifier);
    complete_.insert(qualifier);
}

bool ItemTransferState::IsComplete(MessageQualifier const& qualifier) const
{
    std::lock_guard lock(mutex_);
    return complete_.contains(qualifier);
}

void ItemTransferState::SetMultiMessageOffset(MessageQualifier const& qualifier, unsigned long long offset)
{
    std::lock_guard lock(mutex_);
    offsets_[qualifier] = offset;
}

unsigned long long ItemTransferState::GetMultiMessageOffset(MessageQualifier const& qualifier)
{
    std::lock_guard lock(mutex_);
    // operator[] inserts a zero offset for an unseen qualifier, so an unset offset reads 0; that
    // insertion is why the method is not const.
    return offsets_[qualifier];
}

void ItemTransferState::SetPendingResponseMessage(MessageQualifier const& qualifier, Reply const& reply)
{
    std::lock_guard lock(mutex_);
    pendingReplies_[qualifier] = reply;
}

void ItemTransferState::InvalidatePendingResponseMessage(MessageQualifier const& qualifier)
{
    std::lock_guard lock(mutex_);
    pendingReplies_.erase(qualifier);
}

ItemTransferState::Reply ItemTransferState::GetPendingResponseMessage(MessageQualifier const& qualifier)
{
    std::lock_guard lock(mutex_);
    // As with the offset, an unseen qualifier gets a default-constructed Reply inserted and
    // returned.
    return pendingReplies_[qualifier];
}

bool ItemTransferState::StoreOutcomeIfWaiting(MessageQualifier const& qualifier, std::optional<Reply> reply)
{
    std::lock_guard lock(mutex_);
    auto const found = states_.find(qualifier);
    // Only a transfer still waiting takes the outcome; a reply arriving after the state moved on,
    // or after it was cleared, is dropped and false is returned.
    if (found == states_.end() || found->second != WaitingForResponse)
    {
        return false;
    }
    // A reply is stored and the state becomes SuccessfullyReceived; an empty optional marks
    // failure, dropping any earlier reply and setting Error.
    if (reply)
    {
        pendingReplies_[qualifier] = std::move(*reply);
        SetTransferStateLocked(qualifier, SuccessfullyReceived);
    }
    else
    {
        pendingReplies_.erase(qualifier);
        SetTransferStateLocked(qualifier, Error);
    }
    return true;
}
} // namespace VellExtension
