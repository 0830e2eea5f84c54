/*
 * Tests Vell::Event: Subscribe returns a shared_ptr token, and Raise calls the handlers whose
 * tokens are still alive, in subscription order. An entry whose token has expired stays until a
 * Raise pass reaches it and removes it, which GetEntryCount shows. A handler that throws ends the
 * pass and passes the exception to the raiser, but the event stays usable. Tokens stay callable
 * after their event is gone, and Raise forwards several arguments.
 */
#include <Vell/Event.h>

#include <Vell/Exception.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using IdEvent = Vell::Event<std::function<void(std::uint64_t)>>;

TEST(Event, WithoutSubscribersCallsNothing)
{
    IdEvent event;
    event.Raise(std::uint64_t{1});
    EXPECT_EQ(event.GetEntryCount(), 0u);
}

TEST(Event, CallsHandlersInSubscriptionOrderAndPrunesDroppedTokens)
{
    IdEvent event;
    std::vector<std::string> calls;
    auto first = event.Subscribe([&](std::uint64_t id) { calls.push_back("first " + std::to_string(id)); });
    auto second = event.Subscribe([&](std::uint64_t id) { calls.push_back("second " + std::to_string(id)); });

    event.Raise(std::uint64_t{7});
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second 7"}));

    first.reset();
    // Dropping a token does not remove its entry; the next Raise skips the entry and removes it,
    // leaving one.
    EXPECT_EQ(event.GetEntryCount(), 2u) << "expired entries stay until a pass reaches them";
    calls.clear();
    event.Raise(std::uint64_t{8});
    EXPECT_EQ(calls, (std::vector<std::string>{"second 8"}));
    EXPECT_EQ(event.GetEntryCount(), 1u);
}

TEST(Event, AHandlerWhoseTokenIsDroppedDuringItsCallFinishes)
{
    IdEvent event;
    std::shared_ptr<std::function<void(std::uint64_t)>> token;
    std::string seen;
    token = event.Subscribe([&](std::uint64_t id) {
        std::string const text = "id " + std::to_string(id);
        token.reset(); // the pass holds the handler alive until it returns
        seen = text;
    });
    event.Raise(std::uint64_t{3});
    EXPECT_EQ(seen, "id 3");
    event.Raise(std::uint64_t{4});
    // The first pass removed the entry after its handler dropped the token, so the second Raise
    // finds nothing to call.
    EXPECT_EQ(seen, "id 3");
    EXPECT_EQ(event.GetEntryCount(), 0u);
}

TEST(Event, AThrowingHandlerEndsThePassAndUnlocks)
{
    struct Case
    {
        char const* name;
        std::function<void(std::uint64_t)> handler;
    };
    Case const cases[] = {
        {"std::exception", [](std::uint64_t) { throw std::runtime_error("boom"); }},
        {"Vell::Exception", [](std::uint64_t) { throw Vell::Exception("file", 1, "boom"); }},
        {"empty function object", std::function<void(std::uint64_t)>{}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        IdEvent event;
        int later = 0;
        auto thrower = event.Subscribe(c.handler);
        // Subscribed after the thrower, so its handler comes later in the pass the exception ends.
        auto counter = event.Subscribe([&](std::uint64_t) { ++later; });
        bool reached = false;
        try
        {
            event.Raise(std::uint64_t{1});
        }
        catch (...)
        {
            reached = true;
        }
        EXPECT_TRUE(reached) << "the exception reaches the raiser";
        EXPECT_EQ(later, 0) << "handlers after the thrower are not called in that pass";

        // The mutex was released: subscribing and raising work again.
        thrower.reset();
        auto extra = event.Subscribe([&](std::uint64_t) { ++later; });
        event.Raise(std::uint64_t{2});
        // counter and extra both run in this pass; the dropped thrower's entry is skipped.
        EXPECT_EQ(later, 2);
    }
}

TEST(Event, TokensOutliveTheirEvent)
{
    std::shared_ptr<std::function<void(std::uint64_t)>> token;
    std::uint64_t seen = 0;
    {
        IdEvent event;
        token = event.Subscribe([&](std::uint64_t id) { seen = id; });
    }
    (*token)(5);
    EXPECT_EQ(seen, 5u);
}

TEST(Event, HandlersTakeSeveralArguments)
{
    Vell::Event<std::function<void(std::uint64_t, std::vector<bool> const&, int)>> event;
    std::vector<bool> got;
    int flags = 0;
    auto token = event.Subscribe([&](std::uint64_t, std::vector<bool> const& dirty, int frameFlags) {
        got = dirty;
        flags = frameFlags;
    });
    event.Raise(std::uint64_t{1}, std::vector<bool>{false, true}, 3);
    EXPECT_EQ(got, (std::vector<bool>{false, true}));
    EXPECT_EQ(flags, 3);
}
} // namespace
