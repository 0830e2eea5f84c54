#pragma once

// Captures the records of the process-wide logging core while it lives:
// every record's severity and text ("File.cpp:LINE> text") is kept in arrival
// order. The filter is opened to Trace. Threads may go on logging after the
// capture ends (records made after it are not kept): the sink that feeds the
// captures belongs to the process, not to a capture. Boost.Log stays in
// LogCapture.cpp.

#include <Logger/Severity.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Testing
{
struct LogLine
{
    Common::Severity severity;
    std::string file; // the source file name of the prefix
    std::string text; // after "> "

    friend bool operator==(LogLine const&, LogLine const&) = default;
};

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<LogLine> Lines() const;
    // Lines of one source file, in order.
    std::vector<LogLine> LinesOf(std::string const& file) const;
    int Count(std::string const& text) const;
    int CountPrefix(std::string const& prefix) const;
    void Clear();

    // Waits (bounded) until `predicate` holds.
    template <typename Predicate>
    static bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        auto const end = std::chrono::steady_clock::now() + limit;
        while (!predicate())
        {
            if (std::chrono::steady_clock::now() > end)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
} // namespace Testing
