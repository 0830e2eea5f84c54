/*
 * Drives one TolvoEventRequestHandler at a time against RecordingHttpConnection, a fake that
 * records status, headers and writes and keeps read and write completions pending until a test
 * completes them, so every step is taken by hand on the test thread. The fixture's Open builds a
 * fresh registry, connection and stream, starts the stream and keeps its ID and expected greeting;
 * Publish feeds events through the stream's proxy as a publisher would. Pending completions hold
 * the stream and through it the connection, so Drop clears them before each reopen and at
 * teardown. The tests cover ID parsing, the greeting, event order while a write is out, frames
 * shared across streams, the queue bound, and unregistering on failure.
 */
#include <BackendService/TolvoEventRequestHandler.h>

#include "RecordingHttpConnection.h"

#include <BackendService/TolvoHttpConnectionHandler.h>
#include <Common/DeviceID.h>
#include <Common/IEvent.h>
#include <DeviceLayer/DeviceManagerEvents.h>
#include <Serialization/JSONSerializerException.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using Common::EventConnectionID;
using Common::TolvoEventRequestHandler;
using Common::TolvoHttpConnectionHandler;
using Common::Fakes::RecordingHttpConnection;

// An event whose serialization fails.
class UnknownEvent : public Common::IEvent
{
public:
    std::string GetName() const override { return "Unknown.Event"; }
    // Throws on every call, so publishing this event takes the stream down the path where
    // serialization fails; the order test expects its frame to go out with the name and an empty
    // data line.
    void Serialize(Common::IJSONSerializer&) const override
    {
        throw Serialization::JSONSerializerException(Serialization::JSONSerializerException::WrongObject);
    }
};

struct EventStream : ::testing::Test
{
    // The recorded completions hold the stream, which holds the connection.
    void TearDown() override { Drop(); }

    // Clearing the recorded completions breaks that cycle so the stream and its connection can be
    // freed; Open calls it too, before the previous case's objects are replaced.
    void Drop()
    {
        if (connection)
        {
            connection->pendingReads.clear();
            connection->pendingWrites.clear();
        }
    }

    void Open(Common::EventStreamLimits limits = {})
    {
        Drop();
        // A fresh registry on each Open, so counts and lookups see only the stream made here.
        registry = std::make_unique<TolvoHttpConnectionHandler>(limits);
        connection = std::make_shared<RecordingHttpConnection>();
        Common::HttpRequest request;
        request.method = "GET";
        request.destination = "/api/v1/sse";
        // Start writes the greeting and leaves the read that notices a hang-up pending; the
        // greeting is rebuilt from the ID so tests can compare the first write with it.
        stream = TolvoEventRequestHandler::Create(request, connection, registry.get());
        stream->Start();
        id = stream->GetConnectionID();
        greeting = TolvoEventRequestHandler::MakeGreeting(id);
    }

    // Goes through the proxy, the IEventHandler a publisher would call, so the stream serializes
    // the event itself rather than taking ready text as QueueEvent does.
    void Publish(std::shared_ptr<Common::IEvent> const& event) { stream->GetProxy()->OnEvent(event); }

    std::unique_ptr<TolvoHttpConnectionHandler> registry;
    std::shared_ptr<RecordingHttpConnection> connection;
    std::shared_ptr<TolvoEventRequestHandler> stream;
    EventConnectionID id{};
    std::string greeting;
};

TEST(EventConnectionIDs, ParseAcceptedFormsOnly)
{
    // The canonical lower-case hyphenated form round-trips through EventConnectionIDToString
    // unchanged.
    auto const canonical = std::string("0123abcd-4567-4def-89ab-0123456789ab");
    auto const id = Common::ParseEventConnectionID(canonical);
    ASSERT_TRUE(id);
    EXPECT_EQ(Common::EventConnectionIDToString(*id), canonical);
    // Braced upper-case text and the 32 hex digits without hyphens name the same ID.
    for (auto const& same : {std::string("{0123ABCD-4567-4DEF-89AB-0123456789AB}"),
                             std::string("0123abcd45674def89ab0123456789ab")})
    {
        SCOPED_TRACE(same);
        EXPECT_EQ(Common::ParseEventConnectionID(same), id);
    }
    // Rejected: empty text, no hex at all, a missing hyphen, a last group one digit short or one
    // too long, and a non-hex digit.
    for (auto const& bad : {"", "not-a-uuid", "0123abcd-4567-4def-89ab0123456789ab", "0123abcd-4567-4def-89ab-0123456789a",
                            "0123abcd-4567-4def-89ab-0123456789abc", "0123abcg-4567-4def-89ab-0123456789ab"})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Common::ParseEventConnectionID(bad));
    }
}

TEST_F(EventStream, GreetsAndRegistersUnderAVersion4ID)
{
    Open();
    EXPECT_EQ(connection->status, 200);
    // Ten headers in a fixed order; the test pins the content type at index 4 and the ID header
    // last, at index 9.
    ASSERT_EQ(connection->headers.size(), 10u);
    EXPECT_EQ(connection->headers[4], (Common::HttpHeader{"Content-Type", "text/event-stream"}));
    EXPECT_EQ(connection->headers[9].first, "X-Tolvo-Event-Connection-ID");
    EXPECT_EQ(connection->headers[9].second, Common::EventConnectionIDToString(id));
    // As RFC 4122 lays out, the high nibble of byte 6 holds the version, here 4, and the top two
    // bits of byte 8 hold the variant, binary 10.
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] >> 6, 2);
    EXPECT_EQ(connection->Written(), greeting);
    EXPECT_EQ(registry->FindEventConnection(id).lock(), stream);
    // The read that notices a hang-up is pending.
    EXPECT_EQ(connection->pendingReads.size(), 1u);
}

