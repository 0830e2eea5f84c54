#pragma once

// A queue of device-instance update requests (instance handles). The device
// layer pushes from any thread; the update worker pops on its threads and
// listens for new requests.

#include <memory>

namespace Common
{
class IDeviceInstanceHandle;
}

namespace DeviceLayer
{
class IDeviceInstanceUpdateQueue
{
public:
    // Told after a request was appended. Called on the pushing thread, after
    // the queue has released its own mutex, so a listener may take its own.
    class IListener
    {
    public:
        virtual void OnDeviceInstanceQueued() = 0;

    protected:
        ~IListener() = default;
    };

    virtual ~IDeviceInstanceUpdateQueue() = default;

    // Appends the handle unless an equal one is already waiting.
    virtual void Push(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle) = 0;
    virtual bool IsEmpty() = 0;
    // The front handle, empty when the queue is empty.
    virtual std::shared_ptr<Common::IDeviceInstanceHandle> Pop() = 0;
    virtual void SetListener(std::weak_ptr<IListener> const& listener) = 0;
};
} // namespace DeviceLayer
