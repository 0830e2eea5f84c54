#pragma once

// The per-message bookkeeping of one item's transfers, shared between the
// item (on the device's update workers, under the device lock) and the reply
// callbacks of its requests (on the device network's threads, without it).
//
// A transfer is keyed by its MessageQualifier: the request's message type and
// a token that tells apart transfers of one type that one item runs side by
// side (0 where there is only one). Per qualifier the store keeps a transfer
// state (no entry reads as Idle), at most one pending reply and the offset at
// which the next request of a multi-message transfer starts; and whether the
// qualifier's reply was handled since the store was last cleared (Complete),
// so that a transfer of several requests sends each once, not again while
// the others are still out.
//
// One mutex (not recursive) guards the maps and the completions; every operation holds it
// for its whole duration, the Trace record of a state change included, and
// calls nothing outside the store but the message-type names and the logger.
// No other lock is taken inside it, so callers may hold the device lock.
//
// The reply callback tests for WaitingForResponse and stores its outcome in
// one operation (StoreOutcomeIfWaiting): a transfer cleared in between (a new
// scheduling of the item) then never gets the stale outcome, which would keep
// the item's transfer marked as ongoing for good.

#include <Vell/Message.h>

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace VellExtension
{
struct MessageQualifier
{
    std::uint16_t messageType = 0;
    std::uint32_t token = 0;

    // By message type, then by token.
    friend auto operator<=>(MessageQualifier const&, MessageQualifier const&) = default;
};

class ItemTransferState
{
public:
    enum TransferState : int
    {
        Idle = 0,
        WaitingForResponse = 1,
        SuccessfullyReceived = 2,
        Error = 3,
        // One reply of a multi-message transfer was consumed and the next
        // request is due.
        ReadyForNextMessage = 4,
    };

    using Reply = Vell::Command<MSG_CmdHdr>;

    // Forgets every state, pending reply and completion; the offsets stay.
    void Clear();
    // True while any qualifier has a state entry, whatever its value.
    bool IsOngoingTransfer() const;
    // Idle for a qualifier without an entry; records nothing.
    TransferState GetTransferState(MessageQualifier const& qualifier) const;
    // Logs at Trace and stores the state, unless the qualifier has it
    // already; the qualifier's completion is forgotten (it goes again).
    void SetTransferState(MessageQualifier const& qualifier, TransferState state);
    // Erases the qualifier's state and pending reply; its offset stays.
    void ClearTransferState(MessageQualifier const& qualifier);
    // As ClearTransferState, once its reply was taken: the qualifier counts
    // as done until Clear or its next SetTransferState.
    void Complete(MessageQualifier const& qualifier);
    bool IsComplete(MessageQualifier const& qualifier) const;
    void SetMultiMessageOffset(MessageQualifier const& qualifier, unsigned long long offset);
    // An absent qualifier is stored with 0.
    unsigned long long GetMultiMessageOffset(MessageQualifier const& qualifier);
    void SetPendingResponseMessage(MessageQualifier const& qualifier, Reply const& reply);
    void InvalidatePendingResponseMessage(MessageQualifier const& qualifier);
    // A copy, which stays stored; an absent qualifier is stored with an empty,
    // invalid reply and that is returned.
    Reply GetPendingResponseMessage(MessageQualifier const& qualifier);

    // The reply callback's step: only while the qualifier waits for its
    // reply, stores the reply and SuccessfullyReceived, or (for no reply)
    // drops any pending reply and stores Error. False when the qualifier was
    // not waiting and nothing changed.
    bool StoreOutcomeIfWaiting(MessageQualifier const& qualifier, std::optional<Reply> reply);

private:
    void SetTransferStateLocked(MessageQualifier const& qualifier, TransferState state);

    mutable std::mutex mutex_;
    std::map<MessageQualifier, TransferState> states_;
    std::map<MessageQualifier, Reply> pendingReplies_;
    std::map<MessageQualifier, unsigned long long> offsets_;
    std::set<MessageQualifier> complete_;
};
} // namespace VellExtension
