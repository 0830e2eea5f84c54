// The per-message transfer state of an item, alone.

#include <VellExtension/Items/ItemTransferState.h>

#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using VellExtension::ItemTransferState;
using VellExtension::MessageQualifier;

// Same message type with two tokens, so they are two separate entries in the state.
constexpr MessageQualifier Read{334, 0};
constexpr MessageQualifier SecondRead{334, 1};

// A valid reply of the given size, so tests can tell replies apart by buffer size alone.
ItemTransferState::Reply Reply(std::size_t size)
{
    ItemTransferState::Reply reply;
    reply.valid = true;
    reply.buffer.assign(size, 'r');
    return reply;
}

TEST(MessageQualifier, OrdersByTypeThenToken)
{
    struct Case
    {
        MessageQualifier lower;
        MessageQualifier higher;
    };
    // The type decides first: {334,7} comes before {335,0} although 7 > 0, and {2,0xFFFFFFFF}
    // comes before {3,0} even at the largest token.
    for (auto const& c : {Case{{334, 0}, {334, 1}}, Case{{334, 7}, {335, 0}}, Case{{2, 0xFFFFFFFF}, {3, 0}}})
    {
        SCOPED_TRACE(std::to_string(c.lower.messageType) + "/" + std::to_string(c.lower.token));
        EXPECT_LT(c.lower, c.higher);
        EXPECT_FALSE(c.higher < c.lower);
    }
    EXPECT_EQ((MessageQualifier{334, 1}), SecondRead);
}

TEST(ItemTransferState, AnUnknownQualifierIsIdleWithAnEmptyInvalidReply)
{
    ItemTransferState state;
    EXPECT_EQ(state.GetTransferState(Read), ItemTransferState::Idle);
    EXPECT_FALSE(state.IsOngoingTransfer());
    // Reading an unknown qualifier gives defaults without creating an entry, so IsOngoingTransfer
    // is still false after all three getters ran.
    auto const reply = state.GetPendingResponseMessage(Read);
    EXPECT_FALSE(reply.valid);
    EXPECT_TRUE(reply.buffer.empty());
    EXPECT_EQ(state.GetMultiMessageOffset(Read), 0u);
    EXPECT_FALSE(state.IsOngoingTransfer());
}

TEST(ItemTransferState, AChangeOfStateIsLoggedOnceWithTheStoresNames)
{
    struct Case
    {
        ItemTransferState::TransferState state;
        char const* name;
    };
    // The rows run in order on one state, each changing the state left by the row before; the name
    // column is the text the log line is expected to end with.
    Case const cases[] = {
        {ItemTransferState::WaitingForResponse, "WaitingForResponse"},
        {ItemTransferState::SuccessfullyReceived, "SuccessfullyReceived"},
        {ItemTransferState::Error, "Error"},
        {ItemTransferState::ReadyForNextMessage, "Error"},
        {ItemTransferState::Idle, "Idle"},
    };
    Testing::LogCapture log;
    ItemTransferState state;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        // Setting the same state twice: only the first call changes anything, so exactly one line
        // is logged.
        state.SetTransferState(SecondRead, c.state);
        state.SetTransferState(SecondRead, c.state);
        auto const lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, Common::Trace);
        // Message type 334 appears in the log by its message name, followed by the token.
        EXPECT_EQ(lines[0].text, std::string("Set Item Message GetAmpChAttenuation Token 1 TransferState = ") + c.name);
        EXPECT_EQ(state.GetTransferState(SecondRead), c.state);
        // Even Idle is an entry once it was set.
        EXPECT_TRUE(state.IsOngoingTransfer());
    }
}

