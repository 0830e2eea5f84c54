/*
 * A fake HTTP connection that records the status, the headers and every written byte string, and
 * counts calls to Close. It queues each write and read callback instead of running it. The test
 * then completes the queued callbacks one at a time, oldest first, with CompleteWrite and
 * CompleteRead. SetStatus is allowed only before SetHeaders, and SetHeaders only once; breaking
 * either order throws std::logic_error.
 */
#pragma once

// An IHttpConnection that records what a request handler does with it and
// lets the test complete reads and writes by hand, never inline.

#include <BackendService/HttpConnection.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Common::Fakes
{
class RecordingHttpConnection : public IHttpConnection
{
public:
    void SetStatus(int status) override
    {
        // The status may be set any number of times, but only until headers are set.
        if (headersSet)
        {
            throw std::logic_error("status after headers");
        }
        this->status = status;
    }

    void SetHeaders(HttpHeaders const& headers) override
    {
        if (headersSet)
        {
            throw std::logic_error("headers set twice");
        }
        // The flag is set before the copy, so a second call throws even if it comes from a handler
        // that ignored the first exception.
        headersSet = true;
        this->headers = headers;
    }

    void Write(std::string_view bytes, WriteCallback callback) override
    {
        // Each call keeps its own std::string copy of the bytes, so the view may dangle
        // afterwards; Written() joins the copies in call order.
        writes.emplace_back(bytes);
        pendingWrites.push_back(std::move(callback));
    }

    // Recorded as Write, and the shared string besides.
    void WriteShared(std::shared_ptr<std::string const> shared, std::string_view bytes,
                     WriteCallback callback) override
    {
        // Holding the shared_ptr keeps the string alive for as long as the fake lives.
        sharedWrites.push_back(std::move(shared));
        Write(bytes, std::move(callback));
    }

    void Read(ReadCallback callback) override { pendingReads.push_back(std::move(callback)); }

    void Close() override { ++closeCount; }

    // Completes the oldest pending write; false when there is none.
    bool CompleteWrite(std::error_code ec = {})
    {
        if (pendingWrites.empty())
        {
            return false;
        }
        // The callback is taken off the queue before it runs, so a callback that calls Write again
        // queues behind it rather than in its place.
        auto callback = std::move(pendingWrites.front());
        pendingWrites.pop_front();
        // An empty callback still counts as one completed write.
        if (callback)
        {
            callback(ec);
        }
        return true;
    }

    void CompleteAllWrites()
    {
        // Writes that the callbacks queue while this loop runs are also completed, because they
        // join the same deque.
        while (CompleteWrite())
        {
        }
    }

    bool CompleteRead(std::string const& bytes, std::error_code ec = {})
    {
        if (pendingReads.empty())
        {
            return false;
        }
        auto callback = std::move(pendingReads.front());
        pendingReads.pop_front();
        // The callback receives the bytes, the error and bytes.size() as the count; for "abc" the
        // count is 3.
        callback(bytes, ec, bytes.size());
        return true;
    }

    std::string Written() const
    {
        std::string all;
        for (auto const& write : writes)
        {
            all += write;
        }
        return all;
    }

    int status = 0;
    bool headersSet = false;
    HttpHeaders headers;
    std::vector<std::string> writes;
    std::vector<std::shared_ptr<std::string const>> sharedWrites;
    std::deque<WriteCallback> pendingWrites;
    std::deque<ReadCallback> pendingReads;
    // Close only counts, so reads and writes after it are still recorded.
    int closeCount = 0;
};
} // namespace Common::Fakes
