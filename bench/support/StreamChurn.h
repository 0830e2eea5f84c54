#pragma once

// Clients that open and close an event stream of the server over and over,
// for benchmarks that measure what stream churn costs the requests beside it.
// Each client thread, until Stop: connects to 127.0.0.1:<port>, asks for the
// stream, reads the response head and then the greeting (everything up to
// and including the greeting's last text), keeps the stream open for a time
// drawn evenly from 0 to the longest hold without reading it, and closes it.
// The time from the connect to the head's end is kept for every stream whose
// head arrived.
//
// Every wait is bounded: a stream whose head or greeting does not arrive
// within the wait, whose head is not a 200, or whose connection fails,
// counts as failed and its client goes on with the next. Waits look at the
// stop flag every few milliseconds, so Stop returns soon after it is called
// whatever the server does. Holds are drawn from a generator seeded with the
// client's index, so runs repeat the same holds.
//
// Threads: the constructor starts the clients; Stop (from one thread, once)
// ends and joins them and gives what they measured; the destructor stops
// them when Stop was not called. The mutex guards the figures (a leaf).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Bench
{
class StreamChurn
{
public:
    struct Settings
    {
        std::uint16_t port = 0;
        std::string target;
        // The text that ends the greeting.
        std::string greetingEnd;
        std::size_t clients = 4;
        std::chrono::milliseconds longestHold{200};
        std::chrono::milliseconds wait{10000};
    };

    struct Figures
    {
        // Each stream's time from the connect to its head's end.
        std::vector<double> headMicros;
        // Streams greeted, and streams that failed.
        std::size_t greeted = 0;
        std::size_t failed = 0;
    };

    explicit StreamChurn(Settings settings);
    ~StreamChurn();

    StreamChurn(StreamChurn const&) = delete;
    StreamChurn& operator=(StreamChurn const&) = delete;

    Figures Stop();

private:
    // One stream's life; false when it failed.
    bool OpenAndClose(std::chrono::milliseconds hold);
    void RunClient(std::size_t index);
    // Sleeps `hold`, returning early once stopping.
    void Hold(std::chrono::milliseconds hold);

    Settings const settings_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable stopped_;
    Figures figures_;
    std::vector<std::thread> threads_;
};
} // namespace Bench
