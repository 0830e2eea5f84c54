#include <DeviceLayer/DeviceInstanceUpdateWorker.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Common/IDeviceLayer.h>
#include <Common/ILockedDeviceInstance.h>
#include <DeviceLayer/DeviceInstanceHandle.h>
#include <DeviceLayer/IDeviceManager.h>
#include <DeviceLayer/IDeviceStateChangeHandler.h>
#include <Logger/SeverityLogger.h>

#include <boost/core/demangle.hpp>

#include <cxxabi.h>
#include <pthread.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace DeviceLayer
{
namespace
{
// The calling thread's native handle, written as a pointer value.
void const* ThreadID()
{
    return reinterpret_cast<void const*>(pthread_self());
}

// The reason of an exception without a standard base (the device network
// library's has none): its type's name, which is all the worker can know of
// it. Call only inside a catch block.
std::string UnknownFailureText()
{
    auto const* const type = abi::__cxa_current_exception_type();
    return type != nullptr ? "unknown failure (" + boost::core::demangle(type->name()) + ")"
                           : std::string("unknown failure");
}
} // namespace

DeviceInstanceUpdateWorker::DeviceInstanceUpdateWorker(Common::IDeviceLayer& deviceLayer, std::uint64_t threadCount)
    : threadCount_(threadCount), deviceLayer_(deviceLayer)
{
}

DeviceInstanceUpdateWorker::~DeviceInstanceUpdateWorker()
{
    // The device layer stops the worker first; a worker released while
    // running must not leave joinable threads behind (that would terminate
    // the program), so it stops them here.
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (!threads_.empty())
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        }
        condition_.notify_all();
        JoinThreads();
    }
}

void DeviceInstanceUpdateWorker::Start()
{
    // The running check and the creation of the threads are one step: two
    // starts never both start threads, and no stop joins while the list grows.
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_)
        {
            TOLVO_LOG(Common::Error) << "Unable to start DeviceInstanceUpdateWorker without a queue.";
            return;
        }
    }
    if (running_)
    {
        TOLVO_LOG(Common::Warning) << "DeviceInstanceUpdateWorker already started.";
        return;
    }
    TOLVO_LOG(Common::Info) << "Start DeviceInstanceUpdateWorker.";
    running_ = true;
    threads_.reserve(threads_.size() + threadCount_);
    for (std::uint64_t i = 0; i < threadCount_; ++i)
    {
        threads_.emplace_back(&DeviceInstanceUpdateWorker::ThreadMain, this);
    }
}

void DeviceInstanceUpdateWorker::Stop()
{
    // Held until every thread is joined: a start meanwhile waits and then
    // makes fresh threads, and a second stop finds the list already empty.
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    TOLVO_LOG(Common::Trace) << "Wait for DeviceInstanceUpdateWorker...";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    condition_.notify_all();
    JoinThreads();
    TOLVO_LOG(Common::Info) << "DeviceInstanceUpdateWorker stopped.";
}

void DeviceInstanceUpdateWorker::JoinThreads()
{
    // Called with the lifecycle mutex held.
    for (auto& thread : threads_)
    {
        if (thread.get_id() == std::this_thread::get_id())
        {
            // An update that stops its own worker cannot wait for itself.
            thread.detach();
        }
        else if (thread.joinable())
        {
            thread.join();
        }
    }
    threads_.clear();
}

void DeviceInstanceUpdateWorker::SetQueue(std::shared_ptr<IDeviceInstanceUpdateQueue> const& queue)
{
    // No start or stop between the check and the change: threads that read
    // the queue without the worker mutex never see it replaced.
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (running_)
    {
        throw std::runtime_error("Switching queues while running is not supported!");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ = queue;
    if (queue_)
    {
        queue_->SetListener(std::weak_ptr<IListener>(shared_from_this()));
    }
    condition_.notify_all();
}

void DeviceInstanceUpdateWorker::Wake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    condition_.notify_all();
}

void DeviceInstanceUpdateWorker::OnDeviceInstanceQueued()
{
    // The request is already in the queue. A thread that counted itself as
    // waiting before this point either saw it in its empty check or holds the
    // worker mutex until it waits; passing through that mutex therefore
    // orders this notification after its wait began (it is then among the
    // condition's waiters) or its check after the push. The notification
    // itself follows the mutex's release: the woken thread, which may run at
    // once in this thread's place, finds the mutex free instead of sleeping
    // again on it. With no thread waiting (all busy) the mutex is not
    // touched: each will look at the queue again before it waits. One
    // request needs one thread; the others sleep on.
    if (waiting_.load() == 0)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    condition_.notify_one();
}

