// The adaptation layer's connection handler, request handler and event
// stream on recorded connections, over a layer of their own (no backend):
// what is accepted, how results are written, the greeting, which stream has
// the layer's events, and how a stream ends, also while its publisher holds
// the adapter's mutex.

#include <BackendService/NTALEventRequestHandler.h>

#include "RecordingHttpConnection.h"

#include <BackendService/NTALHttpConnectionHandler.h>
#include <Common/IEvent.h>
#include <Fakes/NTALFrame.h>
#include <Fakes/NTALServices.h>
#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Common::HttpHeader;
using Common::HttpHeaders;
using Common::NTALEventRequestHandler;
using Common::NTALHttpConnectionHandler;
using Common::Fakes::RecordingHttpConnection;

class NamedEvent : public Common::IEvent
{
public:
    std::string GetName() const override { return "Other.Event"; }
    void Serialize(Common::IJSONSerializer&) const override {}
};

struct Stream
{
    std::shared_ptr<RecordingHttpConnection> connection = std::make_shared<RecordingHttpConnection>();
    std::weak_ptr<NTALEventRequestHandler> handler;
};

struct NTALFace : ::testing::Test
{
    void TearDown() override
    {
        // The recorded completions hold the streams.
        for (auto& stream : streams)
        {
            stream->connection->pendingReads.clear();
            stream->connection->pendingWrites.clear();
        }
    }

    void MakeHandler(Common::EventStreamLimits limits = {})
    {
        handler = std::make_unique<NTALHttpConnectionHandler>(layer, limits);
    }

    // Opens a stream with its greeting written.
    Stream& Open(bool completeGreeting = true)
    {
        auto& stream = *streams.emplace_back(std::make_unique<Stream>());
        Common::HttpRequest request;
        request.method = "GET";
        request.destination = "/ntal/sse";
        auto made = NTALEventRequestHandler::Create(request, stream.connection, handler.get());
        stream.handler = made;
        made->Start();
        if (completeGreeting)
        {
            stream.connection->CompleteAllWrites();
        }
        return stream;
    }

    // A plain request through the handler; the body is read as sent.
    std::shared_ptr<RecordingHttpConnection> Request(std::string method, std::string target, std::string body = {})
    {
        auto connection = std::make_shared<RecordingHttpConnection>();
        Common::HttpRequest request;
        request.method = std::move(method);
        request.destination = std::move(target);
        if (!body.empty())
        {
            request.headers.emplace_back("Content-Length", std::to_string(body.size()));
        }
        handler->Handle(request, connection);
        if (!body.empty())
        {
            connection->CompleteRead(body);
        }
        connection->CompleteAllWrites();
        return connection;
    }

    void Publish() { layer->GetModelAdapter()->PublishProjectState(false); }

    std::shared_ptr<NTAL::NTAdaptationLayer> layer =
        std::make_shared<NTAL::NTAdaptationLayer>(std::make_shared<Fakes::FakeNTALServices>());
    std::unique_ptr<NTALHttpConnectionHandler> handler = std::make_unique<NTALHttpConnectionHandler>(layer);
    std::vector<std::unique_ptr<Stream>> streams;
};

constexpr char const* kUpToDate = "event:\ndata:project_up_to_date\n\n";

TEST_F(NTALFace, AcceptsTheFourMethodsOnNtalOnlyAndNothingWithoutALayer)
{
    for (auto const* method : {"GET", "PUT", "POST", "DELETE"})
    {
        EXPECT_TRUE(handler->Accept(method, "/ntal/api/version")) << method;
        EXPECT_FALSE(handler->Accept(method, "/api/version")) << method;
        EXPECT_FALSE(handler->Accept(method, "/ntalx/api/version")) << method;
    }
    EXPECT_FALSE(handler->Accept("OPTIONS", "/ntal/api/version"));
    EXPECT_FALSE(handler->Accept("PATCH", "/ntal/api/version"));
    NTALHttpConnectionHandler without(nullptr);
    EXPECT_FALSE(without.Accept("GET", "/ntal/api/version"));
}

