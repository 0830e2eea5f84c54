#pragma once

// The update queue that holds at most one waiting request per instance:
// requests run in the order of their first arrival, and a request that
// arrives again while it waits keeps its place and wakes nobody.
//
// Beside the list the queue keeps an index from the live instance behind each
// waiting handle of the device layer's kind to its list position, so the
// duplicate check costs the same however many devices are queued. Handles of
// another kind, and handles whose instance is gone, are compared with every
// waiting handle (IDeviceInstanceHandle::Equals), as the index cannot name
// them.
//
// Locking: one mutex guards the list, the index and the listener reference;
// every operation runs under it. The listener is told after the mutex is
// released, so the worker may take its own mutex there without inverting the
// order worker mutex, then queue mutex.

#include <DeviceLayer/IDeviceInstanceUpdateQueue.h>

#include <list>
#include <mutex>
#include <unordered_map>

namespace DeviceLayer
{
class UniqueDeviceInstanceUpdateQueue : public IDeviceInstanceUpdateQueue
{
public:
    UniqueDeviceInstanceUpdateQueue() = default;
    UniqueDeviceInstanceUpdateQueue(UniqueDeviceInstanceUpdateQueue const&) = delete;
    UniqueDeviceInstanceUpdateQueue& operator=(UniqueDeviceInstanceUpdateQueue const&) = delete;

    void Push(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle) override;
    bool IsEmpty() override;
    std::shared_ptr<Common::IDeviceInstanceHandle> Pop() override;
    void SetListener(std::weak_ptr<IListener> const& listener) override;

private:
    struct Request
    {
        std::shared_ptr<Common::IDeviceInstanceHandle> handle;
        // The instance the handle named when it was queued; null when it was
        // not indexed. Used only as a key, never dereferenced.
        void const* key;
    };
    using Requests = std::list<Request>;

    bool IsQueued(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle, void const* key) const;

    std::mutex mutex_;
    Requests requests_;
    std::unordered_map<void const*, Requests::iterator> index_;
    std::weak_ptr<IListener> listener_;
};
} // namespace DeviceLayer
