/*
 * Tests HttpServiceAsyncRequestHandler against a recording fake connection that holds every read
 * and write pending until the test completes it. ProbeHandler subclasses the handler so tests can
 * count hook calls and reach the protected writing helpers. Fixture builds probes that share one
 * connection. The tests cover the status table, header order, the default answers to OPTIONS and
 * other methods, Content-Length checks and body gathering, and handler lifetime through pending
 * operations using weak_ptr. They also cover 4096-byte chunked writes and result writing with and
 * without an error body.
 */
#include <BackendService/HttpServiceAsyncRequestHandler.h>

#include "RecordingHttpConnection.h"

#include <gtest/gtest.h>

namespace Common
{
namespace
{
using Fakes::RecordingHttpConnection;

// Only the method and headers vary between tests; the destination is fixed.
HttpRequest MakeRequest(std::string method, HttpHeaders headers = {})
{
    HttpRequest request;
    request.method = std::move(method);
    request.destination = "/some/target";
    request.headers = std::move(headers);
    return request;
}

// Exposes the protected parts a face uses, and records what reaches the hooks.
class ProbeHandler : public HttpServiceAsyncRequestHandler
{
public:
    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;
    using HttpServiceAsyncRequestHandler::ErrorBody;

    void HandleRequest() override { ++handled; }
    void OnReadError(std::error_code const& error) override { readError = error; }
    void OnWriteError(std::error_code const& error) override { writeError = error; }
    void OnWriteComplete() override { ++completed; }
    // Lets a test choose whether the last written piece carries a completion; see the test with
    // "Done" in its name.
    bool FollowsLastWrite() const override { return follows; }

    // Sets the response body and then calls WriteBody, the same way a subclass would answer.
    void Respond(std::string body)
    {
        responseBody_ = std::move(body);
        WriteBody();
    }
    void Result(int code, std::string body, HttpHeaders const& extra, ErrorBody errorBody)
    {
        WriteResult(code, std::move(body), extra, errorBody);
    }
    std::string const& RequestBody() const { return requestBody_; }

    // Defaults to true, so the last piece reports back and OnWriteComplete is counted.
    bool follows = true;
    int handled = 0;
    int completed = 0;
    std::error_code readError;
    std::error_code writeError;
};

struct Fixture : ::testing::Test
{
    std::shared_ptr<ProbeHandler> Make(std::string method, HttpHeaders headers = {})
    {
        return std::make_shared<ProbeHandler>(MakeRequest(std::move(method), std::move(headers)),
                                              connection);
    }

    // Loop tests replace this connection for each case so its records start empty.
    std::shared_ptr<RecordingHttpConnection> connection = std::make_shared<RecordingHttpConnection>();
};

// Header sets are compared as ordered sequences, so this order is part of what is checked.
HttpHeaders const kCORS = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "OPTIONS,PUT,GET,POST,DELETE"},
    {"Access-Control-Allow-Headers",
     "Origin, X-Requested-With, Content-Type, Accept, Key, X-Tolvo-Event-Connection-ID"},
    {"Access-Control-Expose-Headers", "*"},
};

TEST(HttpStatusTable, MapsResultCodes)
{
    struct Case
    {
        int code;
        int status;
    };
    // Codes outside 0 to 9 fall back to 500, as -1, 10 and INT32_MIN show. Some statuses are
    // shared: 2 and 3 both give 405, and 4 to 6 all give 404.
    for (auto const [code, status] : {Case{-1, 500}, Case{0, 200}, Case{1, 412}, Case{2, 405},
                                      Case{3, 405}, Case{4, 404}, Case{5, 404}, Case{6, 404},
                                      Case{7, 400}, Case{8, 500}, Case{9, 503}, Case{10, 500},
                                      Case{INT32_MIN, 500}})
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(HttpServiceAsyncRequestHandler::StatusFromResultCode(code), status);
    }
}

