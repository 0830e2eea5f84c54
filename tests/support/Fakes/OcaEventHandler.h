#pragma once

// An OCA event handler that keeps every event it is given, in arrival order,
// with the context bytes it came with, holding each event strongly (as a
// handler that needs an event after its call must). A hook, when set, runs
// after the event is recorded, on the publishing thread: to subscribe or
// unsubscribe from inside a delivery, or to throw as a failing handler does.
// Events may arrive on several threads at once, so the record has a mutex;
// the hook runs outside it. As an OCA object: class 1.2.8, object number 0,
// role "Test.EventHandler"; its other operations answer 8.

#include <OCAModel/IOcaEventHandler.h>
#include <OCAModel/OcaEventData.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Fakes
{
class RecordingOcaEventHandler : public OCAModel::IOcaEventHandler
{
public:
    struct Received
    {
        std::vector<std::uint8_t> context;
        std::shared_ptr<OCAModel::OcaEventData> event; // null when it had expired
    };
    using Hook = std::function<void(Received const&)>;

    void OnEvent(std::vector<std::uint8_t> const& context,
                 std::weak_ptr<OCAModel::OcaEventData> const& eventData) override
    {
        Received received{context, eventData.lock()};
        Hook hook;
        {
            std::lock_guard const lock(mutex_);
            received_.push_back(received);
            hook = hook_;
        }
        if (hook)
        {
            hook(received);
        }
    }

    void SetHook(Hook hook)
    {
        std::lock_guard const lock(mutex_);
        hook_ = std::move(hook);
    }

    std::vector<Received> Events() const
    {
        std::lock_guard const lock(mutex_);
        return received_;
    }

    std::size_t Count() const
    {
        std::lock_guard const lock(mutex_);
        return received_.size();
    }

    // The property-changed events among those received, in order.
    std::vector<std::shared_ptr<OCAModel::OcaPropertyChangedEventData>> PropertyChanges() const
    {
        std::vector<std::shared_ptr<OCAModel::OcaPropertyChangedEventData>> changes;
        for (auto const& received : Events())
        {
            if (auto change = std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(received.event))
            {
                changes.push_back(std::move(change));
            }
        }
        return changes;
    }

    void Clear()
    {
        std::lock_guard const lock(mutex_);
        received_.clear();
    }

    std::uint32_t GetObjectNumber() const override { return 0; }
    OCAModel::OcaStatus GetLockable(bool*) const override { return NotImplemented; }
    OCAModel::OcaStatus Lock() override { return NotImplemented; }
    OCAModel::OcaStatus Unlock() override { return NotImplemented; }
    OCAModel::OcaStatus GetRole(std::string& role) const override
    {
        role = "Test.EventHandler";
        return OCAModel::OcaStatusCode::OK;
    }
    OCAModel::OcaStatus GetLabel(std::string&) override { return NotImplemented; }
    OCAModel::OcaStatus SetLabel(std::string const&) override { return NotImplemented; }
    OCAModel::OcaStatus GetOwner(std::uint32_t&) override { return NotImplemented; }

private:
    static constexpr OCAModel::OcaStatus NotImplemented = OCAModel::OcaStatusCode::NotImplemented;

    mutable std::mutex mutex_;
    std::vector<Received> received_;
    Hook hook_;
};
} // namespace Fakes
