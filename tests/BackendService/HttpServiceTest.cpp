/*
 * Checks how HttpService routes requests. An exact GET of /stop goes to the stop callback if one
 * is set. Any other request goes to the first registered handler whose Accept returns true, and a
 * request that no handler accepts gets no answer. PrefixHandler is a test handler that records the
 * targets it takes.
 */
#include <BackendService/HttpService.h>

#include <BackendService/DefaultHttpConnectionHandler.h>

#include "RecordingHttpConnection.h"

#include <gtest/gtest.h>

namespace Common
{
namespace
{
// Takes requests whose target starts with its prefix and records them.
class PrefixHandler : public IHttpServiceConnectionHandler
{
public:
    explicit PrefixHandler(std::string prefix) : prefix_(std::move(prefix)) {}

    bool Accept(std::string const& method, std::string const& target) const override
    {
        // rfind with position 0 is a starts-with test, so a "/" prefix takes every GET and must be
        // registered after narrower prefixes.
        return method == "GET" && target.rfind(prefix_, 0) == 0;
    }
    void Handle(HttpRequest const& request, std::shared_ptr<IHttpConnection>) override
    {
        // The connection is ignored and not stored, so handling leaves its use count unchanged.
        handled.push_back(request.destination);
    }

    std::vector<std::string> handled;

private:
    std::string prefix_;
};

HttpRequest Request(std::string method, std::string target)
{
    HttpRequest request;
    request.method = std::move(method);
    request.destination = std::move(target);
    return request;
}

TEST(HttpService, OnlyAnExactGetOfStopStops)
{
    struct Case
    {
        char const* method;
        char const* target;
        bool stops;
    };
    // Each case differs from "GET /stop" in one way: a query, a trailing slash, the method, its
    // case, the target's case, or a doubled slash.
    for (auto const& c : {Case{"GET", "/stop", true}, Case{"GET", "/stop?now", false},
                          Case{"GET", "/stop/", false}, Case{"POST", "/stop", false},
                          Case{"get", "/stop", false}, Case{"GET", "/STOP", false},
                          Case{"GET", "//stop", false}})
    {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        HttpService router;
        int stops = 0;
        router.SetStopCallback([&] { ++stops; });
        router.AddConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());
        auto connection = std::make_shared<Fakes::RecordingHttpConnection>();
        router(Request(c.method, c.target), connection);
        EXPECT_EQ(stops, c.stops ? 1 : 0);
        // A status of 0 means the stop path wrote nothing. Every near miss falls through to the
        // default handler, which answers 405.
        EXPECT_EQ(connection->status, c.stops ? 0 : 405);
    }
}

TEST(HttpService, StopWithoutCallbackGoesToTheChain)
{
    HttpService router;
    router.AddConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());
    auto connection = std::make_shared<Fakes::RecordingHttpConnection>();
    router(Request("GET", "/stop"), connection);
    EXPECT_EQ(connection->status, 405);
}

TEST(HttpService, FirstAcceptingHandlerTakesTheRequest)
{
    HttpService router;
    auto api = std::make_shared<PrefixHandler>("/api");
    auto all = std::make_shared<PrefixHandler>("/");
    router.AddConnectionHandler(api);
    router.AddConnectionHandler(all);
    router.AddConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());
    auto connection = std::make_shared<Fakes::RecordingHttpConnection>();
    // "/api/v1" goes to api even though all would also accept it, "/other" goes only to all, and
    // OPTIONS is accepted by neither.
    router(Request("GET", "/api/v1"), connection);
    router(Request("GET", "/other"), connection);
    router(Request("OPTIONS", "/api/v1"), connection);
    EXPECT_EQ(api->handled, std::vector<std::string>{"/api/v1"});
    EXPECT_EQ(all->handled, std::vector<std::string>{"/other"});
    EXPECT_EQ(connection->status, 200); // the OPTIONS reached the default handler
}

TEST(HttpService, RequestNoHandlerTakesIsDropped)
{
    HttpService router;
    router.AddConnectionHandler(std::make_shared<PrefixHandler>("/api"));
    auto connection = std::make_shared<Fakes::RecordingHttpConnection>();
    router(Request("GET", "/x"), connection);
    EXPECT_FALSE(connection->headersSet);
    // A count of 1 shows the router kept no reference to a request it dropped.
    EXPECT_EQ(connection.use_count(), 1);
}
} // namespace
} // namespace Common