TEST(HttpHeaderSets, AreInSendingOrder)
{
    EXPECT_EQ(HttpServiceAsyncRequestHandler::GetCORSHeaders(), kCORS);
    // Content-Length is the size argument written as decimal text, and Content-Type comes before
    // it.
    EXPECT_EQ(HttpServiceAsyncRequestHandler::MakeJSONHeaders(17),
              (HttpHeaders{{"Content-Type", "application/json"}, {"Content-Length", "17"}}));
    EXPECT_EQ(HttpServiceAsyncRequestHandler::MakeTextHeaders(0),
              (HttpHeaders{{"Content-Type", "text/plain charset=UTF-8"}, {"Content-Length", "0"}}));
}

TEST_F(Fixture, DefaultAnswersOptionsWithCORSAndNoBody)
{
    // Uses the base class itself rather than the probe, so the default HandleRequest is what
    // answers.
    std::make_shared<HttpServiceAsyncRequestHandler>(MakeRequest("OPTIONS"), connection)->Start();
    EXPECT_EQ(connection->status, 200);
    auto expected = kCORS;
    // Content-Length 0 follows the CORS set, and no body write is issued.
    expected.emplace_back("Content-Length", "0");
    EXPECT_EQ(connection->headers, expected);
    EXPECT_TRUE(connection->writes.empty());
}

TEST_F(Fixture, DefaultAnswersOtherMethodsWith405)
{
    // Lowercase "options" gets 405, so method matching is case-sensitive. POST without a body is
    // also refused by the default handler.
    for (char const* method : {"GET", "DELETE", "HEAD", "PATCH", "options", "POST"})
    {
        SCOPED_TRACE(method);
        connection = std::make_shared<RecordingHttpConnection>();
        std::make_shared<HttpServiceAsyncRequestHandler>(MakeRequest(method), connection)->Start();
        EXPECT_EQ(connection->status, 405);
        // 24 is the byte length of the fixed body written below, and "Connection: close" comes
        // last.
        EXPECT_EQ(connection->headers, (HttpHeaders{{"Content-Type", "text/plain charset=UTF-8"},
                                                     {"Content-Length", "24"},
                                                     {"Connection", "close"}}));
        ASSERT_EQ(connection->writes.size(), 1u);
        EXPECT_EQ(connection->writes[0], "Unable to serve request.");
    }
}

TEST_F(Fixture, OnlyPostAndPutReadABody)
{
    // Lowercase "post" reads no body even with a Content-Length, because only the exact methods
    // POST and PUT start a read.
    for (char const* method : {"GET", "DELETE", "post", "OPTIONS"})
    {
        SCOPED_TRACE(method);
        connection = std::make_shared<RecordingHttpConnection>();
        auto handler = Make(method, {{"Content-Length", "5"}});
        handler->Start();
        EXPECT_EQ(handler->handled, 1);
        EXPECT_TRUE(connection->pendingReads.empty());
    }
}

TEST_F(Fixture, BodyWithoutUsableLengthIsHandledAtOnce)
{
    // No header, zero, zero padded with spaces, and a different header that merely ends in
    // "Content-Length" all mean no body. Handling then starts at once with an empty body.
    for (auto const& headers :
         {HttpHeaders{}, HttpHeaders{{"Content-Length", "0"}}, HttpHeaders{{"Content-Length", " 0 "}},
          HttpHeaders{{"X-Content-Length", "5"}}})
    {
        connection = std::make_shared<RecordingHttpConnection>();
        auto handler = Make("POST", headers);
        handler->Start();
        EXPECT_EQ(handler->handled, 1);
        EXPECT_TRUE(handler->RequestBody().empty());
        EXPECT_TRUE(connection->pendingReads.empty());
    }
}

TEST_F(Fixture, MalformedLengthIsRefusedAndClosed)
{
    // Signs, letters, hex, empty text, inner spaces, and values past the 64-bit unsigned range are
    // all refused. The answer is 400 with length 0 and "Connection: close", and nothing is read or
    // handled.
    for (char const* value :
         {"12abc", "-5", "+5", "abc", "", "1 2", "0x10", "18446744073709551616",
          "99999999999999999999999"})
    {
        SCOPED_TRACE(value);
        connection = std::make_shared<RecordingHttpConnection>();
        auto handler = Make("PUT", {{"Content-Length", value}});
        handler->Start();
        EXPECT_EQ(handler->handled, 0);
        EXPECT_TRUE(connection->pendingReads.empty());
        EXPECT_EQ(connection->status, 400);
        EXPECT_EQ(connection->headers,
                  (HttpHeaders{{"Content-Length", "0"}, {"Connection", "close"}}));
    }
}

