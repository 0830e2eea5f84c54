#pragma once

// Captures the records of the process-wide logging core while it lives: a
// sink of its own is added to the core, and every record's severity and text
// ("File.cpp:LINE> text") is kept in arrival order. The filter is opened to
// Trace; the sink is removed again at destruction.

#include <Logger/SeverityLogger.h>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/value_ref.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <mutex>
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
    LogCapture()
    {
        Common::SeverityLogger::SetFilterLevel(Common::Trace);
        sink_ = boost::make_shared<Sink>(boost::make_shared<Backend>());
        boost::log::core::get()->add_sink(sink_);
    }
    ~LogCapture()
    {
        boost::log::core::get()->remove_sink(sink_);
        // Taking the backend's lock orders every earlier record before the
        // sink is released. Threads that log must have stopped by now.
        sink_->locked_backend()->Clear();
    }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<LogLine> Lines() const { return sink_->locked_backend()->Lines(); }
    // Lines of one source file, in order.
    std::vector<LogLine> LinesOf(std::string const& file) const
    {
        std::vector<LogLine> lines;
        for (auto const& line : Lines())
        {
            if (line.file == file)
            {
                lines.push_back(line);
            }
        }
        return lines;
    }
    int Count(std::string const& text) const
    {
        int count = 0;
        for (auto const& line : Lines())
        {
            count += line.text == text ? 1 : 0;
        }
        return count;
    }
    int CountPrefix(std::string const& prefix) const
    {
        int count = 0;
        for (auto const& line : Lines())
        {
            count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    void Clear() { sink_->locked_backend()->Clear(); }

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
    class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
    {
    public:
        void consume(boost::log::record_view const& record)
        {
            auto const message = record[boost::log::expressions::smessage];
            auto const level = record[boost::log::trivial::severity];
            std::string const text = message ? message.get() : std::string();
            LogLine line;
            line.severity = level ? static_cast<Common::Severity>(5 - static_cast<int>(level.get()))
                                  : Common::Fatal;
            auto const colon = text.find(':');
            auto const mark = text.find("> ");
            line.file = colon == std::string::npos ? std::string() : text.substr(0, colon);
            line.text = mark == std::string::npos ? text : text.substr(mark + 2);
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::move(line));
        }
        std::vector<LogLine> Lines() const
        {
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_;
        }
        void Clear()
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
        }

    private:
        mutable std::mutex mutex_;
        std::vector<LogLine> lines_;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    boost::shared_ptr<Sink> sink_;
};
} // namespace Testing
