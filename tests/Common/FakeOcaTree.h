/*
 * In-memory OCA objects, blocks, a subscription manager and a device, which tests wire together by
 * hand. A test creates each object, registers it with FakeOcaDevice::Add, and lists it in a
 * FakeBlock with Add so the block's member list carries the object's identification. The device
 * holds every object through a shared owner beside a weak handle: Release lets an object vanish
 * while its number stays known, and Forget removes the number altogether. The subscription manager
 * keeps its subscriptions under a mutex and counts calls in atomics that tests read directly.
 */
#pragma once

// Test doubles of a device instance's OCA tree, following what the server
// relies on of the item model: objects answer their role path, blocks list
// their members' identifications in their own order, and the device finds an
// object by number alone, throwing ObjectNotFoundException for an unknown
// number. The subscription manager (object 4) answers 7 for a definition
// level or event index of 256 or more, 6 for an empty or expired subscriber,
// else 0; it calls its live subscribers outside its own lock and skips gone
// ones silently.

#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaDevice.h>
#include <OCAModel/IOcaEventHandler.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSubscriptionManager.h>
#include <OCAModel/OcaEventData.h>
#include <OCAModel/OcaStatus.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Fakes
{
namespace Status = OCAModel::OcaStatusCode;

// An object of the interface with a fixed number and role path; it cannot be
// locked. Arguments after the role go to the interface's constructor.
template <typename Interface>
class NamedObject : public Interface
{
public:
    // Trailing arguments go to the interface base first: FakeObject passes a vector and a version,
    // FakeBlock passes none.
    template <typename... InterfaceArguments>
    NamedObject(std::uint32_t number, std::string role, InterfaceArguments&&... arguments)
        : Interface(std::forward<InterfaceArguments>(arguments)...), number_(number), role_(std::move(role))
    {
    }

    std::uint32_t GetObjectNumber() const override { return number_; }
    // GetLockable, Lock and Unlock all answer NotImplemented and change nothing.
    OCAModel::OcaStatus GetLockable(bool*) const override { return Status::NotImplemented; }
    OCAModel::OcaStatus Lock() override { return Status::NotImplemented; }
    OCAModel::OcaStatus Unlock() override { return Status::NotImplemented; }
    OCAModel::OcaStatus GetRole(std::string& role) const override
    {
        role = role_;
        return Status::OK;
    }

private:
    std::uint32_t number_;
    std::string role_;
};

class FakeObject : public NamedObject<OCAModel::IOcaRoot>
{
public:
    FakeObject(std::uint32_t number, std::string role)
        : NamedObject(number, std::move(role), std::vector<std::uint16_t>{1, 1, 1, 2}, std::uint16_t{1})
    {
    }
};

class FakeBlock : public NamedObject<OCAModel::IOcaBlock>
{
public:
    FakeBlock(std::uint32_t number, std::string role) : NamedObject(number, std::move(role)) {}

    OCAModel::OcaStatus GetEnabled(bool&) override { return Status::NotImplemented; }
    OCAModel::OcaStatus SetEnabled(bool const&) override { return Status::NotImplemented; }
    OCAModel::OcaStatus GetPorts(std::vector<OCAModel::OcaPort>&) override { return Status::NotImplemented; }
    OCAModel::OcaStatus GetPortName(OCAModel::OcaPortID const&, std::string&) override
    {
        return Status::NotImplemented;
    }
    OCAModel::OcaStatus GetLabel(std::string&) override { return Status::NotImplemented; }
    OCAModel::OcaStatus SetLabel(std::string const&) override { return Status::NotImplemented; }
    OCAModel::OcaStatus GetOwner(std::uint32_t&) override { return Status::NotImplemented; }
    OCAModel::OcaStatus GetLatency(float&) override { return Status::NotImplemented; }
    std::uint32_t GetType() const override { return 0; }
    // Copies the public members vector as it stands, in Add order, so a test that edits an entry
    // directly changes what every later caller gets.
    OCAModel::OcaStatus GetMembers(std::vector<OCAModel::OcaObjectIdentification>& members) const override
    {
        members = this->members;
        return Status::OK;
    }
    OCAModel::OcaStatus GetSignalPaths(std::map<unsigned short, OCAModel::OcaSignalPath>&) override
    {
        return Status::NotImplemented;
    }

    // Records the member's identification at the time of the call. Adding the same object twice
    // lists it twice, and a block may even list one of its own ancestors.
    void Add(OCAModel::IOcaRoot const& member)
    {
        members.emplace_back(member.GetClassID(), member.GetClassVersion(), member.GetObjectNumber());
    }

    std::vector<OCAModel::OcaObjectIdentification> members;
};

class FakeOcaSubscriptionManager : public NamedObject<OCAModel::IOcaSubscriptionManager>
{
public:
    // Always object number 4 with a fixed role; GetState always reports Delivering.
    FakeOcaSubscriptionManager() : NamedObject(4, "Dev.SubscriptionManager") {}

    int GetState() const override { return Delivering; }
    OCAModel::OcaStatus AddSubscription(OCAModel::OcaEvent const& event,
                                        std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber,
                                        std::vector<std::uint8_t> const& context) override
    {
        std::lock_guard const lock(mutex_);
        // Counted before Check, so rejected calls are counted too.
        ++adds;
        if (auto const status = Check(event, subscriber); status != Status::OK)
        {
            return status;
        }
        // forcedStatus is tested only after Check, so a range or expired-subscriber error still
        // takes precedence, and nothing is stored while forcedStatus is set.
        if (forcedStatus != Status::OK)
        {
            return forcedStatus;
        }
        subscriptions_.push_back({event, subscriber, context});
        return Status::OK;
    }
    OCAModel::OcaStatus RemoveSubscription(OCAModel::OcaEvent const& event,
                                           std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber) override
    {
        std::lock_guard const lock(mutex_);
        ++removes;
        if (auto const status = Check(event, subscriber); status != Status::OK)
        {
            return status;
        }
        auto const target = subscriber.lock();
        // Removes every entry for this event and subscriber, including duplicates, and also drops
        // every entry whose subscriber has expired, whatever its event.
        std::erase_if(subscriptions_, [&](Subscription const& s) {
            auto const live = s.subscriber.lock();
            return !live || (s.event == event && live == target);
        });
        return Status::OK;
    }
    OCAModel::OcaStatus DisableNotifications() override { return Status::NotImplemented; }
    OCAModel::OcaStatus ReEnableNotifications() override { return Status::NotImplemented; }

    // Delivers to every live subscriber of the event's (emitter, event ID),
    // outside the lock, as the item model's manager does.
    void PublishEvent(std::weak_ptr<OCAModel::OcaEventData> const& data)
    {
        auto const event = data.lock();
        // Null or expired event data publishes nothing.
        if (!event)
        {
            return;
        }
        // Matches are copied out under the lock and called after it is released, so a handler that
        // subscribes or unsubscribes from OnEvent does not block on this non-recursive mutex.
        std::vector<Subscription> matching;
        {
            std::lock_guard const lock(mutex_);
            for (auto const& s : subscriptions_)
            {
                // Compares the whole OcaEvent built from the emitter's object number and the event
                // ID.
                if (s.event == OCAModel::OcaEvent{event->EmitterONo, event->EventID})
                {
                    matching.push_back(s);
                }
            }
        }
        for (auto const& s : matching)
        {
            if (auto const subscriber = s.subscriber.lock())
            {
                // Subscribers that expired after the copy are skipped; each live one gets its own
                // stored context and the caller's weak pointer.
                subscriber->OnEvent(s.context, data);
            }
        }
    }

    // Live subscriptions.
    std::size_t Count() const
    {
        std::lock_guard const lock(mutex_);
        // Expired subscribers still stored are not counted, so Count can be lower than the number
        // of entries held until a RemoveSubscription prunes them.
        return std::count_if(subscriptions_.begin(), subscriptions_.end(),
                             [](Subscription const& s) { return !s.subscriber.expired(); });
    }

    // Atomic, so tests can read the counters without taking the manager's mutex.
    std::atomic<int> adds{0};
    std::atomic<int> removes{0};
    // A status AddSubscription answers instead of subscribing.
    OCAModel::OcaStatus forcedStatus = Status::OK;

private:
    struct Subscription
    {
        OCAModel::OcaEvent event;
        std::weak_ptr<OCAModel::IOcaEventHandler> subscriber;
        std::vector<std::uint8_t> context;
    };

    static OCAModel::OcaStatus Check(OCAModel::OcaEvent const& event,
                                     std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber)
    {
        // 255 passes and 256 fails for either field. The range check runs first, so an
        // out-of-range event with an expired subscriber gets ParameterOutOfRange.
        if (event.EventID.DefLevel >= 256 || event.EventID.EventIndex >= 256)
        {
            return Status::ParameterOutOfRange;
        }
        return subscriber.expired() ? Status::ParameterError : Status::OK;
    }

    mutable std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
};

// Objects by number; keeps them alive unless told to let one go.
class FakeOcaDevice : public Common::IDeviceInstance
{
public:
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    // Returns the stored weak handle, so after Release it is expired unless the test still holds a
    // shared_ptr of its own; the class identification plays no part.
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification identification) const override
    {
        std::lock_guard const lock(mutex_);
        auto const found = objects_.find(identification.ONo);
        if (found == objects_.end())
        {
            throw OCAModel::IOcaDevice::ObjectNotFoundException(identification);
        }
        return found->second.object;
    }

    template <typename Object>
    std::shared_ptr<Object> Add(std::shared_ptr<Object> object)
    {
        std::lock_guard const lock(mutex_);
        // Stores the object as both owner and weak handle, replacing any slot with the same
        // number; the replaced object's owner is dropped.
        objects_[object->GetObjectNumber()] = {object, object};
        return object;
    }
    // The device still knows the number, but the object has gone.
    void Release(std::uint32_t number)
    {
        std::lock_guard const lock(mutex_);
        // at() throws std::out_of_range for a number the device does not know.
        objects_.at(number).owner.reset();
    }
    void Forget(std::uint32_t number)
    {
        std::lock_guard const lock(mutex_);
        // After Forget, GetObject throws for the number; erasing an unknown number does nothing.
        objects_.erase(number);
    }

    std::string GetUniqueIdentificationString() const override { return uniqueID; }
    void Update() override {}
    // Equality is identity: two devices are equal only if they are the same object, whatever their
    // uniqueID.
    bool Equals(Common::IDeviceInstance const& other) const override { return &other == this; }
    void SetMutable(bool) override {}
    Common::DeviceInstanceState GetState() const override { return Common::DeviceInstanceState::Online; }
    std::vector<std::uint8_t> Store() const override { return {}; }
    void Recall(std::vector<std::uint8_t> const&) override {}

    std::string uniqueID = "1000";

private:
    struct Slot
    {
        // owner keeps the object alive until Release; object stays so that a lookup after Release
        // gives an expired handle instead of throwing.
        std::shared_ptr<OCAModel::IOcaRoot> owner;
        std::weak_ptr<OCAModel::IOcaRoot> object;
    };

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Slot> objects_;
};
} // namespace Fakes