TEST_F(Fixture, ReadsTheAnnouncedBodyInPieces)
{
    // The header name matches regardless of case, and a header listed before it does not stop the
    // lookup.
    auto handler = Make("POST", {{"Host", "x"}, {"CONTENT-LENGTH", "10"}});
    handler->Start();
    EXPECT_EQ(handler->handled, 0);
    // Each CompleteRead delivers one piece. Handling waits until 3+4+3 = 10 bytes have arrived.
    ASSERT_TRUE(connection->CompleteRead("abc"));
    EXPECT_EQ(handler->handled, 0);
    ASSERT_TRUE(connection->CompleteRead("defg"));
    ASSERT_TRUE(connection->CompleteRead("hij"));
    EXPECT_EQ(handler->handled, 1);
    EXPECT_EQ(handler->RequestBody(), "abcdefghij");
    EXPECT_TRUE(connection->pendingReads.empty());
}

TEST_F(Fixture, NeverKeepsMoreThanAnnounced)
{
    auto handler = Make("POST", {{"content-length", "4"}});
    handler->Start();
    // Six bytes arrive but only the four announced are kept, and handling starts right away.
    ASSERT_TRUE(connection->CompleteRead("abcdef"));
    EXPECT_EQ(handler->handled, 1);
    EXPECT_EQ(handler->RequestBody(), "abcd");
}

TEST_F(Fixture, ReadErrorEndsTheRequestWithoutAnswer)
{
    auto handler = Make("POST", {{"Content-Length", "10"}});
    handler->Start();
    ASSERT_TRUE(connection->CompleteRead("abc"));
    // A failed read goes to OnReadError. No headers are sent and no further read is queued.
    ASSERT_TRUE(connection->CompleteRead("", std::make_error_code(std::errc::connection_reset)));
    EXPECT_EQ(handler->readError, std::errc::connection_reset);
    EXPECT_EQ(handler->handled, 0);
    EXPECT_FALSE(connection->headersSet);
    EXPECT_TRUE(connection->pendingReads.empty());
}

TEST_F(Fixture, PendingReadKeepsTheHandlerAlive)
{
    std::weak_ptr<ProbeHandler> weak;
    {
        // The queued read keeps the handler alive after the last outside owner is gone. Completing
        // that read releases it.
        auto handler = Make("POST", {{"Content-Length", "3"}});
        handler->Start();
        weak = handler;
    }
    EXPECT_FALSE(weak.expired());
    connection->CompleteRead("abc");
    EXPECT_TRUE(weak.expired());
}

TEST_F(Fixture, WritesLargeBodiesInChunksOneAtATime)
{
    auto handler = Make("GET");
    std::string body(10000, 'x');
    for (std::size_t i = 0; i < body.size(); ++i)
    {
        body[i] = static_cast<char>('a' + i % 26);
    }
    // 10000 bytes split into 4096 + 4096 + 1808. Only one write is in flight at a time, because
    // each completion issues the next piece.
    handler->Respond(body);
    ASSERT_EQ(connection->writes.size(), 1u);
    EXPECT_EQ(connection->pendingWrites.size(), 1u);
    connection->CompleteAllWrites();
    ASSERT_EQ(connection->writes.size(), 3u);
    EXPECT_EQ(connection->writes[0].size(), 4096u);
    EXPECT_EQ(connection->writes[1].size(), 4096u);
    EXPECT_EQ(connection->writes[2].size(), 1808u);
    EXPECT_EQ(connection->Written(), body);
    EXPECT_EQ(handler->completed, 1);
}

