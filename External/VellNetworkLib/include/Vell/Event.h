#pragma once

// The library's observer. An Event over a handler type F (a std::function
// without result) keeps weak pointers to its subscribed handlers, in
// subscription order. Subscribe returns the token, a shared pointer to the
// stored copy of the handler: the handler stays subscribed exactly as long as
// some copy of the token lives, so dropping the token unsubscribes and no
// handler is called after its owner let go of it.
//
// A pass (Raise, or GetHandlers and Next by hand) holds the event's mutex from
// start to end and calls the live handlers one after the other on the raising
// thread; expired entries are erased when the pass reaches them. The mutex is
// not recursive: a handler must not subscribe to or raise the event that calls
// it, and a subscription from another thread waits for the running pass to end.
// An exception from a handler (calling an empty function object included) ends
// the pass, unlocks the mutex and reaches the raiser; the raising thread's
// boundary logs it. Dropping a token needs no lock.

#include <list>
#include <memory>
#include <mutex>

namespace Vell
{
template <typename F>
class Event
{
public:
    // A locked view of the list for one pass; the mutex is released when the
    // last shared pointer to the view goes.
    class Handlers
    {
    public:
        Handlers(std::mutex& mutex, std::list<std::weak_ptr<F>>& handlers)
            : lock_(mutex), handlers_(handlers), position_(handlers.begin())
        {
        }

        Handlers(Handlers const&) = delete;
        Handlers& operator=(Handlers const&) = delete;

        // The next live handler, or an empty pointer past the end.
        std::shared_ptr<F> Next()
        {
            while (position_ != handlers_.end())
            {
                if (auto handler = position_->lock())
                {
                    ++position_;
                    return handler;
                }
                position_ = handlers_.erase(position_);
            }
            return {};
        }

    private:
        std::unique_lock<std::mutex> lock_;
        std::list<std::weak_ptr<F>>& handlers_;
        typename std::list<std::weak_ptr<F>>::iterator position_;
    };

    Event() = default;
    Event(Event const&) = delete;
    Event& operator=(Event const&) = delete;

    std::shared_ptr<F> Subscribe(F const& handler)
    {
        std::lock_guard lock(mutex_);
        auto token = std::make_shared<F>(handler);
        handlers_.push_back(token);
        return token;
    }

    std::shared_ptr<Handlers> GetHandlers() { return std::make_shared<Handlers>(mutex_, handlers_); }

    // One pass: every live handler, in subscription order, with the arguments.
    template <typename... Args>
    void Raise(Args const&... args)
    {
        auto view = GetHandlers();
        while (auto handler = view->Next())
        {
            (*handler)(args...);
        }
    }

    // Entries in the list, expired ones not yet erased included.
    std::size_t GetEntryCount()
    {
        std::lock_guard lock(mutex_);
        return handlers_.size();
    }

private:
    std::list<std::weak_ptr<F>> handlers_;
    std::mutex mutex_;
};
} // namespace Vell