TEST(ItemTransferState, ClearingForgetsStatesAndRepliesButKeepsOffsets)
{
    ItemTransferState state;
    for (auto const& qualifier : {Read, SecondRead})
    {
        state.SetTransferState(qualifier, ItemTransferState::SuccessfullyReceived);
        state.SetPendingResponseMessage(qualifier, Reply(40));
        // Offset 60 on both qualifiers, to show which kinds of clearing keep it.
        state.SetMultiMessageOffset(qualifier, 60);
    }

    // Clearing one qualifier sets its state back to Idle and drops its reply, but its offset stays
    // 60 and the state still reports an ongoing transfer.
    state.ClearTransferState(Read);
    EXPECT_EQ(state.GetTransferState(Read), ItemTransferState::Idle);
    EXPECT_FALSE(state.GetPendingResponseMessage(Read).valid);
    EXPECT_EQ(state.GetMultiMessageOffset(Read), 60u);
    EXPECT_TRUE(state.IsOngoingTransfer());

    // Clear drops every state and reply at once; offsets survive this too.
    state.Clear();
    EXPECT_FALSE(state.IsOngoingTransfer());
    EXPECT_FALSE(state.GetPendingResponseMessage(SecondRead).valid);
    EXPECT_EQ(state.GetMultiMessageOffset(SecondRead), 60u);
}

TEST(ItemTransferState, APendingReplyStaysUntilItIsDropped)
{
    ItemTransferState state;
    state.SetPendingResponseMessage(Read, Reply(36));
    state.SetPendingResponseMessage(Read, Reply(40));
    // The later reply replaced the earlier one, and reading it twice returns it both times, so Get
    // does not consume it.
    EXPECT_EQ(state.GetPendingResponseMessage(Read).buffer.size(), 40u);
    EXPECT_EQ(state.GetPendingResponseMessage(Read).buffer.size(), 40u);
    state.InvalidatePendingResponseMessage(Read);
    EXPECT_FALSE(state.GetPendingResponseMessage(Read).valid);
}

TEST(ItemTransferState, AnOutcomeIsStoredOnlyWhileItsQualifierWaits)
{
    struct Case
    {
        char const* name;
        ItemTransferState::TransferState before; // Idle: no entry
        bool withReply;
        bool stored;
        ItemTransferState::TransferState after;
        bool replyAfter;
    };
    using S = ItemTransferState;
    // Only WaitingForResponse accepts an outcome: a reply makes it SuccessfullyReceived and
    // replaces the old reply (40 bytes), and no reply makes it Error and drops the old reply.
    // Every other state returns false and keeps the 32-byte reply.
    Case const cases[] = {
        {"reply while waiting", S::WaitingForResponse, true, true, S::SuccessfullyReceived, true},
        {"no reply while waiting", S::WaitingForResponse, false, true, S::Error, false},
        {"reply after a clear", S::Idle, true, false, S::Idle, true},
        {"reply to a consumed transfer", S::SuccessfullyReceived, true, false, S::SuccessfullyReceived, true},
        {"no reply for the next message", S::ReadyForNextMessage, false, false, S::ReadyForNextMessage, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ItemTransferState state;
        // Idle rows set nothing, so the qualifier has no entry at all.
        if (c.before != S::Idle)
        {
            state.SetTransferState(Read, c.before);
        }
        // A reply left from before: a failed request drops it, and a
        // qualifier that does not wait keeps it as it is.
        state.SetPendingResponseMessage(Read, Reply(32));

        std::optional<ItemTransferState::Reply> outcome;
        if (c.withReply)
        {
            outcome = Reply(40);
        }
        EXPECT_EQ(state.StoreOutcomeIfWaiting(Read, outcome), c.stored);

        EXPECT_EQ(state.GetTransferState(Read), c.after);
        // Storing an outcome never creates an entry; only rows that set a state first report an
        // ongoing transfer.
        EXPECT_EQ(state.IsOngoingTransfer(), c.before != S::Idle);
        auto const pending = state.GetPendingResponseMessage(Read);
        EXPECT_EQ(pending.valid, c.replyAfter);
        if (c.replyAfter)
        {
            EXPECT_EQ(pending.buffer.size(), c.stored ? 40u : 32u);
        }
    }
}
} // namespace