// A handler that answers and is done: every piece but the last starts the
// next from its completion; the last goes without one, so nothing comes back
// for it and nothing keeps the handler once it is handed over.
TEST_F(Fixture, LastPieceOfAnAnswerThatIsDoneGoesWithoutACompletion)
{
    // 5000 bytes make two pieces, 4096 and 904.
    std::string const body(5000, 'x');
    std::weak_ptr<ProbeHandler> weak;
    {
        auto handler = Make("GET");
        handler->follows = false;
        handler->Respond(body);
        weak = handler;
    }
    ASSERT_EQ(connection->pendingWrites.size(), 1u);
    // A non-empty entry means this write carries a completion callback.
    EXPECT_TRUE(connection->pendingWrites.front());
    EXPECT_FALSE(weak.expired());
    connection->CompleteWrite();
    ASSERT_EQ(connection->pendingWrites.size(), 1u);
    // The last piece carries no completion, and nothing holds the handler any more.
    EXPECT_FALSE(connection->pendingWrites.front());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(connection->Written(), body);
}

TEST_F(Fixture, ExactMultipleOfTheChunkEndsWithoutEmptyWrite)
{
    auto handler = Make("GET");
    // 8192 is exactly two chunks, so only two writes happen, and the completion is still reported
    // once.
    handler->Respond(std::string(8192, 'y'));
    connection->CompleteAllWrites();
    ASSERT_EQ(connection->writes.size(), 2u);
    EXPECT_EQ(handler->completed, 1);
}

TEST_F(Fixture, WriteErrorStopsTheChain)
{
    auto handler = Make("GET");
    handler->Respond(std::string(10000, 'z'));
    // Failing the first piece reports OnWriteError, sends no further piece, and skips
    // OnWriteComplete.
    connection->CompleteWrite(std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(handler->writeError, std::errc::broken_pipe);
    EXPECT_EQ(connection->writes.size(), 1u);
    EXPECT_EQ(handler->completed, 0);
}

TEST_F(Fixture, EmptyBodyWritesNothing)
{
    auto handler = Make("GET");
    handler->Respond("");
    EXPECT_TRUE(connection->writes.empty());
}

TEST_F(Fixture, SuccessfulResultIsJSON)
{
    auto handler = Make("GET");
    // On success the order is CORS, then JSON type, then a length of 7, with extra headers last.
    handler->Result(0, "{\"a\":1}", {{"X-Extra", "1"}}, ProbeHandler::ErrorBody::None);
    EXPECT_EQ(connection->status, 200);
    auto expected = kCORS;
    expected.insert(expected.end(), {{"Content-Type", "application/json"},
                                     {"Content-Length", "7"},
                                     {"X-Extra", "1"}});
    EXPECT_EQ(connection->headers, expected);
    connection->CompleteAllWrites();
    EXPECT_EQ(connection->Written(), "{\"a\":1}");
}

TEST_F(Fixture, EmptySuccessfulResultHasLengthZeroAndNoWrite)
{
    auto handler = Make("GET");
    handler->Result(0, "", {}, ProbeHandler::ErrorBody::None);
    // With an empty body the last header is Content-Length 0.
    EXPECT_EQ(connection->headers.back(), (HttpHeader{"Content-Length", "0"}));
    EXPECT_TRUE(connection->writes.empty());
}

TEST_F(Fixture, FailedResultOnEachFace)
{
    struct Case
    {
        ProbeHandler::ErrorBody errorBody;
        char const* length;
        char const* written;
    };
    // For a failure, None still sends the text type but with length 0 and drops the body, while
    // Text sends the body with its length of 9.
    for (auto const& c : {Case{ProbeHandler::ErrorBody::None, "0", ""},
                          Case{ProbeHandler::ErrorBody::Text, "9", "not found"}})
    {
        connection = std::make_shared<RecordingHttpConnection>();
        auto handler = Make("GET");
        // Code 4 maps to 404 through the status table.
        handler->Result(4, "not found", {{"X-Extra", "1"}}, c.errorBody);
        EXPECT_EQ(connection->status, 404);
        auto expected = kCORS;
        expected.insert(expected.end(), {{"Content-Type", "text/plain charset=UTF-8"},
                                         {"Content-Length", c.length},
                                         {"X-Extra", "1"}});
        EXPECT_EQ(connection->headers, expected);
        connection->CompleteAllWrites();
        EXPECT_EQ(connection->Written(), c.written);
    }
}
} // namespace
} // namespace Common
