#pragma once

// The owner of an event proxy (a frame or a channel) as a recorder: each call
// it gets becomes one line ("property <key>", "object <number>", "state",
// "activation"), in arrival order, from any thread. When `failure` is set,
// each call throws it after the line is written, as a frame does when the
// backend has gone.

#include <NTAL/Events/INTALDeviceEventHandler.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <OCAModel/OcaEventData.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Testing
{
class RecordingOwner : public NTAL::INTALDeviceEventHandler
{
public:
    void OnPropertyChanged(std::weak_ptr<NTAL::INeskOcaProperty> const& property,
                           std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& data) override
    {
        auto const live = property.lock();
        Note("property " + (live ? live->GetName() : "<gone>") + (data.expired() ? " without data" : ""));
    }
    void OnObjectChanged(std::uint32_t objectNumber,
                         std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& data) override
    {
        Note("object " + std::to_string(objectNumber) + (data.expired() ? " without data" : ""));
    }
    void OnDeviceStateChange() override { Note("state"); }
    void OnInstanceActivation() override { Note("activation"); }

    std::vector<std::string> Take()
    {
        std::lock_guard const lock(mutex_);
        return std::exchange(calls_, {});
    }
    std::size_t Count() const
    {
        std::lock_guard const lock(mutex_);
        return calls_.size();
    }

    std::function<void()> failure;

private:
    void Note(std::string call)
    {
        {
            std::lock_guard const lock(mutex_);
            calls_.push_back(std::move(call));
        }
        if (failure)
        {
            failure();
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};
} // namespace Testing