TEST_F(NTALFace, RefusalsAreTextAndAResultTypeTakesTheFacesPlace)
{
    auto const refused = Request("POST", "/ntal/api/system", "x");
    EXPECT_EQ(refused->status, 500);
    auto const body = refused->Written();
    EXPECT_EQ(body.rfind("Project store/recall failed! Cause: Malformed payload", 0), 0u) << body;
    ASSERT_EQ(refused->headers.size(), 6u);
    EXPECT_EQ(refused->headers[4], (HttpHeader{"Content-Type", "text/plain charset=UTF-8"}));
    EXPECT_EQ(refused->headers[5], (HttpHeader{"Content-Length", std::to_string(body.size())}));

    auto const csv = Request("GET", "/ntal/api/export_impedance_sweeps");
    EXPECT_EQ(csv->status, 200);
    ASSERT_EQ(csv->headers.size(), 6u);
    EXPECT_EQ(csv->headers[4], (HttpHeader{"Content-Type", "text/csv;charset=utf-8"}));
    EXPECT_EQ(csv->headers[5], (HttpHeader{"Content-Length", std::to_string(csv->Written().size())}));

    auto const version = Request("GET", "/ntal/api/version");
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(version->headers[4], (HttpHeader{"Content-Type", "application/json"}));
}

TEST_F(NTALFace, GreetsWithItsHeadersThenTakesTheLayersEvents)
{
    auto& stream = Open(false);
    EXPECT_EQ(stream.connection->status, 200);
    auto const cors = Common::HttpServiceAsyncRequestHandler::GetCORSHeaders();
    HttpHeaders expected(cors.begin(), cors.end());
    expected.insert(expected.end(), {{"Content-Type", "text/event-stream"},
                                     {"Cache-Control", "no-cache"},
                                     {"Connection", "keep-alive"},
                                     {"Content-Encoding", "identity"},
                                     {"X-Accel-Buffering", "no"},
                                     {"Transfer-Encoding", "identity"}});
    EXPECT_EQ(stream.connection->headers, expected);
    EXPECT_EQ(expected.size(), 10u);
    EXPECT_EQ(stream.connection->Written(), "\n\nretry: 3000\n\ndata: Bienvenue!\n\n");
    EXPECT_EQ(handler->EventHandlerCount(), 1u);
    EXPECT_EQ(stream.connection->pendingReads.size(), 1u);

    // Events published during the greeting follow it, in order.
    Publish();
    stream.handler.lock()->GetProxy()->OnEvent(std::make_shared<NamedEvent>());
    stream.connection->CompleteAllWrites();
    ASSERT_EQ(stream.connection->writes.size(), 3u);
    EXPECT_EQ(stream.connection->writes[1], kUpToDate);
    EXPECT_EQ(stream.connection->writes[2], "event:Other.Event\ndata:\n\n");
}

