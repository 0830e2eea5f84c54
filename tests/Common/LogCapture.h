/*
 * Captures log records for as long as a LogCapture object lives, by adding a Boost.Log sink to the
 * global core. The backend turns each record into one short text line and appends it to a vector
 * behind its own mutex. Lines returns a copy of that vector, and Contains searches a copy for an
 * exact match.
 */
#pragma once

// Collects the log records made while it lives, as "<level>|<text>" with the
// text after the "File.cpp:LINE> " prefix (level names of Boost.Log's trivial
// severities: fatal, error, warning, info, debug, trace).

#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>

#include <boost/smart_ptr/make_shared_object.hpp>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ProjectFakes
{
class LogCapture
{
    // synchronized_feeding makes the frontend call consume under its lock, one record at a time.
    class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
    {
    public:
        void consume(boost::log::record_view const& record)
        {
            std::ostringstream line;
            if (auto const severity = record[boost::log::trivial::severity])
            {
                // A record without a trivial severity gets an empty level, giving a line that
                // starts with the bar.
                line << *severity;
            }
            std::string text;
            if (auto const message = record[boost::log::expressions::smessage])
            {
                text = *message;
            }
            // Only the first "> " is cut. For example, "A.cpp:12> hi" becomes "hi", and a message
            // without the marker is kept whole.
            auto const prefix = text.find("> ");
            line << '|' << (prefix == std::string::npos ? text : text.substr(prefix + 2));
            std::lock_guard lock(mutex);
            lines.push_back(line.str());
        }

        std::mutex mutex;
        std::vector<std::string> lines;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

public:
    // The sink is added here and removed in the destructor, so capture lasts exactly as long as
    // the object; copying is deleted so that two objects never remove the same sink.
    LogCapture() : sink_(boost::make_shared<Sink>()) { boost::log::core::get()->add_sink(sink_); }
    ~LogCapture() { boost::log::core::get()->remove_sink(sink_); }

    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<std::string> Lines()
    {
        // locked_backend takes the frontend's lock, so Lines waits for any consume in progress;
        // the backend's own mutex then guards the vector.
        auto backend = sink_->locked_backend();
        std::lock_guard lock(backend->mutex);
        return backend->lines;
    }

    bool Contains(std::string const& line)
    {
        for (auto const& each : Lines())
        {
            if (each == line)
            {
                return true;
            }
        }
        return false;
    }

private:
    boost::shared_ptr<Sink> sink_;
};
} // namespace ProjectFakes
