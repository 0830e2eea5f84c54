#pragma once

// Another thread that holds a frame's device from construction to Release,
// as an update does while it waits for a silent amplifier; it makes the
// change `halfWay` (if any) under the device's lock first, as an update
// changes values before it waits. The constructor returns once the change is
// made and the lock held.
//
//   Testing::DeviceHolder holder(*frame);
//   adapter.GetFrameList(); // answered from what the frame last recorded
//   holder.Release();

#include <NTAL/Base/INTALFrame.h>

#include <Common/IDevice.h>

#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Testing
{
class DeviceHolder
{
public:
    // What fails on the holding thread (no device, the change) fails here,
    // with that thread ended.
    explicit DeviceHolder(NTAL::INTALFrame& frame, std::function<void()> halfWay = {})
        : thread_([&frame, halfWay = std::move(halfWay), this] {
              try
              {
                  auto const device = frame.GetDevice().lock();
                  if (!device)
                  {
                      throw std::logic_error("the frame has no device to hold");
                  }
                  std::lock_guard const lock(*device->GetMutex());
                  if (halfWay)
                  {
                      halfWay();
                  }
                  changed_.set_value();
                  release_.get_future().wait();
              }
              catch (...)
              {
                  changed_.set_exception(std::current_exception());
              }
          })
    {
        try
        {
            changed_.get_future().get();
        }
        catch (...)
        {
            thread_.join();
            throw;
        }
    }
    ~DeviceHolder() { Release(); }

    DeviceHolder(DeviceHolder const&) = delete;
    DeviceHolder& operator=(DeviceHolder const&) = delete;

    void Release()
    {
        if (thread_.joinable())
        {
            release_.set_value();
            thread_.join();
        }
    }

private:
    std::promise<void> changed_;
    std::promise<void> release_;
    std::thread thread_;
};
} // namespace Testing
