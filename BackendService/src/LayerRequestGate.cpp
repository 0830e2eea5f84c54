/*
 * Bounds how many requests run at once. Run either claims a slot and keeps running on the calling
 * thread, or queues the request. A runner hands its slot straight to the next queued request, so
 * running_ counts runners, not requests.
 */
#include "LayerRequestGate.h"

#include <Logger/SeverityLogger.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace Common::Detail
{
// A `most` of 0 becomes 1.
LayerRequestGate::LayerRequestGate(std::size_t most) : most_(std::max<std::size_t>(most, 1)) {}

void LayerRequestGate::Run(Request request)
{
    {
        std::lock_guard const lock(mutex_);
        if (running_ >= most_)
        {
            queued_.push_back(std::move(request));
            return;
        }
        ++running_;
    }
    do
    {
        try
        {
            request();
        }
        catch (std::exception const& error)
        {
            TOLVO_LOG(Error) << "A layer request failed: " << error.what();
        }
        catch (...)
        {
            TOLVO_LOG(Error) << "A layer request failed.";
        }
        // The request that ran goes here, outside the lock.
        request = nullptr;
    } while (TakeNext(request));
}

bool LayerRequestGate::TakeNext(Request& next)
{
    std::lock_guard const lock(mutex_);
    if (queued_.empty())
    {
        // Counted out under the same lock that Run checks, so a request that Run has queued is
        // taken by a runner and never left waiting.
        --running_;
        return false;
    }
    next = std::move(queued_.front());
    queued_.pop_front();
    return true;
}

std::size_t LayerRequestGate::Running() const
{
    std::lock_guard const lock(mutex_);
    return running_;
}
} // namespace Common::Detail
