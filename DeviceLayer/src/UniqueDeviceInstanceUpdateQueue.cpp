#include <DeviceLayer/UniqueDeviceInstanceUpdateQueue.h>

#include <DeviceLayer/DeviceInstanceHandle.h>

namespace DeviceLayer
{
namespace
{
// The live instance a handle of the layer's kind names, or null.
std::shared_ptr<Common::IDeviceInstance> LiveInstance(Common::IDeviceInstanceHandle const& handle)
{
    auto const* own = dynamic_cast<DeviceInstanceHandle const*>(&handle);
    return own != nullptr ? own->GetWeakInstance().lock() : nullptr;
}
} // namespace

bool UniqueDeviceInstanceUpdateQueue::IsQueued(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle,
                                               void const* key) const
{
    if (key != nullptr)
    {
        // A live instance can only equal a waiting handle that named the same
        // instance, and that one was indexed under it. The entry may be stale
        // (its instance died and the address was reused), so Equals decides.
        auto const found = index_.find(key);
        return found != index_.end() && handle->Equals(found->second->handle);
    }
    for (auto const& request : requests_)
    {
        if (handle->Equals(request.handle))
        {
            return true;
        }
    }
    return false;
}

void UniqueDeviceInstanceUpdateQueue::Push(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle)
{
    if (!handle)
    {
        return;
    }
    auto const instance = LiveInstance(*handle);
    void const* const key = instance.get();
    std::shared_ptr<IListener> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (IsQueued(handle, key))
        {
            return;
        }
        auto const position = requests_.insert(requests_.end(), Request{handle, key});
        if (key != nullptr)
        {
            index_[key] = position;
        }
        listener = listener_.lock();
    }
    if (listener)
    {
        listener->OnDeviceInstanceQueued();
    }
}

bool UniqueDeviceInstanceUpdateQueue::IsEmpty()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty();
}

std::shared_ptr<Common::IDeviceInstanceHandle> UniqueDeviceInstanceUpdateQueue::Pop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.empty())
    {
        return nullptr;
    }
    auto const front = requests_.begin();
    if (front->key != nullptr)
    {
        // A later request for a new instance at a reused address may have
        // taken over the key; that entry stays.
        auto const found = index_.find(front->key);
        if (found != index_.end() && found->second == front)
        {
            index_.erase(found);
        }
    }
    auto handle = std::move(front->handle);
    requests_.erase(front);
    return handle;
}

void UniqueDeviceInstanceUpdateQueue::SetListener(std::weak_ptr<IListener> const& listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
}
} // namespace DeviceLayer
