/*
 * Implements LogCapture by adding a synchronous Boost.Log sink to the process-wide core for the
 * object's lifetime. Its backend turns each record into a LogLine and appends it under a mutex, so
 * lines stay in arrival order. Every query takes one copied snapshot under the backend's lock,
 * then filters that copy without holding the lock.
 */
#include "LogCapture.h"

#include <Logger/SeverityLogger.h>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <mutex>

namespace Testing
{
namespace
{
class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
public:
    // Example: the message "Worker.cpp:42> started" gives file "Worker.cpp" and text "started".
    void consume(boost::log::record_view const& record)
    {
        auto const message = record[boost::log::expressions::smessage];
        auto const level = record[boost::log::trivial::severity];
        // A record without a message yields empty text, and one without a severity is stored as
        // Fatal.
        std::string const text = message ? message.get() : std::string();
        LogLine line;
        // The library counts from trace 0 to fatal 5, ours the other way.
        line.severity = level ? static_cast<Common::Severity>(5 - static_cast<int>(level.get())) : Common::Fatal;
        // Both searches stop at the first match. A message without "> " is kept whole as text, and
        // one without a colon gets an empty file.
        auto const colon = text.find(':');
        auto const mark = text.find("> ");
        line.file = colon == std::string::npos ? std::string() : text.substr(0, colon);
        line.text = mark == std::string::npos ? text : text.substr(mark + 2);
        // The lock covers only the append, so parsing runs outside it.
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
} // namespace

struct LogCapture::Impl
{
    boost::shared_ptr<Sink> sink = boost::make_shared<Sink>(boost::make_shared<Backend>());
};

LogCapture::LogCapture() : impl_(std::make_unique<Impl>())
{
    Common::SeverityLogger::SetFilterLevel(Common::Trace);
    boost::log::core::get()->add_sink(impl_->sink);
}

LogCapture::~LogCapture()
{
    boost::log::core::get()->remove_sink(impl_->sink);
    // Taking the backend's lock orders every earlier record before the sink
    // is released.
    impl_->sink->locked_backend()->Clear();
}

std::vector<LogLine> LogCapture::Lines() const
{
    // Returns a copy, so callers can iterate while new records keep arriving.
    return impl_->sink->locked_backend()->Lines();
}

std::vector<LogLine> LogCapture::LinesOf(std::string const& file) const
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

int LogCapture::Count(std::string const& text) const
{
    int count = 0;
    for (auto const& line : Lines())
    {
        count += line.text == text ? 1 : 0;
    }
    return count;
}

int LogCapture::CountPrefix(std::string const& prefix) const
{
    int count = 0;
    for (auto const& line : Lines())
    {
        // rfind from position 0 is a starts-with test, so an empty prefix counts every line.
        count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

void LogCapture::Clear()
{
    impl_->sink->locked_backend()->Clear();
}
} // namespace Testing