TEST_F(NTALFace, TheNewestStreamHasTheEventsAndKeepsThemWhenAnOlderOneCloses)
{
    auto& first = Open();
    auto& second = Open();
    Publish();
    EXPECT_EQ(first.connection->writes.size(), 1u);
    EXPECT_EQ(second.connection->writes.back(), kUpToDate);
    second.connection->CompleteAllWrites();

    // A client sending a byte, then hanging up.
    first.connection->CompleteRead("x");
    EXPECT_EQ(handler->EventHandlerCount(), 1u);
    EXPECT_EQ(first.connection->closeCount, 1);
    Publish();
    EXPECT_EQ(second.connection->writes.size(), 3u);
    second.connection->CompleteAllWrites();

    // The newest one closing leaves no sink: nobody gets the events back.
    auto& third = Open(false);
    third.connection->CompleteWrite(std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(handler->EventHandlerCount(), 1u);
    Publish();
    EXPECT_EQ(second.connection->writes.size(), 3u);
}

// A client that has read a stream's greeting may open the next one at once:
// by then the first must have the events already, or it could take them back
// from the newer one.
TEST_F(NTALFace, AStreamHasTheEventsBeforeItsGreetingLeaves)
{
    struct WatchedConnection : RecordingHttpConnection
    {
        std::function<void()> onWrite;
        void Write(std::string_view bytes, WriteCallback callback) override
        {
            if (onWrite)
            {
                std::exchange(onWrite, nullptr)();
            }
            RecordingHttpConnection::Write(bytes, std::move(callback));
        }
    };
    auto const connection = std::make_shared<WatchedConnection>();
    std::size_t streamsAtTheGreeting = 0;
    connection->onWrite = [&] { streamsAtTheGreeting = handler->EventHandlerCount(); };
    Common::HttpRequest request;
    request.method = "GET";
    request.destination = "/ntal/sse";
    auto const stream = NTALEventRequestHandler::Create(request, connection, handler.get());
    stream->Start();
    EXPECT_EQ(streamsAtTheGreeting, 1u);
    Publish();
    connection->CompleteAllWrites();
    ASSERT_EQ(connection->writes.size(), 2u);
    EXPECT_EQ(connection->writes[0], "\n\nretry: 3000\n\ndata: Bienvenue!\n\n");
    EXPECT_EQ(connection->writes[1], kUpToDate);
    connection->pendingReads.clear();
}

TEST_F(NTALFace, AnEndedStreamLeavesTheSetAndGoes)
{
    for (bool hangUp : {false, true})
    {
        SCOPED_TRACE(hangUp);
        auto& stream = Open();
        std::weak_ptr<Common::IEventHandler> proxy = stream.handler.lock()->GetProxy();
        Publish();
        if (hangUp)
        {
            stream.connection->CompleteRead("", std::make_error_code(std::errc::connection_reset));
        }
        else
        {
            stream.connection->CompleteWrite(std::make_error_code(std::errc::broken_pipe));
        }
        EXPECT_EQ(handler->EventHandlerCount(), 0u);
        stream.connection->pendingReads.clear();
        stream.connection->pendingWrites.clear();
        EXPECT_TRUE(stream.handler.expired());
        EXPECT_TRUE(proxy.expired());
    }
}

// A stream attaches to the layer's one sink slot: it waits neither for a job
// (which holds the adapter mutex for up to 15 s) nor for a frame's device.
TEST_F(NTALFace, AStreamOpensAndClosesWhileAJobHoldsTheLayer)
{
    auto const frame = std::make_shared<Fakes::FakeNTALFrame>();
    layer = std::make_shared<NTAL::NTAdaptationLayer>(std::make_shared<Fakes::FakeNTALServices>(),
                                                      [&](auto const&, auto const&) { return frame; });
    MakeHandler();
    layer->GetModelAdapter()->CreateFrame(Common::DeviceID());

    std::promise<void> held;
    std::promise<void> release;
    auto job = std::async(std::launch::async, [&] {
        std::lock_guard const lock(*layer->GetModelAdapter()->GetMutex());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto opened = std::async(std::launch::async, [&] {
        auto& first = Open();
        auto& second = Open();
        // The frame sends through the slot it was given when it was made.
        EXPECT_EQ(frame->Sink().lock(), second.handler.lock()->GetProxy());
        first.connection->CompleteRead("");
        second.connection->CompleteRead("");
    });
    auto const answered = opened.wait_for(std::chrono::seconds(10));
    release.set_value();
    job.get();
    ASSERT_EQ(answered, std::future_status::ready);
    opened.get();
    EXPECT_EQ(handler->EventHandlerCount(), 0u);
    EXPECT_TRUE(frame->Sink().expired());
}

// Streams opened and closed on several threads at once while events are
// published: a stream's withdrawal never overtakes its own attachment, so
// once the churn ends only the streams still open are registered, the newest
// of them has the slot, and every closed stream has gone.
TEST_F(NTALFace, StreamChurnRacingEventsLeavesOnlyTheOpenStreams)
{
    constexpr int Threads = 4;
    constexpr int Rounds = 250;
    auto const frame = std::make_shared<Fakes::FakeNTALFrame>();
    layer = std::make_shared<NTAL::NTAdaptationLayer>(std::make_shared<Fakes::FakeNTALServices>(),
                                                      [&](auto const&, auto const&) { return frame; });
    MakeHandler();
    layer->GetModelAdapter()->CreateFrame(Common::DeviceID());

    std::atomic<bool> churning{true};
    auto publisher = std::async(std::launch::async, [&] {
        int published = 0;
        while (churning)
        {
            Publish();
            ++published;
        }
        return published;
    });
    std::vector<std::weak_ptr<NTALEventRequestHandler>> closed[Threads];
    std::unique_ptr<Stream> kept;
    std::vector<std::thread> openers;
    for (int thread = 0; thread < Threads; ++thread)
    {
        openers.emplace_back([&, thread] {
            Common::HttpRequest request;
            request.method = "GET";
            request.destination = "/ntal/sse";
            for (int round = 0; round < Rounds; ++round)
            {
                auto stream = std::make_unique<Stream>();
                auto made = NTALEventRequestHandler::Create(request, stream->connection, handler.get());
                stream->handler = made;
                made->Start();
                made.reset();
                if (thread == 0 && round == Rounds - 1)
                {
                    kept = std::move(stream);
                    return;
                }
                // The client hangs up: the pending read completes.
                stream->connection->CompleteRead("", std::make_error_code(std::errc::connection_reset));
                // Nothing is written to an ended stream: its greeting's write
                // is the last to complete.
                stream->connection->pendingWrites.clear();
                closed[thread].push_back(stream->handler);
            }
        });
    }
    for (auto& opener : openers)
    {
        opener.join();
    }
    churning = false;
    EXPECT_GT(publisher.get(), 0);

    EXPECT_EQ(handler->EventHandlerCount(), 1u);
    for (auto const& streams : closed)
    {
        EXPECT_TRUE(std::all_of(streams.begin(), streams.end(), [](auto const& stream) { return stream.expired(); }));
    }
    // The kept stream has the slot unless a newer one, now closed, took it
    // last: then nobody does, as when the newest stream closes.
    auto const attached = frame->Sink().lock();
    EXPECT_TRUE(!attached || attached == kept->handler.lock()->GetProxy());

    kept->connection->CompleteRead("", std::make_error_code(std::errc::connection_reset));
    kept->connection->pendingWrites.clear();
    EXPECT_EQ(handler->EventHandlerCount(), 0u);
    EXPECT_TRUE(frame->Sink().expired());
    EXPECT_TRUE(kept->handler.expired());
}

TEST_F(NTALFace, AStalledStreamIsDroppedUnderThePublishersAdapterMutexWithoutDeadlock)
{
    MakeHandler({1000, 3});
    auto& stream = Open(false);
    auto const adapter = layer->GetModelAdapter();
    auto publisher = std::async(std::launch::async, [&] {
        std::lock_guard lock(*adapter->GetMutex());
        for (int i = 0; i < 5; ++i)
        {
            adapter->PublishProjectState(i % 2 == 0);
        }
    });
    ASSERT_EQ(publisher.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    publisher.get();
    EXPECT_EQ(stream.connection->closeCount, 1);
    // Still in the set until its read completes on a pool thread.
    EXPECT_EQ(handler->EventHandlerCount(), 1u);
    std::thread([&] { stream.connection->CompleteRead("", std::make_error_code(std::errc::operation_canceled)); })
        .join();
    EXPECT_EQ(handler->EventHandlerCount(), 0u);
    stream.connection->CompleteAllWrites();
    EXPECT_EQ(stream.connection->writes.size(), 1u);
}
} // namespace
