#pragma once

// The threads that run device-instance updates from a queue. The device layer
// starts, stops and re-queues it as its operation mode changes.

#include <memory>

namespace DeviceLayer
{
class IDeviceInstanceUpdateQueue;

class IDeviceInstanceUpdateWorker
{
public:
    // Starts the threads on the current queue; only warns when running.
    virtual void Start() = 0;
    // Lets the threads empty the queue, then joins them.
    virtual void Stop() = 0;
    // Only while stopped: throws std::runtime_error while running.
    virtual void SetQueue(std::shared_ptr<IDeviceInstanceUpdateQueue> const& queue) = 0;
    // Wakes every waiting thread.
    virtual void Wake() = 0;

protected:
    ~IDeviceInstanceUpdateWorker() = default;
};
} // namespace DeviceLayer
