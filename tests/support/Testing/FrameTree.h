#pragma once

// Lays out a frame-shaped OCA tree on a fake device instance
// (Fakes/DeviceInstance.h), for tests of the adaptation layer's wrappers,
// frames and channels. A new tree holds what every amplifier has:
//   - the managers at their fixed numbers, outside the tree: device manager
//     (1), firmware manager (3), subscription manager (4), power manager (5);
//   - the root block "Dev.Root" (100), empty.
// Everything else is added by role path, each object of the fake class the
// test chooses (Fakes/OcaObjects.h):
//
//   Testing::FrameTree tree;
//   auto& mute = tree.Add<Fakes::FakeBooleanActuator>("Dev.Channels.1.Mute");
//   tree.AddChannels(2);              // "Dev.Channels.1" and "Dev.Channels.2"
//   auto cache = tree.Cache();        // as Common::DeviceUtils makes it
//
// Placement: an object becomes the last member of the block whose role path
// is its own without the last segment ("Dev.Channels.1" for
// "Dev.Channels.1.Mute"); a path of one segment ("Dev", "Mod") is the root
// block unless a block of that role was added. Blocks on the way that do not
// exist yet are made first (FakeBlock), so a test names only the leaves it
// needs; a path held by an object that is not a block throws
// std::logic_error. Member order is the order of creation.
//
// Numbers: the one given to Add, else the next unused one from 4096 upward.
// A role path may be added twice (both objects are members); lookups by role
// path find the first.
//
// Changes: every object is wired to the subscription manager (4). Its value
// setters publish a property-changed event when the value changed, and
// Publish raises one without a setter; subscribers get it on the calling
// thread, which should hold the device's mutex as an update worker does.
//
// Statuses: each fake answers what its own fields say (`role.status`,
// `setting.status`, `setStatus`, `members`, ...): set them on the reference
// that Add or Object returns.
//
// Refusals by count: every object shares the tree's FailCount, so
// tree.FailCount().RefuseNth(n) refuses the nth setter call on any of them.
//
// Objects that go: Vanish lets an object go (the instance still knows its
// number; the reference it finds is expired); Forget makes the instance
// forget the number (its lookup throws ObjectNotFoundException) while the
// block still lists it. References that Add, Object and the accessors return
// stay valid until the object vanishes; the managers and the root block can
// vanish too.
//
// Not thread-safe itself: lay the tree out before other threads use it.

#include <Fakes/DeviceInstance.h>
#include <Fakes/OcaObjects.h>

#include <Common/DeviceUtils.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Testing
{
class FrameTree
{
public:
    static constexpr std::uint32_t FirstNumber = 4096;
    static constexpr char const* RootRole = "Dev.Root";
    static constexpr char const* SubscriptionManagerRole = "Dev.SubscriptionManager";

    explicit FrameTree(std::shared_ptr<Fakes::FakeDeviceInstance> instance =
                           std::make_shared<Fakes::FakeDeviceInstance>());

    // A fake object of class Fake under `rolePath` (see Placement), numbered
    // `number` or the next unused number.
    template <typename Fake>
    Fake& Add(std::string const& rolePath, std::uint32_t number = 0)
    {
        auto& parent = BlockFor(ParentPath(rolePath));
        auto object = Fakes::MakeObject<Fake>(number != 0 ? number : NextNumber(), rolePath);
        Enter(rolePath, object);
        parent.Add(*object);
        if constexpr (std::is_base_of_v<Fakes::FakeBlock, Fake>)
        {
            blocks_.try_emplace(rolePath, object.get());
        }
        return *object;
    }

    // "Dev.Channels" with the channel blocks "Dev.Channels.1" to
    // "Dev.Channels.<count>", in that order.
    void AddChannels(int count);

    // The first object added under `rolePath`, as Fake; throws
    // std::logic_error when there is none or it is of another class.
    template <typename Fake>
    Fake& Object(std::string const& rolePath) const
    {
        auto* const object = dynamic_cast<Fake*>(Find(rolePath).get());
        if (object == nullptr)
        {
            throw std::logic_error("No object of the asked class under " + rolePath);
        }
        return *object;
    }
    std::uint32_t Number(std::string const& rolePath) const;

    // A property-changed event of the object, as its setter sends it.
    void Publish(std::string const& rolePath) const;
    void Vanish(std::string const& rolePath);
    void Forget(std::string const& rolePath);

    // The role lookup cache of the tree as it is now.
    std::shared_ptr<Common::DeviceUtils::RoleToOcaObjectIDLookupCache> Cache() const;

    Fakes::FakeDeviceInstance& Instance() const { return *instance_; }
    std::shared_ptr<Fakes::FakeDeviceInstance> const& SharedInstance() const { return instance_; }
    Fakes::FakeBlock& Root() const { return *root_; }
    Fakes::FakeOcaDeviceManager& DeviceManager() const { return *deviceManager_; }
    Fakes::FakeFirmwareManager& FirmwareManager() const { return *firmwareManager_; }
    Fakes::FakeOcaSubscriptionManager& SubscriptionManager() const { return Object<Fakes::FakeOcaSubscriptionManager>(SubscriptionManagerRole); }
    Fakes::FakePowerManager& PowerManager() const { return *powerManager_; }
    // The fail count every object of the tree shares.
    Fakes::FailCount& FailCount() const { return *failCount_; }

private:
    static std::string ParentPath(std::string const& rolePath);

    // The block of `rolePath`, made (with its own parents) when missing; the
    // root block for the empty path.
    Fakes::FakeBlock& BlockFor(std::string const& rolePath);
    std::uint32_t NextNumber();
    // Holds the object in the instance, wired to publish, and notes its role.
    template <typename Fake>
    void Enter(std::string const& rolePath, std::shared_ptr<Fake> const& object)
    {
        Wire(*object);
        instance_->Add(object);
        numbers_.try_emplace(rolePath, object->GetObjectNumber());
        used_.insert(object->GetObjectNumber());
    }
    template <typename Fake>
    void Wire(Fake& object)
    {
        object.publish = [manager = subscriptionManager_](std::weak_ptr<OCAModel::OcaEventData> const& data) {
            if (auto const live = manager.lock())
            {
                live->PublishEvent(data);
            }
        };
        object.failCount = failCount_;
    }
    std::shared_ptr<OCAModel::IOcaRoot> Find(std::string const& rolePath) const;

    // The instance holds the objects; the tree only points at them.
    std::shared_ptr<Fakes::FakeDeviceInstance> instance_;
    std::shared_ptr<Fakes::FailCount> failCount_ = std::make_shared<Fakes::FailCount>();
    std::weak_ptr<Fakes::FakeOcaSubscriptionManager> subscriptionManager_;
    Fakes::FakeOcaDeviceManager* deviceManager_ = nullptr;
    Fakes::FakeFirmwareManager* firmwareManager_ = nullptr;
    Fakes::FakePowerManager* powerManager_ = nullptr;
    Fakes::FakeBlock* root_ = nullptr;
    std::map<std::string, Fakes::FakeBlock*> blocks_;
    std::map<std::string, std::uint32_t> numbers_;
    std::set<std::uint32_t> used_;
    std::uint32_t next_ = FirstNumber;
};
} // namespace Testing
