#include "RequestGate.h"

#include <Logger/SeverityLogger.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace Common::Detail
{
bool RequestGate::KeyUse::Excludes(RequestKey::Access access) const
{
    return exclusive > 0 || (access == RequestKey::Access::Exclusive && shared > 0);
}

RequestGate::RequestGate(std::size_t most, std::size_t queueLimit, Executor post)
    : most_(std::max<std::size_t>(most, 1)), queueLimit_(queueLimit), post_(std::move(post))
{
}

bool RequestGate::Run(RequestKeys keys, Request request)
{
    {
        std::lock_guard const lock(mutex_);
        bool const startsNow = running_ < most_ && !Meets(held_, keys) && !Meets(waiting_, keys);
        if (!startsNow)
        {
            if (queued_.size() >= queueLimit_)
            {
                return false;
            }
            Add(waiting_, keys);
            queued_.push_back({std::move(keys), std::move(request)});
            return true;
        }
        Add(held_, keys);
        ++running_;
    }
    RunHere({std::move(keys), std::move(request)});
    return true;
}

void RequestGate::RunHere(Entry entry)
{
    for (;;)
    {
        try
        {
            entry.request();
        }
        catch (std::exception const& error)
        {
            TOLVO_LOG(Error) << "A request failed: " << error.what();
        }
        catch (...)
        {
            TOLVO_LOG(Error) << "A request failed.";
        }
        // The request that ran goes here, outside the lock.
        entry.request = nullptr;
        std::vector<Entry> started;
        {
            std::lock_guard const lock(mutex_);
            Remove(held_, entry.keys);
            --running_;
            started = TakeStartable();
        }
        if (started.empty())
        {
            return;
        }
        for (std::size_t index = 1; index < started.size(); ++index)
        {
            post_([gate = shared_from_this(), next = std::move(started[index])]() mutable {
                gate->RunHere(std::move(next));
            });
        }
        entry = std::move(started.front());
    }
}

bool RequestGate::Meets(KeyUses const& uses, RequestKeys const& keys)
{
    return std::any_of(keys.begin(), keys.end(), [&](RequestKey const& key) {
        auto const found = uses.find(key.name);
        return found != uses.end() && found->second.Excludes(key.access);
    });
}

void RequestGate::Add(KeyUses& uses, RequestKeys const& keys)
{
    for (RequestKey const& key : keys)
    {
        auto& use = uses[key.name];
        ++(key.access == RequestKey::Access::Exclusive ? use.exclusive : use.shared);
    }
}

void RequestGate::Remove(KeyUses& uses, RequestKeys const& keys)
{
    for (RequestKey const& key : keys)
    {
        auto const found = uses.find(key.name);
        if (found == uses.end())
        {
            continue;
        }
        --(key.access == RequestKey::Access::Exclusive ? found->second.exclusive : found->second.shared);
        if (found->second.Empty())
        {
            uses.erase(found);
        }
    }
}

std::vector<RequestGate::Entry> RequestGate::TakeStartable()
{
    std::vector<Entry> started;
    // The keys of the requests passed over so far: a later request that
    // meets one of them waits behind it.
    KeyUses passed;
    for (auto entry = queued_.begin(); entry != queued_.end() && running_ < most_;)
    {
        if (Meets(held_, entry->keys) || Meets(passed, entry->keys))
        {
            Add(passed, entry->keys);
            ++entry;
            continue;
        }
        Remove(waiting_, entry->keys);
        Add(held_, entry->keys);
        ++running_;
        started.push_back(std::move(*entry));
        entry = queued_.erase(entry);
    }
    return started;
}

std::size_t RequestGate::Running() const
{
    std::lock_guard const lock(mutex_);
    return running_;
}

std::size_t RequestGate::Queued() const
{
    std::lock_guard const lock(mutex_);
    return queued_.size();
}
} // namespace Common::Detail
