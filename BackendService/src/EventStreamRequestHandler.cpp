#include <BackendService/EventStreamRequestHandler.h>

#include <Logger/SeverityLogger.h>

namespace Common
{
EventStreamRequestHandler::Proxy::Proxy(std::weak_ptr<EventStreamRequestHandler> stream) : stream_(std::move(stream))
{
}

void EventStreamRequestHandler::Proxy::OnEvent(std::weak_ptr<IEvent> const& event)
{
    if (auto const stream = stream_.lock())
    {
        stream->OnEvent(event);
    }
}

EventStreamRequestHandler::EventStreamRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                                     EventStreamLimits const& limits)
    : HttpServiceAsyncRequestHandler(std::move(request), std::move(connection)), limits_(limits)
{
}

EventStreamRequestHandler::~EventStreamRequestHandler() = default;

void EventStreamRequestHandler::MakeProxy()
{
    proxy_ = std::make_shared<Proxy>(std::static_pointer_cast<EventStreamRequestHandler>(shared_from_this()));
}

namespace
{
// Writes the frame into `frame`, which keeps its capacity: a stream's body
// is formatted in place, without an allocation once it has held a frame.
void FormatEventInto(std::string& frame, std::string const& name, std::string const& data)
{
    frame.clear();
    frame.reserve(name.size() + data.size() + 14);
    frame += "event:";
    frame += name;
    frame += "\ndata:";
    frame += data;
    frame += "\n\n";
}
} // namespace

std::string EventStreamRequestHandler::FormatEvent(std::string const& name, std::string const& data)
{
    std::string frame;
    FormatEventInto(frame, name, data);
    return frame;
}

HttpHeaders EventStreamRequestHandler::MakeStreamHeaders()
{
    return {{"Content-Type", "text/event-stream"},
            {"Cache-Control", "no-cache"},
            {"Connection", "keep-alive"},
            {"Content-Encoding", "identity"},
            {"X-Accel-Buffering", "no"}};
}

void EventStreamRequestHandler::HandleRequest()
{
    connection_->SetStatus(200);
    // Opened before the greeting leaves: a client that has the greeting may
    // open the next stream at once, and the newer one must come after this
    // one wherever the order counts (the adaptation layer's newest stream has
    // its events).
    OnOpened();
    {
        std::lock_guard lock(mutex_);
        auto opening = Open();
        auto headers = GetCORSHeaders();
        headers.insert(headers.end(), opening.headers.begin(), opening.headers.end());
        connection_->SetHeaders(headers);
        greeted_ = true;
        // Events queued while opening follow the greeting's write.
        responseBody_ = std::move(opening.greeting);
        WriteBody();
    }
    // A read kept pending on the connection completes when the client hangs
    // up, so the stream ends even when nothing is written.
    connection_->Read([self = shared_from_this()](std::string_view, std::error_code const& error, std::size_t) {
        auto const stream = std::static_pointer_cast<EventStreamRequestHandler>(self);
        stream->OnReadError(error ? error : std::make_error_code(std::errc::connection_aborted));
    });
}

void EventStreamRequestHandler::QueueEvent(std::string const& name, std::string const& data)
{
    bool overflow = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_)
        {
            return;
        }
        if (responseBody_.empty() && greeted_)
        {
            FormatEventInto(responseBody_, name, data);
            OnFrameStarted(responseBody_);
            WriteBody();
            return;
        }
        auto const size = name.size() + data.size();
        if (queue_.size() >= limits_.maxQueuedFrames || queuedBytes_ + size > limits_.maxQueuedBytes)
        {
            overflow = true;
        }
        else
        {
            queuedBytes_ += size;
            queue_.emplace_back(name, data);
        }
    }
    if (overflow)
    {
        TOLVO_LOG(Warning) << "Event stream " << Describe() << " dropped: its client does not read.";
        End(true);
    }
}

void EventStreamRequestHandler::OnWriteComplete()
{
    std::lock_guard lock(mutex_);
    responseBody_.clear();
    if (ended_ || queue_.empty())
    {
        return;
    }
    auto const& [name, data] = queue_.front();
    queuedBytes_ -= name.size() + data.size();
    FormatEventInto(responseBody_, name, data);
    queue_.pop_front();
    WriteBody();
}

void EventStreamRequestHandler::OnReadError(std::error_code const&)
{
    End(true);
    Withdraw();
}

void EventStreamRequestHandler::OnWriteError(std::error_code const&)
{
    End(true);
    Withdraw();
}

bool EventStreamRequestHandler::HasEnded()
{
    std::lock_guard lock(mutex_);
    return ended_;
}

void EventStreamRequestHandler::End(bool close)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_)
        {
            return;
        }
        ended_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }
    Leave();
    if (close)
    {
        connection_->Close();
    }
}
} // namespace Common