void DeviceInstanceUpdateWorker::ThreadMain()
{
    try
    {
        for (;;)
        {
            if (auto handle = WaitForDeviceInstance())
            {
                ProcessOrDefer(handle);
                continue;
            }
            if (!running_)
            {
                break;
            }
        }
        TOLVO_LOG(Common::Trace) << "Worker Thread " << ThreadID() << ": Execution exit.";
    }
    catch (...)
    {
        // Only the wait itself can get here (a failing queue or mutex); the
        // thread ends rather than spin on the failure.
        TOLVO_LOG(Common::Error) << "Worker Thread " << ThreadID() << ": Execution failed.";
    }
}

std::shared_ptr<Common::IDeviceInstanceHandle> DeviceInstanceUpdateWorker::WaitForDeviceInstance()
{
    TOLVO_LOG(Common::Trace) << "Worker Thread " << ThreadID() << ": Idle.";
    // While threads exist the queue reference does not change (SetQueue runs
    // before Start creates them or after Stop has joined them: the lifecycle
    // mutex orders it with both), so a waiting request is taken without the
    // worker mutex: busy threads then contend only for the queue's own mutex.
    std::shared_ptr<Common::IDeviceInstanceHandle> handle = queue_ ? queue_->Pop() : nullptr;
    if (handle)
    {
        return handle;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;)
    {
        if (handle || (!running_ && (!queue_ || queue_->IsEmpty())))
        {
            break;
        }
        TOLVO_LOG(Common::Trace) << "Worker Thread " << ThreadID() << ": Ready for device.";
        // Counted before the empty check: a pusher that appends after the
        // check sees the count and notifies under the mutex, which it gets
        // only once this thread waits.
        ++waiting_;
        while (running_ && (!queue_ || queue_->IsEmpty()))
        {
            condition_.wait(lock);
        }
        --waiting_;
        if (queue_)
        {
            handle = queue_->Pop();
        }
    }
    return handle;
}

void DeviceInstanceUpdateWorker::ProcessOrDefer(HandlePtr const& handle)
{
    auto const* own = dynamic_cast<DeviceInstanceHandle const*>(handle.get());
    if (own == nullptr)
    {
        // Not the layer's kind: nothing names its device (it fails there).
        ProcessSafely(handle, nullptr);
        return;
    }
    auto const deviceID = own->GetDeviceID();
    {
        std::lock_guard<std::mutex> lock(busyMutex_);
        auto const [entry, isFree] = busy_.try_emplace(deviceID);
        if (!isFree)
        {
            auto& noted = entry->second;
            for (auto const& waiting : noted)
            {
                if (handle->Equals(waiting))
                {
                    return;
                }
            }
            noted.push_back(handle);
            return;
        }
    }
    RunOwned({handle, deviceID});
}

std::uint64_t DeviceInstanceUpdateWorker::InitializingPlaces() const
{
    return threadCount_ > 1 ? threadCount_ - 1 : 1;
}

bool DeviceInstanceUpdateWorker::Admit(Owned& request, bool initializing)
{
    // A request that holds a place keeps it to the end of its update,
    // whatever the instance's state: the place then passes on.
    if (request.holdsPlace || !initializing)
    {
        return true;
    }
    std::lock_guard<std::mutex> lock(busyMutex_);
    if (initializingUpdates_ < InitializingPlaces())
    {
        ++initializingUpdates_;
        request.holdsPlace = true;
        return true;
    }
    // Every place is taken, each by a running update that hands it on when
    // it ends: the request is sure to be taken up.
    heldBack_.push_back(request);
    return false;
}

