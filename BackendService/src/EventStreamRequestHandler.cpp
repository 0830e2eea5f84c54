/*
 * Serves a Server-Sent-Events stream over one HTTP connection. HandleRequest sends the status, the
 * headers and any greeting, then keeps a read pending whose completion ends the stream. Events
 * become "event:name\ndata:json\n\n" frames. At most one frame is being written at a time
 * (sharedBody_); the rest wait in a bounded queue that OnWriteComplete drains oldest first. The
 * Proxy holds only a weak reference, so subscribers do not keep the stream alive. End acts once:
 * it clears the queue, calls Leave and may close the connection. Read and write errors then also
 * call Withdraw. mutex_ guards the queue, the frame in flight and the flags.
 */
#include <BackendService/EventStreamRequestHandler.h>

#include <Logger/SeverityLogger.h>

#include <string_view>

namespace Common
{
EventStreamRequestHandler::Proxy::Proxy(std::weak_ptr<EventStreamRequestHandler> stream) : stream_(std::move(stream))
{
}

void EventStreamRequestHandler::Proxy::OnEvent(std::weak_ptr<IEvent> const& event)
{
    // An event for a stream already destroyed is dropped here.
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
    // Needs shared_from_this, so the object must already be owned by a shared_ptr; it cannot run
    // from the constructor.
    proxy_ = std::make_shared<Proxy>(std::static_pointer_cast<EventStreamRequestHandler>(shared_from_this()));
}

namespace
{
constexpr std::string_view kNameField = "event:";
constexpr std::string_view kDataField = "\ndata:";
constexpr std::string_view kFrameEnd = "\n\n";
// What a frame adds to its name and data.
constexpr std::size_t kFraming = kNameField.size() + kDataField.size() + kFrameEnd.size();
} // namespace

// Example: name "Tick" and data "{}" give "event:Tick\ndata:{}\n\n", 20 bytes, of which kFraming
// is 14; the reserve makes it one allocation.
std::string EventStreamRequestHandler::FormatEvent(std::string const& name, std::string const& data)
{
    std::string frame;
    frame.reserve(name.size() + data.size() + kFraming);
    frame += kNameField;
    frame += name;
    frame += kDataField;
    frame += data;
    frame += kFrameEnd;
    return frame;
}

std::shared_ptr<std::string const> EventStreamRequestHandler::MakeFrame(std::string const& name,
                                                                       std::string const& data)
{
    // Shared and const, so the same frame can move from the queue to sharedBody_ without being
    // copied.
    return std::make_shared<std::string const>(FormatEvent(name, data));
}

HttpHeaders EventStreamRequestHandler::MakeStreamHeaders()
{
    // There is no Content-Length among these, so the body has no declared end.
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
        // The CORS headers come first, then the stream headers that Open chose.
        connection_->SetHeaderLists(GetCORSHeaders(), opening.headers);
        greeted_ = true;
        // Events queued while opening follow the greeting's write.
        if (!opening.greeting.empty())
        {
            sharedBody_ = std::make_shared<std::string const>(std::move(opening.greeting));
            WriteBody();
        }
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
    QueueFrame(MakeFrame(name, data));
}

void EventStreamRequestHandler::QueueFrame(std::shared_ptr<std::string const> frame)
{
    bool overflow = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_)
        {
            // Once ended, frames are dropped.
            return;
        }
        // With nothing in flight and the headers sent, the frame is written at once and never
        // counts against the limits.
        if (!sharedBody_ && greeted_)
        {
            sharedBody_ = std::move(frame);
            OnFrameStarted(*sharedBody_);
            WriteBody();
            return;
        }
        // Only the name and data count against maxQueuedBytes, not the 14 framing bytes.
        auto const size = frame->size() - kFraming;
        // With the defaults, a frame overflows when 10000 frames already wait, or when it would
        // take the waiting payload past 16777216 bytes; the frame in flight is not counted.
        if (queue_.size() >= limits_.maxQueuedFrames || queuedBytes_ + size > limits_.maxQueuedBytes)
        {
            overflow = true;
        }
        else
        {
            queuedBytes_ += size;
            queue_.push_back(std::move(frame));
        }
    }
    // Logged and ended outside mutex_: End locks mutex_ itself, and std::mutex is not recursive.
    if (overflow)
    {
        TOLVO_LOG(Warning) << "Event stream " << Describe() << " dropped: its client does not read.";
        // Closes without Withdraw, since this runs on the publisher's thread; the pending read,
        // completing on the closed connection, withdraws later.
        End(true);
    }
}

void EventStreamRequestHandler::OnWriteComplete()
{
    std::lock_guard lock(mutex_);
    // The finished write releases its frame. The next queued frame is sent, and its payload leaves
    // the byte count by the same size it was counted with.
    sharedBody_.reset();
    if (ended_ || queue_.empty())
    {
        return;
    }
    sharedBody_ = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= sharedBody_->size() - kFraming;
    WriteBody();
}

bool EventStreamRequestHandler::FollowsLastWrite() const
{
    return true;
}

void EventStreamRequestHandler::OnReadError(std::error_code const&)
{
    // End comes first, so frames arriving while Withdraw runs are dropped rather than queued.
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
        // Only the first call acts. A read error, a write error and an overflow may each call End,
        // but Leave and Close run once.
        if (ended_)
        {
            return;
        }
        ended_ = true;
        // Only waiting frames are cleared; the frame in flight is released by its write
        // completion.
        queue_.clear();
        queuedBytes_ = 0;
    }
    // Called after mutex_ is released.
    Leave();
    if (close)
    {
        connection_->Close();
    }
}
} // namespace Common
