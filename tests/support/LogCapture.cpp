#include <Testing/LogCapture.h>

#include <Logger/SeverityLogger.h>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace Testing
{
namespace
{
// The lines of one capture.
struct Captured
{
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

// Hands every record to the captures alive. Its frontend's lock is held
// around consume and around locked_backend(), so once a capture has left the
// list no record touches its lines.
class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
public:
    void consume(boost::log::record_view const& record)
    {
        if (captures_.empty())
        {
            return;
        }
        auto const message = record[boost::log::expressions::smessage];
        auto const level = record[boost::log::trivial::severity];
        std::string const text = message ? message.get() : std::string();
        LogLine line;
        // The library counts from trace 0 to fatal 5, ours the other way.
        line.severity = level ? static_cast<Common::Severity>(5 - static_cast<int>(level.get())) : Common::Fatal;
        auto const colon = text.find(':');
        auto const mark = text.find("> ");
        line.file = colon == std::string::npos ? std::string() : text.substr(0, colon);
        line.text = mark == std::string::npos ? text : text.substr(mark + 2);
        for (auto* captured : captures_)
        {
            std::lock_guard<std::mutex> lock(captured->mutex);
            captured->lines.push_back(line);
        }
    }
    void Add(Captured* captured) { captures_.push_back(captured); }
    void Remove(Captured* captured) { std::erase(captures_, captured); }

private:
    std::vector<Captured*> captures_;
};
using Sink = boost::log::sinks::synchronous_sink<Backend>;

// One sink for the process, never removed nor destroyed: a thread still
// logging when a capture ends (a server torn down after the capture, say)
// may hold a record that refers to the sink, and a sink of the capture's
// own would be destroyed under it.
Sink& TheSink()
{
    static auto* const sink = new boost::shared_ptr<Sink>(boost::make_shared<Sink>(boost::make_shared<Backend>()));
    // Added again after a test removed every sink; adding it twice is a no-op.
    boost::log::core::get()->add_sink(*sink);
    return **sink;
}
} // namespace

struct LogCapture::Impl
{
    Captured captured;
};

LogCapture::LogCapture() : impl_(std::make_unique<Impl>())
{
    Common::SeverityLogger::SetFilterLevel(Common::Trace);
    TheSink().locked_backend()->Add(&impl_->captured);
}

LogCapture::~LogCapture()
{
    TheSink().locked_backend()->Remove(&impl_->captured);
}

std::vector<LogLine> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(impl_->captured.mutex);
    return impl_->captured.lines;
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
        count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(impl_->captured.mutex);
    impl_->captured.lines.clear();
}
} // namespace Testing
