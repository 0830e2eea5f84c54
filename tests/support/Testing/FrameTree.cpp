/*
 * Builds a fake OCA object tree on one device instance. The constructor enters the subscription,
 * device, firmware and power managers and a root block. Objects added by role path get numbers,
 * which Number, Publish, Vanish, Forget and Find look up. Blocks are tracked apart from numbers,
 * so BlockFor can find or create the block for a path while the number of a vanished object stays
 * recorded.
 */
#include <Testing/FrameTree.h>

namespace Testing
{
FrameTree::FrameTree(std::shared_ptr<Fakes::FakeDeviceInstance> instance) : instance_(std::move(instance))
{
    auto const subscriptions = std::make_shared<Fakes::FakeOcaSubscriptionManager>();
    // Held weakly, so Publish does nothing once nothing else holds the manager.
    subscriptionManager_ = subscriptions;
    Enter(SubscriptionManagerRole, subscriptions);
    auto const deviceManager = std::make_shared<Fakes::FakeOcaDeviceManager>();
    Enter(deviceManager->role.value, deviceManager);
    deviceManager_ = deviceManager.get();
    auto const firmwareManager = std::make_shared<Fakes::FakeFirmwareManager>();
    Enter(firmwareManager->role.value, firmwareManager);
    firmwareManager_ = firmwareManager.get();
    auto const powerManager = std::make_shared<Fakes::FakePowerManager>();
    Enter(powerManager->role.value, powerManager);
    powerManager_ = powerManager.get();
    auto const root = Fakes::MakeObject<Fakes::FakeBlock>(100, RootRole);
    Enter(RootRole, root);
    root_ = root.get();
    // The root is entered as a block so that BlockFor finds it directly under RootRole.
    blocks_.try_emplace(RootRole, root_);
}

void FrameTree::AddChannels(int count)
{
    for (int channel = 1; channel <= count; ++channel)
    {
        Add<Fakes::FakeBlock>("Dev.Channels." + std::to_string(channel));
    }
}

std::uint32_t FrameTree::Number(std::string const& rolePath) const
{
    auto const found = numbers_.find(rolePath);
    if (found == numbers_.end())
    {
        // This also covers paths that were never added. Vanish keeps the number, so a vanished
        // object still resolves here.
        throw std::logic_error("Nothing was added under " + rolePath);
    }
    return found->second;
}

void FrameTree::Publish(std::string const& rolePath) const
{
    auto const manager = subscriptionManager_.lock();
    if (manager)
    {
        // A property-changed event for the object's number, with an empty property ID and value,
        // marked as a change of the current value.
        auto const data = std::make_shared<OCAModel::OcaPropertyChangedEventData>(
            Number(rolePath), OCAModel::IOcaRoot::Events[0], OCAModel::OcaPropertyID{}, boost::any(),
            OCAModel::OcaPropertyChangeType::CurrentChanged);
        manager->PublishEvent(data);
    }
}

void FrameTree::Vanish(std::string const& rolePath)
{
    // Only the block entry is dropped; the number stays, so BlockFor refuses to make a new block
    // at this path.
    blocks_.erase(rolePath);
    instance_->Release(Number(rolePath));
}

void FrameTree::Forget(std::string const& rolePath)
{
    instance_->Forget(Number(rolePath));
}

std::shared_ptr<Common::DeviceUtils::RoleToOcaObjectIDLookupCache> FrameTree::Cache() const
{
    return Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache(instance_);
}

std::string FrameTree::ParentPath(std::string const& rolePath)
{
    auto const dot = rolePath.rfind('.');
    // For example, Dev.Channels.1.Gain gives Dev.Channels.1, and Dev alone gives an empty path.
    return dot == std::string::npos ? std::string() : rolePath.substr(0, dot);
}

Fakes::FakeBlock& FrameTree::BlockFor(std::string const& rolePath)
{
    if (auto const found = blocks_.find(rolePath); found != blocks_.end())
    {
        return *found->second;
    }
    // "Dev" (any first segment alone) stands for the root block.
    if (rolePath.find('.') == std::string::npos)
    {
        return *root_;
    }
    if (numbers_.count(rolePath) != 0)
    {
        // Held by an object that is not a block, or by one that vanished.
        throw std::logic_error(rolePath + " is not a block of the tree");
    }
    // A path that was never added becomes a new block.
    return Add<Fakes::FakeBlock>(rolePath);
}

std::uint32_t FrameTree::NextNumber()
{
    // Skips numbers already used, so numbers that were entered explicitly are never handed out
    // again. For example, with next_ at 5 and both 5 and 6 used, the call returns 7 and leaves
    // next_ at 8.
    while (used_.count(next_) != 0)
    {
        ++next_;
    }
    return next_++;
}

std::shared_ptr<OCAModel::IOcaRoot> FrameTree::Find(std::string const& rolePath) const
{
    try
    {
        return instance_->GetObject(OCAModel::OcaObjectIdentification({}, 0, Number(rolePath))).lock();
    }
    catch (OCAModel::IOcaDevice::ObjectNotFoundException const&)
    {
        // A number the instance no longer holds gives null instead of the exception.
        return nullptr;
    }
}
} // namespace Testing
