#pragma once

// A handler of the backend's events (Common::IEventHandler) that keeps every
// event it is given, in arrival order, holding each strongly (as a handler
// that needs an event after its call must), and counts them. A hook, when
// set, runs after the event is recorded, on the publishing thread, outside
// the record's mutex: to subscribe or unsubscribe from inside a delivery, or
// to throw as a failing handler does. Events may arrive on several threads at
// once.

#include <Common/IEvent.h>
#include <Common/IEventHandler.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Fakes
{
class RecordingHandler : public Common::IEventHandler
{
public:
    void OnEvent(std::weak_ptr<Common::IEvent> const& event) override
    {
        auto const live = event.lock();
        {
            std::lock_guard const lock(mutex_);
            names_.push_back(live ? live->GetName() : "<gone>");
            events_.push_back(live);
        }
        ++count;
        if (onEvent)
        {
            onEvent(event);
        }
    }

    std::vector<std::string> Names() const
    {
        std::lock_guard const lock(mutex_);
        return names_;
    }
    // Every event, in order; null for one that had gone before its call.
    std::vector<std::shared_ptr<Common::IEvent>> Events() const
    {
        std::lock_guard const lock(mutex_);
        return events_;
    }
    std::shared_ptr<Common::IEvent> Last() const
    {
        std::lock_guard const lock(mutex_);
        return events_.empty() ? nullptr : events_.back();
    }

    // Forgets the events recorded so far (the count stays).
    void Clear()
    {
        std::lock_guard const lock(mutex_);
        names_.clear();
        events_.clear();
    }

    std::atomic<int> count{0};
    std::function<void(std::weak_ptr<Common::IEvent> const&)> onEvent;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::shared_ptr<Common::IEvent>> events_;
};
} // namespace Fakes
