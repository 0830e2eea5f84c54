/*
 * Implements the fake Vell device instance and its factory. Most interface calls go through
 * Called, which appends a text to calls_ and then runs the test's hook. All mutable state shares
 * the one mutex_. Where the instance must call out, to its services, its root items or the hook,
 * it copies what it needs under the lock and makes the call after releasing it. Transfer reports
 * update a per-object failure list against the alive handler's thresholds to decide dead_. The
 * factory numbers each instance it makes and keeps only weak references to them.
 */
#include <Fakes/VellDeviceInstance.h>

#include <VellExtension/Instance/VellDeviceAliveHandler.h>
#include <VellExtension/Items/IVellItem.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Models/ModelTraits.h>

#include <Vell/BroadcastRecords.h>

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Fakes
{
// subscriptionManager_ is declared last, so it is built after every other member. It receives
// *this while the instance is still under construction.
FakeVellDeviceInstance::FakeVellDeviceInstance(int productType, std::string uniqueID)
    : productType_(productType), uniqueID_(std::move(uniqueID)),
      subscriptionManager_(std::make_shared<VellExtension::VellSubscriptionManager>("Dev.SubscriptionManager", *this))
{
}

std::vector<std::string> FakeVellDeviceInstance::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeVellDeviceInstance::CallsOf(std::string const& prefix) const
{
    std::vector<std::string> matching;
    // Filters a copy taken by Calls(), so the mutex is not held while matching. rfind(prefix, 0)
    // == 0 is a starts-with test: "SetFrameID" matches "SetFrameID 10". An empty prefix matches
    // every call.
    for (auto const& call : Calls())
    {
        if (call.rfind(prefix, 0) == 0)
        {
            matching.push_back(call);
        }
    }
    return matching;
}

void FakeVellDeviceInstance::SetHook(Hook hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void FakeVellDeviceInstance::SetReviving(bool reviving)
{
    std::lock_guard lock(mutex_);
    reviving_ = reviving;
    // Clearing revivalDecided_ makes a revival due again. After SetReviving(true),
    // IsCommunicationRevivalDue answers true until the next
    // UpdateCommunicationAndIsRevivingDevice.
    revivalDecided_ = false;
}

void FakeVellDeviceInstance::SetServices(VellExtension::IVellServices* services)
{
    std::lock_guard lock(mutex_);
    services_ = services;
}

void FakeVellDeviceInstance::SetTransferAllowed(bool allowed)
{
    std::lock_guard lock(mutex_);
    transferAllowed_ = allowed;
}

bool FakeVellDeviceInstance::IsDead() const
{
    std::lock_guard lock(mutex_);
    return dead_;
}

void FakeVellDeviceInstance::AddRootItem(std::shared_ptr<VellExtension::IVellItem> item)
{
    std::lock_guard lock(mutex_);
    rootItems_.push_back(std::move(item));
}

std::vector<std::shared_ptr<VellExtension::IVellItem>> FakeVellDeviceInstance::RootItems() const
{
    std::lock_guard lock(mutex_);
    return rootItems_;
}

std::size_t FakeVellDeviceInstance::Count(std::string const& call) const
{
    std::lock_guard lock(mutex_);
    // Matches whole texts only, so Failures(7) does not count "VellItemTransferFailed 70".
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
}

std::size_t FakeVellDeviceInstance::Invalidations() const
{
    return Count("InvalidateItem");
}

std::size_t FakeVellDeviceInstance::Successes(std::uint32_t objectNumber) const
{
    return Count("VellItemTransferSuccessful " + std::to_string(objectNumber));
}

std::size_t FakeVellDeviceInstance::Failures(std::uint32_t objectNumber) const
{
    return Count("VellItemTransferFailed " + std::to_string(objectNumber));
}

void FakeVellDeviceInstance::InvalidateThroughHost() const
{
    // Copies the pointer and frame ID under the lock and calls the services after releasing it.
    // std::mutex is not recursive, so a callback from the services into this instance would
    // otherwise block on mutex_.
    VellExtension::IVellServices* services = nullptr;
    std::uint64_t frameID = 0;
    {
        std::lock_guard lock(mutex_);
        services = services_;
        frameID = frameID_;
    }
    if (services != nullptr)
    {
        services->RequestDeviceUpdate(services->GetInstanceHandleForFrameID(frameID));
    }
}

void FakeVellDeviceInstance::Called(std::string call) const
{
    Hook hook;
    {
        // The call is recorded before the hook runs. A hook that throws still leaves its call in
        // the record. A hook that blocks does not stop other threads from recording or reading
        // Calls().
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        hook = hook_;
    }
    if (hook)
    {
        hook(call);
    }
}

std::weak_ptr<OCAModel::IOcaRoot>
FakeVellDeviceInstance::GetObject(OCAModel::OcaObjectIdentification identification) const
{
    // Only the subscription manager's object number resolves. Any other identification throws,
    // carrying the identification it was given.
    if (identification.ONo == subscriptionManager_->GetObjectNumber())
    {
        return subscriptionManager_;
    }
    throw OCAModel::IOcaDevice::ObjectNotFoundException(std::move(identification));
}

std::string FakeVellDeviceInstance::GetUniqueIdentificationString() const
{
    std::lock_guard lock(mutex_);
    return uniqueID_;
}

void FakeVellDeviceInstance::Update()
{
    Called("Update");
    VellExtension::IVellServices* services = nullptr;
    {
        std::lock_guard lock(mutex_);
        services = services_;
    }
    // Skipped while no services are set, so an instance without services only records and updates
    // its items.
    if (services != nullptr)
    {
        // Frame events kept while another thread held the device.
        services->ApplyKeptFrameEvents(*this);
    }
    // Iterates a copy, so item updates run without mutex_ held, and items added during the loop
    // wait for the next Update.
    for (auto const& item : RootItems())
    {
        item->Update();
    }
}

bool FakeVellDeviceInstance::Equals(Common::IDeviceInstance const& other) const
{
    // Identity only: two fakes with the same unique ID and product type are not equal.
    return &other == this;
}

void FakeVellDeviceInstance::SetMutable(bool isMutable)
{
    // Called takes mutex_ itself, so the call is recorded before the lock is taken here. Taking
    // the lock first would self-deadlock. The same order holds in SetUniqueIdentificationString
    // and SetFrameID.
    Called(std::string("SetMutable ") + (isMutable ? "true" : "false"));
    std::lock_guard lock(mutex_);
    mutable_ = isMutable;
}

Common::DeviceInstanceState FakeVellDeviceInstance::GetState() const
{
    // Constant, whatever calls have been made.
    return Common::DeviceInstanceState::Initializing;
}

std::vector<std::uint8_t> FakeVellDeviceInstance::Store() const
{
    Called("Store");
    return {};
}

void FakeVellDeviceInstance::Recall(std::vector<std::uint8_t> const& data)
{
    Called("Recall " + std::to_string(data.size()) + " bytes");
}

void FakeVellDeviceInstance::HandleVellEvent()
{
    Called("HandleVellEvent");
}

void FakeVellDeviceInstance::SetUniqueIdentificationString(std::string const& uniqueID)
{
    Called("SetUniqueIdentificationString " + uniqueID);
    std::lock_guard lock(mutex_);
    uniqueID_ = uniqueID;
}

void FakeVellDeviceInstance::SetFrameID(std::uint64_t frameID)
{
    Called("SetFrameID " + std::to_string(frameID));
    std::lock_guard lock(mutex_);
    frameID_ = frameID;
}

std::uint64_t FakeVellDeviceInstance::GetFrameID() const
{
    std::lock_guard lock(mutex_);
    return frameID_;
}

int FakeVellDeviceInstance::GetProductType() const
{
    return productType_;
}

void FakeVellDeviceInstance::Invalidate()
{
    Called("Invalidate");
    InvalidateThroughHost();
}

void FakeVellDeviceInstance::ScheduleReadOfAllItems()
{
    Called("ScheduleReadOfAllItems");
}

void FakeVellDeviceInstance::InvalidateItem(VellExtension::IVellItem&)
{
    Called("InvalidateItem");
    InvalidateThroughHost();
}

void FakeVellDeviceInstance::OnItemTreeChanged() {}

bool FakeVellDeviceInstance::IsMutable()
{
    std::lock_guard lock(mutex_);
    return mutable_;
}

VellExtension::IVellServices& FakeVellDeviceInstance::GetServices() const
{
    std::lock_guard lock(mutex_);
    if (services_ == nullptr)
    {
        // Throws instead of returning a reference through a null pointer.
        throw std::logic_error("A fake device instance has no services.");
    }
    return *services_;
}

void FakeVellDeviceInstance::AddMonitorDataListener(std::weak_ptr<VellExtension::IVellMonitorDataListener>)
{
    Called("AddMonitorDataListener");
}

void FakeVellDeviceInstance::SetTemperatureDataItem(
    std::shared_ptr<VellExtension::IVellDeviceTemperatureDataItem> item)
{
    std::lock_guard const lock(mutex_);
    temperatureItem_ = std::move(item);
}

std::shared_ptr<VellExtension::IVellDeviceTemperatureDataItem> FakeVellDeviceInstance::GetTemperatureDataItem()
{
    std::lock_guard const lock(mutex_);
    return temperatureItem_;
}

bool FakeVellDeviceInstance::IsVellNetworkTransferAllowed() const
{
    std::lock_guard lock(mutex_);
    // Being dead overrides SetTransferAllowed(true).
    return transferAllowed_ && !dead_;
}

void FakeVellDeviceInstance::SetTopLevelData(std::shared_ptr<MSG_BroadcastTopLevel> message)
{
    // The module index is the first field after the header (message byte 28).
    auto const module = message ? boost::endian::load_little_s16(message->body) : -1;
    Called("SetTopLevelData module " + std::to_string(module));
}

void FakeVellDeviceInstance::SetMonitorData(std::shared_ptr<MSG_BroadcastJorvaStatusData> message)
{
    Called(message ? "SetMonitorData" : "SetMonitorData null");
}

void FakeVellDeviceInstance::SetSelectedStatusListener(std::weak_ptr<VellExtension::IVellSelectedStatusListener>)
{
    Called("SetSelectedStatusListener");
}

void FakeVellDeviceInstance::SetSelectedStatus(std::uint32_t status)
{
    Called("SetSelectedStatus " + std::to_string(status));
}

VellExtension::VellSubscriptionManager* FakeVellDeviceInstance::GetSubscriptionManager()
{
    return subscriptionManager_.get();
}

VellExtension::VellSubscriptionManager const* FakeVellDeviceInstance::GetSubscriptionManager() const
{
    return subscriptionManager_.get();
}

bool FakeVellDeviceInstance::SupportsQRM()
{
    // FindModel gives null for a product type missing from the table, and then each Supports
    // method answers false.
    auto const* const model = VellExtension::FindModel(productType_);
    return model != nullptr && model->qrm;
}

bool FakeVellDeviceInstance::SupportsOhmwatch()
{
    auto const* const model = VellExtension::FindModel(productType_);
    return model != nullptr && model->ohmwatch;
}

bool FakeVellDeviceInstance::SupportsBridgeMode()
{
    auto const* const model = VellExtension::FindModel(productType_);
    return model != nullptr && model->bridging;
}

void FakeVellDeviceInstance::FreezeFrontPanel()
{
    Called("FreezeFrontPanel");
}

void FakeVellDeviceInstance::UnfreezeFrontPanel()
{
    Called("UnfreezeFrontPanel");
}

void FakeVellDeviceInstance::VellItemTransferFailed(std::uint32_t objectNumber)
{
    Called("VellItemTransferFailed " + std::to_string(objectNumber));
    using Alive = VellExtension::VellDeviceAliveHandler;
    std::lock_guard lock(mutex_);
    // failing_ holds one entry per object number, in order of first failure. A first failure adds
    // a count of 1 without testing DeadFailureCount. Each later failure raises the count and marks
    // the device dead once the count reaches DeadFailureCount.
    auto const entry = std::ranges::find(failing_, objectNumber, &std::pair<std::uint32_t, std::uint64_t>::first);
    if (entry == failing_.end())
    {
        failing_.emplace_back(objectNumber, 1);
    }
    else if (++entry->second >= Alive::DeadFailureCount)
    {
        dead_ = true;
    }
    // Tested after every failure, including repeats. dead_ is only ever set here, never cleared,
    // so a later success cannot undo it.
    dead_ = dead_ || failing_.size() >= Alive::DeadFailingItems;
}

void FakeVellDeviceInstance::VellItemTransferSuccessful(std::uint32_t objectNumber)
{
    Called("VellItemTransferSuccessful " + std::to_string(objectNumber));
    std::lock_guard lock(mutex_);
    // Forgets the item entirely. Its next failure starts again at a count of 1, and
    // failing_.size() drops for the failing-items rule.
    std::erase_if(failing_, [objectNumber](auto const& entry) { return entry.first == objectNumber; });
}

bool FakeVellDeviceInstance::UpdateCommunicationAndIsRevivingDevice()
{
    Called("UpdateCommunicationAndIsRevivingDevice");
    std::lock_guard lock(mutex_);
    // Latches once reviving is true and stays set until SetReviving clears it.
    revivalDecided_ = revivalDecided_ || reviving_;
    return reviving_;
}

bool FakeVellDeviceInstance::IsCommunicationRevivalDue() const
{
    std::lock_guard lock(mutex_);
    return reviving_ && !revivalDecided_;
}

void FakeVellDeviceInstance::CopyCommunicationStatisticsFrom(VellExtension::IVellDeviceInstance& other)
{
    Called("CopyCommunicationStatisticsFrom " + other.GetUniqueIdentificationString());
}

VellExtension::IVellDeviceInstance::FirmwareCompatibility FakeVellDeviceInstance::GetFirmwareCompatibility()
{
    std::lock_guard lock(mutex_);
    return firmwareCompatibility_;
}

void FakeVellDeviceInstance::SetFirmwareCompatibility(FirmwareCompatibility compatibility)
{
    std::lock_guard lock(mutex_);
    firmwareCompatibility_ = compatibility;
}

FakeVellFactory::FakeVellFactory(std::string typeID, int productID, Setup setup)
    : typeID_(std::move(typeID)), productID_(productID), setup_(std::move(setup))
{
}

std::shared_ptr<Common::IDeviceInstance> FakeVellFactory::CreateDeviceInstance()
{
    std::shared_ptr<FakeVellDeviceInstance> instance;
    {
        std::lock_guard lock(mutex_);
        // counter_ is incremented under the lock, giving "VIRTUAL_1", "VIRTUAL_2" and so on,
        // unique within one factory even across threads. made_ holds weak pointers, so the factory
        // does not keep instances alive.
        instance = std::make_shared<FakeVellDeviceInstance>(productID_, "VIRTUAL_" + std::to_string(++counter_));
        made_.push_back(instance);
    }
    // Runs outside the factory's lock, so a setup may call Made(); the new instance is already
    // listed there. A slow setup also does not delay other creations.
    if (setup_)
    {
        setup_(*instance);
    }
    return instance;
}

std::string FakeVellFactory::GetTypeID() const
{
    return typeID_;
}

int FakeVellFactory::GetProductID() const
{
    return productID_;
}

std::vector<std::shared_ptr<FakeVellDeviceInstance>> FakeVellFactory::Made() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FakeVellDeviceInstance>> made;
    for (auto const& weak : made_)
    {
        // Expired entries are skipped but stay in made_, which therefore only grows.
        if (auto instance = weak.lock())
        {
            made.push_back(std::move(instance));
        }
    }
    return made;
}
} // namespace Fakes