void DeviceInstanceUpdateWorker::RunOwned(Owned request)
{
    for (;;)
    {
        if (!ProcessSafely(request.handle, &request))
        {
            // Held back: the thread that takes it up owns its device now.
            return;
        }
        std::vector<HandlePtr> noted;
        std::optional<Owned> next;
        {
            std::lock_guard<std::mutex> lock(busyMutex_);
            auto const entry = busy_.find(request.deviceID);
            noted.swap(entry->second);
            busy_.erase(entry);
            if (request.holdsPlace)
            {
                if (heldBack_.empty())
                {
                    --initializingUpdates_;
                }
                else
                {
                    next = std::move(heldBack_.front());
                    heldBack_.pop_front();
                    next->holdsPlace = true;
                }
            }
        }
        // Outside every mutex: the queue tells the worker, which takes its own.
        for (auto const& waiting : noted)
        {
            queue_->Push(waiting);
        }
        if (!next)
        {
            return;
        }
        request = std::move(*next);
    }
}

bool DeviceInstanceUpdateWorker::ProcessSafely(HandlePtr const& handle, Owned* owned)
{
    auto const deviceText = [&handle] {
        auto const* own = dynamic_cast<DeviceInstanceHandle const*>(handle.get());
        return own != nullptr ? own->GetDeviceID().ToString() : std::string("unknown");
    };
    // A request whose device or instance has gone has nothing left to update;
    // it is noted so that no request disappears without a trace.
    auto const dropped = [&deviceText](char const* reason) {
        TOLVO_LOG(Common::Debug) << "Dropping update of device [" << deviceText() << "]: " << reason;
    };
    // Any other failure is logged with its text: each exception that the
    // update path raises says what happened through what(), the device's
    // DeviceException among them.
    auto const failed = [&deviceText](char const* reason) {
        TOLVO_LOG(Common::Error) << "Device update failed for device [" << deviceText() << "]: " << reason;
    };
    try
    {
        return ProcessDeviceInstanceUpdate(handle, owned);
    }
    catch (IDeviceManager::DeviceNotFoundException const&)
    {
        dropped("device is gone.");
    }
    catch (Common::IDeviceInstanceHandle::NoDeviceInstanceException const&)
    {
        dropped("instance is gone.");
    }
    catch (Common::IDevice::DeviceInstanceNotFoundException const&)
    {
        dropped("instance is no longer the device's.");
    }
    catch (std::exception const& e)
    {
        failed(e.what());
    }
    catch (...)
    {
        failed(UnknownFailureText().c_str());
    }
    return true;
}

void DeviceInstanceUpdateWorker::ProcessDeviceInstanceUpdate(
    std::shared_ptr<Common::IDeviceInstanceHandle> const& handle)
{
    ProcessDeviceInstanceUpdate(handle, nullptr);
}

bool DeviceInstanceUpdateWorker::ProcessDeviceInstanceUpdate(HandlePtr const& handle, Owned* owned)
{
    auto const* own = dynamic_cast<DeviceInstanceHandle const*>(handle.get());
    if (own == nullptr)
    {
        throw std::runtime_error(
            "DeviceInstanceUpdateWorker::ProcessDeviceInstanceUpdate: Unexpected instance handle type");
    }
    auto const deviceID = own->GetDeviceID();
    auto& manager = *deviceLayer_.GetDeviceManager();
    auto device = manager.GetDevice(deviceID);
    if (own->GetMutex() != device->GetMutex())
    {
        // An instance of a device object that the layer let go (a recall
        // disposed of it, keeping it a while, and a device made since has its
        // ID): not this device's, and its mutex must not be taken beside
        // this device's.
        throw Common::IDevice::DeviceInstanceNotFoundException();
    }
    {
        auto locked = handle->Lock();
        if (owned != nullptr &&
            !Admit(*owned, locked->GetInstance()->GetState() == Common::DeviceInstanceState::Initializing))
        {
            return false;
        }
        // The managed repository's own lookup: the same answer as searching
        // the list of managed IDs, without copying that list per update.
        bool const unmanaged = manager.FindManagedDevice(deviceID).expired();
        auto const stateBefore = device->GetState();
        auto const activeBefore = device->GetActiveInstance().instanceID;
        device->UpdateInstance(locked->GetInstance(), unmanaged);
        auto const stateAfter = device->GetState();
        auto const activeAfter = device->GetActiveInstance().instanceID;
        deviceLayer_.GetDeviceStateChangeHandler()->OnDeviceStateChanged(device, activeBefore, stateBefore,
                                                                         stateAfter, activeAfter);
    }
    return true;
}
} // namespace DeviceLayer
