/*
 * Routes every record of the process-wide Boost.Log core to a synchronous sink whose backend
 * formats and stores one line per record. The constructor adds the sink, the destructor removes it
 * so records stop arriving, and Get returns a copy of the stored lines.
 */
#include "LogLines.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include <mutex>
#include <sstream>

namespace Testing
{
namespace
{
class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
public:
    void consume(boost::log::record_view const& record)
    {
        std::ostringstream line;
        if (auto const severity = record[boost::log::trivial::severity])
        {
            line << *severity;
        }
        std::string text;
        if (auto const message = record[boost::log::expressions::smessage])
        {
            text = *message;
        }
        // Only the text after the first "> " is kept, so "X.cpp:12> started" is stored as
        // "started"; a message without it is kept whole.
        auto const prefix = text.find("> ");
        line << '|' << (prefix == std::string::npos ? text : text.substr(prefix + 2));
        std::lock_guard const lock(mutex);
        lines.push_back(line.str());
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};
using Sink = boost::log::sinks::synchronous_sink<Backend>;
} // namespace

struct LogLines::Impl
{
    boost::shared_ptr<Sink> sink = boost::make_shared<Sink>();
};

LogLines::LogLines() : impl_(std::make_unique<Impl>())
{
    boost::log::core::get()->add_sink(impl_->sink);
}

LogLines::~LogLines()
{
    boost::log::core::get()->remove_sink(impl_->sink);
}

std::vector<std::string> LogLines::Get() const
{
    // The copy is made while holding the frontend's backend lock and the lines' mutex.
    auto backend = impl_->sink->locked_backend();
    std::lock_guard const lock(backend->mutex);
    return backend->lines;
}
} // namespace Testing
