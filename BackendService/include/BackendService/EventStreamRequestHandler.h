#pragma once

// What both faces' Server-Sent-Events streams share. HandleRequest sends 200
// with the CORS headers and the stream's own headers, greets the client, and
// keeps a read pending on the connection; every frame goes out as
// "event:<name>\ndata:<data>\n\n" (FormatEvent).
//
// One write chain per stream: the response body is the frame being written;
// while there is one, new frames wait in the queue and the write's
// completion starts the oldest. The stream's mutex guards the body, the queue
// and the greeting, so frames go out in the order they were queued and never
// before the greeting. QueueEvent and QueueFrame run on the publisher's
// thread, possibly under the publisher's locks.
//
// A frame is an immutable shared string (MakeFrame): an event formatted once
// goes to every stream that carries it, and each stream writes and queues
// that one string, not a copy of its own.
//
// The stream ends once (End): the queue is dropped, Leave runs and, when
// asked, the connection is closed. It ends when its client is gone: a failed
// write, or the pending read completing (the connection noticed the hang-up
// or was closed); both completions run on pool threads and then call
// Withdraw. A client that does not read is dropped on the publisher's thread
// when the queue would pass the limits of EventStreamLimits: End with the
// connection closed, after which the read completing withdraws the stream.
// So Leave may run on a publisher's thread and must take only leaf locks;
// Withdraw runs on pool threads only, and may run more than once.
//
// Each stream gives its headers and greeting (Open, under the stream's
// mutex), what it does as it opens (OnOpened, without it), Leave and
// Withdraw.

#include <BackendService/HttpServiceAsyncRequestHandler.h>
#include <BackendService/TolvoHttpConnectionHandler.h>
#include <Common/IEventHandler.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Common
{
class EventStreamRequestHandler : public HttpServiceAsyncRequestHandler, public IEventHandler
{
public:
    // What subscriptions and the adaptation layer hold of a stream: it passes
    // events on while the stream lives and never keeps it alive.
    class Proxy : public IEventHandler
    {
    public:
        explicit Proxy(std::weak_ptr<EventStreamRequestHandler> stream);
        void OnEvent(std::weak_ptr<IEvent> const& event) override;

    private:
        std::weak_ptr<EventStreamRequestHandler> const stream_;
    };

    EventStreamRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                              EventStreamLimits const& limits);
    ~EventStreamRequestHandler() override;

    // QueueFrame(MakeFrame(name, data)).
    void QueueEvent(std::string const& name, std::string const& data);
    // Writes a frame made by MakeFrame, or queues it behind the frames before
    // it. Against the queue's limits it counts as its name and data.
    void QueueFrame(std::shared_ptr<std::string const> frame);

    static std::string FormatEvent(std::string const& name, std::string const& data);
    static std::shared_ptr<std::string const> MakeFrame(std::string const& name, std::string const& data);
    // The headers every stream sends after the CORS headers, before its own.
    static HttpHeaders MakeStreamHeaders();

    std::shared_ptr<Proxy> GetProxy() const { return proxy_; }

protected:
    struct Opening
    {
        // Sent after the CORS headers.
        HttpHeaders headers;
        std::string greeting;
    };

    // Makes the proxy; called by each stream's Create once the stream is
    // shared.
    void MakeProxy();

    void HandleRequest() override;
    void OnReadError(std::error_code const& error) override;
    void OnWriteError(std::error_code const& error) override;
    void OnWriteComplete() override;
    // Each write's end sends the next queued frame.
    bool FollowsLastWrite() const override;

    // Under the stream's mutex, before anything is written.
    virtual Opening Open() = 0;
    // Before the greeting is written, without the stream's mutex: a client
    // that has read the greeting finds the stream subscribed. Events queued
    // meanwhile follow the greeting.
    virtual void OnOpened() {}
    // Once, when the stream ends; without the stream's mutex, on any thread.
    virtual void Leave() {}
    // On pool threads after the stream ended; without the stream's mutex.
    virtual void Withdraw() {}
    // A frame written straight away (nothing was queued), under the mutex.
    virtual void OnFrameStarted(std::string const& /*frame*/) {}
    // How the overflow warning names the stream; without the mutex.
    virtual std::string Describe() = 0;

    // Ends the stream: drops the queue, Leave, and with `close` closes the
    // connection. Only the first call does anything.
    void End(bool close);
    bool HasEnded();

    // Guards the response body, the queue and what subclasses say.
    std::mutex mutex_;

private:
    // Guarded by mutex_, as is the frame being written (sharedBody_). What
    // every event looks at comes first, next to the mutex.
    bool ended_ = false;
    bool greeted_ = false;
    std::size_t queuedBytes_ = 0;
    std::deque<std::shared_ptr<std::string const>> queue_;
    EventStreamLimits const limits_;
    std::shared_ptr<Proxy> proxy_;
};
} // namespace Common