TEST_F(EventStream, EventsDuringTheGreetingFollowItInOrder)
{
    Open();
    // Published while the greeting's write is still pending, as are the two events that follow.
    auto const update = std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(Common::DeviceID());
    Publish(update);
    Publish(std::make_shared<UnknownEvent>());
    stream->QueueEvent("Third", "{}");
    // Only the greeting is out until its write completes.
    ASSERT_EQ(connection->writes.size(), 1u);
    // Once the greeting's write completes, the three queued frames go out one write each, in the
    // order they were queued.
    connection->CompleteAllWrites();
    ASSERT_EQ(connection->writes.size(), 4u);
    EXPECT_EQ(connection->writes[0], greeting);
    EXPECT_EQ(connection->writes[1].rfind("event:" + update->GetName() + "\ndata:{", 0), 0u);
    // UnknownEvent's serialization throws, yet its frame still goes out, with the name and an
    // empty data line.
    EXPECT_EQ(connection->writes[2], "event:Unknown.Event\ndata:\n\n");
    EXPECT_EQ(connection->writes[3], "event:Third\ndata:{}\n\n");
    // Idle again: the next event is written at once.
    stream->QueueEvent("Fourth", "1");
    EXPECT_EQ(connection->writes.back(), "event:Fourth\ndata:1\n\n");
}

TEST_F(EventStream, StreamsThatCarryOneEventWriteOneSharedFrame)
{
    Open();
    auto const other = std::make_shared<RecordingHttpConnection>();
    Common::HttpRequest request;
    request.method = "GET";
    request.destination = "/api/v1/sse";
    // A second stream on the same registry; both greetings are completed so each stream is idle
    // when the event comes.
    auto const second = TolvoEventRequestHandler::Create(request, other, registry.get());
    second->Start();
    connection->CompleteAllWrites();
    other->CompleteAllWrites();

    auto const update = std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(Common::DeviceID());
    Publish(update);
    second->GetProxy()->OnEvent(update);
    ASSERT_FALSE(connection->sharedWrites.empty());
    ASSERT_FALSE(other->sharedWrites.empty());
    // The same event sent to two streams yields one frame that both connections write, seen as
    // equal last entries in sharedWrites.
    EXPECT_EQ(connection->sharedWrites.back(), other->sharedWrites.back());
    EXPECT_EQ(connection->writes.back().rfind("event:" + update->GetName() + "\ndata:{", 0), 0u);
    EXPECT_EQ(other->writes.back(), connection->writes.back());

    // The recorded completions hold the second stream too.
    other->pendingReads.clear();
    other->pendingWrites.clear();
}

TEST_F(EventStream, AClientThatDoesNotReadIsDroppedAtTheBound)
{
    struct Case
    {
        Common::EventStreamLimits limits;
        std::size_t accepted;
    };
    // Each frame "event:E\ndata:0123456789\n\n" is 25 bytes; with limits {1000, 3} three frames
    // are taken and the fourth drops the stream, with {25, 10000} two are taken and the third
    // drops it.
    for (auto const& c : {Case{{1000, 3}, 3}, Case{{25, 10000}, 2}})
    {
        SCOPED_TRACE(c.accepted);
        // Open clears the previous case's pending completions and starts afresh.
        Open(c.limits);
        for (std::size_t i = 0; i < c.accepted; ++i)
        {
            stream->QueueEvent("E", "0123456789");
        }
        EXPECT_EQ(registry->EventConnectionCount(), 1u);
        EXPECT_EQ(connection->closeCount, 0);
        stream->QueueEvent("E", "0123456789");
        EXPECT_EQ(registry->EventConnectionCount(), 0u);
        EXPECT_EQ(connection->closeCount, 1);
        // The queue is gone: the greeting's completion writes nothing more.
        connection->CompleteAllWrites();
        stream->QueueEvent("E", "late");
        // Only the greeting was ever written: neither the dropped queue nor the late event reached
        // the connection.
        EXPECT_EQ(connection->writes.size(), 1u);
    }
}

TEST_F(EventStream, AFailedWriteOrAHangUpUnregistersAndExpiresTheProxy)
{
    for (bool hangUp : {false, true})
    {
        SCOPED_TRACE(hangUp);
        Open();
        std::weak_ptr<Common::IEventHandler> proxy = stream->GetProxy();
        std::weak_ptr<TolvoEventRequestHandler> weakStream = stream;
        // The test's reference goes, so only the connection's pending completions keep the stream
        // alive.
        stream.reset();
        if (hangUp)
        {
            // The pending read completing with a reset stands for a hang-up; the other round fails
            // the greeting's write with a broken pipe instead.
            connection->CompleteRead("", std::make_error_code(std::errc::connection_reset));
        }
        else
        {
            connection->CompleteWrite(std::make_error_code(std::errc::broken_pipe));
        }
        EXPECT_FALSE(registry->FindEventConnection(id).lock());
        EXPECT_EQ(registry->EventConnectionCount(), 0u);
        // What is still pending holds the stream; once that has run it goes.
        connection->pendingReads.clear();
        connection->pendingWrites.clear();
        EXPECT_TRUE(weakStream.expired());
        EXPECT_TRUE(proxy.expired());
    }
}
} // namespace
