#pragma once

// What the UDP server hands to its receivers, and the list of receivers.
//
// ServerEventData describes one datagram: its bytes (valid only during the
// call), its length (1 to 4096), and the sender's IPv4 address and port in host
// byte order (192.168.1.10 is 0xC0A8010A).
//
// EventSource keeps receiver pointers (not owned) in registration order under
// one mutex. The mutex is held only to add, remove, count or fetch one entry;
// receivers are called without it. A receiver must remove itself before it is
// destroyed and must not be destroyed while a dispatch may still call it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Network
{
struct ServerEventData
{
    char const* data;
    std::size_t length;
    std::uint32_t address;
    std::uint16_t port;
};

class ServerEventHandler
{
public:
    // Called on a receive thread, possibly on several at once.
    virtual void OnReceiveData(ServerEventData data) = 0;
    virtual ~ServerEventHandler() = default;
};

template <typename Handler>
class EventSource
{
public:
    EventSource() = default;
    EventSource(EventSource const&) = delete;
    EventSource& operator=(EventSource const&) = delete;
    virtual ~EventSource() = default;

    // Appends the handler unless it is listed already.
    void AddHandler(Handler* handler)
    {
        std::lock_guard lock(mutex_);
        if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
        {
            handlers_.push_back(handler);
        }
    }

    // Removes the first entry equal to the handler; an absent one is ignored.
    void RemoveHandler(Handler* handler)
    {
        std::lock_guard lock(mutex_);
        auto const it = std::find(handlers_.begin(), handlers_.end(), handler);
        if (it != handlers_.end())
        {
            handlers_.erase(it);
        }
    }

    std::size_t GetHandlerCount() const
    {
        std::lock_guard lock(mutex_);
        return handlers_.size();
    }

    // The entry at the index, or null when the list has become shorter.
    Handler* GetHandler(std::size_t index) const
    {
        std::lock_guard lock(mutex_);
        return index < handlers_.size() ? handlers_[index] : nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Handler*> handlers_;
};
} // namespace Network
