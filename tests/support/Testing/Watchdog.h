#pragma once

// Runs a storm's body on a thread of its own and waits for it a bounded time.
// A body still running then is taken for hung: a deadlock cannot be broken
// from outside, nor its threads joined (they use the test's objects), so the
// process ends with a message and a failure status instead of leaving ctest
// to wait out its time-out. What the body throws reaches the caller.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

namespace Testing
{
template <typename Body>
void RunWithin(std::chrono::seconds limit, std::string const& what, Body&& body)
{
    auto done = std::async(std::launch::async, std::forward<Body>(body));
    if (done.wait_for(limit) != std::future_status::ready)
    {
        std::fprintf(stderr, "%s still running after %lld s: hung\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    done.get();
}
} // namespace Testing
