/*
 * One amplifier's device instance: it holds the root items (up to five managers and the root
 * block), the alive handler, the front-panel freeze and the extension's services, and routes item
 * invalidations to the host. Lookups by object number go through an index built lazily by walking
 * the root items and dropped whenever a root item is replaced. Invalidations raised while a
 * DeferredInvalidateDeviceInstance guard lives are collected into one host update request when the
 * guard ends; outside a guard each one requests an update at once. Transfer results go to the
 * alive handler, which decides whether communication counts as dead.
 */
#include <VellExtension/Instance/VellDeviceInstance.h>

#include <VellExtension/Instance/VellDeviceManager.h>
#include <VellExtension/Instance/VellFirmwareManager.h>
#include <VellExtension/Instance/VellFrontPanelFreeze.h>
#include <VellExtension/Instance/VellPowerManager.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Items/ISystemClock.h>
#include <VellExtension/Items/IVellDeviceTemperatureDataItem.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Models/ModelTraits.h>

#include <Logger/SeverityLogger.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace VellExtension
{
namespace
{
// Enters every item of a walk under its object number; the first item met
// keeps a number that occurs twice.
class ObjectIndexVisitor : public IVellItemVisitor
{
public:
    explicit ObjectIndexVisitor(VellDeviceInstance::ObjectIndex& index) : index_(index) {}

    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        auto const number = item->GetID();
        if (!index_.contains(number))
        {
            // Empty for an item that is not an OCA object; GetObject then hands back an empty
            // pointer for its number.
            std::weak_ptr<OCAModel::IOcaRoot> object = std::dynamic_pointer_cast<OCAModel::IOcaRoot>(item);
            index_.emplace(number, VellDeviceInstance::IndexedObject{std::move(item), std::move(object)});
        }
        return true;
    }

private:
    VellDeviceInstance::ObjectIndex& index_;
};

// Process-wide and atomic, so instances created on different threads get distinct numbers.
std::atomic<std::uint64_t> virtualInstanceCounter{0};

// Makes construction without services fail with std::invalid_argument.
std::shared_ptr<IVellServices> RequireServices(std::shared_ptr<IVellServices> services)
{
    if (!services)
    {
        throw std::invalid_argument("A device instance needs the extension's services");
    }
    return services;
}
} // namespace

// Switches the instance to collecting invalidations; an instance already gone is left alone.
VellDeviceInstance::DeferredInvalidateDeviceInstance::DeferredInvalidateDeviceInstance(
    std::weak_ptr<VellDeviceInstance> instance)
    : instance_(std::move(instance))
{
    if (auto const locked = instance_.lock())
    {
        locked->invalidateImmediately_ = false;
    }
}

// Back to immediate invalidation, then at most one host request for everything collected. Example:
// a frame event during which ten items invalidate ends in a single RequestDeviceUpdate.
VellDeviceInstance::DeferredInvalidateDeviceInstance::~DeferredInvalidateDeviceInstance()
{
    auto const locked = instance_.lock();
    if (!locked)
    {
        return;
    }
    locked->invalidateImmediately_ = true;
    if (locked->invalidationPending_)
    {
        locked->invalidationPending_ = false;
        TOLVO_LOG(Common::Trace) << "[" << Common::FrameIDFormatter(locked->GetFrameID())
                                 << "] InvalidateDeviceInstance called due to deferred invalidations.";
        locked->InvalidateThroughHost();
    }
}

// The instance must be owned by a shared_ptr: Invalidate and the frame handlers call
// shared_from_this, which throws std::bad_weak_ptr otherwise.
std::shared_ptr<VellDeviceInstance> VellDeviceInstance::CreateInstance(std::shared_ptr<IVellServices> services,
                                                                       int productType)
{
    return std::make_shared<VellDeviceInstance>(std::move(services), productType);
}

// FindModel may give no model for an unknown product type; the Supports queries then answer false.
// The identification starts as a virtual one until set.
VellDeviceInstance::VellDeviceInstance(std::shared_ptr<IVellServices> services, int productType)
    : productType_(productType), model_(FindModel(productType)), uniqueID_(GenerateUniqueIdentificationString()),
      services_(RequireServices(std::move(services))), aliveHandler_(*this, services_->GetSystemClock()),
      frontPanelFreeze_(std::make_shared<VellFrontPanelFreeze>(*this))
{
}

VellDeviceInstance::~VellDeviceInstance() = default;

// "VIRTUAL_<counter>_<steady clock ticks>"; the counter keeps two instances apart even when
// created at the same tick.
std::string VellDeviceInstance::GenerateUniqueIdentificationString()
{
    auto const number = ++virtualInstanceCounter;
    auto const ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return "VIRTUAL_" + std::to_string(number) + "_" + std::to_string(ticks);
}

// The frame id as decimal text, for example 4660 gives "4660".
std::string VellDeviceInstance::GenerateUniqueIdentificationStringFromFrameID(std::uint64_t frameID)
{
    return std::to_string(frameID);
}

// Each root setter drops the object index, since the tree it was built from changed; the
// temperature item and the meters are not walked and do not.
void VellDeviceInstance::SetDeviceManager(std::shared_ptr<VellDeviceManager> manager)
{
    deviceManager_ = std::move(manager);
    OnItemTreeChanged();
}

void VellDeviceInstance::SetPowerManager(std::shared_ptr<VellPowerManager> manager)
{
    powerManager_ = std::move(manager);
    OnItemTreeChanged();
}

void VellDeviceInstance::SetFirmwareManager(std::shared_ptr<VellFirmwareManager> manager)
{
    firmwareManager_ = std::move(manager);
    OnItemTreeChanged();
}

void VellDeviceInstance::SetSubscriptionManager(std::shared_ptr<VellSubscriptionManager> manager)
{
    subscriptionManager_ = std::move(manager);
    OnItemTreeChanged();
}

void VellDeviceInstance::SetRootBlock(std::shared_ptr<VellRootBlock> rootBlock)
{
    rootBlock_ = std::move(rootBlock);
    OnItemTreeChanged();
}

void VellDeviceInstance::SetTemperatureDataItem(std::shared_ptr<IVellDeviceTemperatureDataItem> item)
{
    temperatureDataItem_ = std::move(item);
}

void VellDeviceInstance::AddTopLevelMeter(std::weak_ptr<VellMeter> meter)
{
    topLevelMeters_.push_back(std::move(meter));
}

OCAModel::SequentialOcaONoGenerator& VellDeviceInstance::GetObjectNumberGenerator()
{
    return objectNumberGenerator_;
}

// The fixed order firmware, device, power, subscription manager, root block is the order of every
// walk, of the index and of invalidation.
std::array<std::shared_ptr<IVellItem>, 5> VellDeviceInstance::RootItemSlots() const
{
    return {firmwareManager_, deviceManager_, powerManager_, subscriptionManager_, rootBlock_};
}

// Unset slots are skipped, so the list is empty when nothing is set.
std::vector<std::shared_ptr<IVellItem>> VellDeviceInstance::GetRootItems() const
{
    auto slots = RootItemSlots();
    std::vector<std::shared_ptr<IVellItem>> items;
    items.reserve(slots.size());
    for (auto& item : slots)
    {
        if (item)
        {
            items.push_back(std::move(item));
        }
    }
    return items;
}

// Only the object number is looked up; the rest of the identification is ignored. Throws
// ObjectNotFoundException for an unknown number and std::runtime_error when the indexed item no
// longer exists.
std::weak_ptr<OCAModel::IOcaRoot> VellDeviceInstance::GetObject(OCAModel::OcaObjectIdentification identification) const
{
    if (!objectIndex_)
    {
        // The same walk as every other over the tree, in the same order, so
        // the index names the item a walk would meet first.
        ObjectIndex index;
        ObjectIndexVisitor visitor(index);
        for (auto const& item : GetRootItems())
        {
            item->Accept(visitor);
        }
        objectIndex_ = std::move(index);
    }
    // Example: two items numbered 7 in the firmware manager and the root block: the firmware
    // manager's is found.
    auto const entry = objectIndex_->find(identification.ONo);
    if (entry == objectIndex_->end())
    {
        throw OCAModel::IOcaDevice::ObjectNotFoundException(identification);
    }
    if (entry->second.item.expired())
    {
        throw std::runtime_error("Found object has expired");
    }
    return entry->second.object;
}

void VellDeviceInstance::OnItemTreeChanged()
{
    objectIndex_.reset();
}

std::string VellDeviceInstance::GetUniqueIdentificationString() const
{
    return uniqueID_;
}

// Equal only to another VellDeviceInstance; root slots are compared pairwise, two empty slots
// count as equal and one empty slot as unequal. Identification, frame id and product type are not
// compared.
bool VellDeviceInstance::Equals(Common::IDeviceInstance const& other) const
{
    auto const* const instance = dynamic_cast<VellDeviceInstance const*>(&other);
    if (instance == nullptr)
    {
        return false;
    }
    auto same = [](auto const& mine, auto const& theirs) {
        if (!mine || !theirs)
        {
            return !mine && !theirs;
        }
        return mine->Equals(*theirs);
    };
    return same(deviceManager_, instance->deviceManager_) && same(rootBlock_, instance->rootBlock_) &&
           same(firmwareManager_, instance->firmwareManager_) && same(powerManager_, instance->powerManager_) &&
           same(subscriptionManager_, instance->subscriptionManager_);
}

// Only a change acts. Becoming mutable invalidates every root item so pending transfers get
// another update; becoming immutable just stores the flag.
void VellDeviceInstance::SetMutable(bool isMutable)
{
    TOLVO_LOG(Common::Debug) << "[" << Common::FrameIDFormatter(GetFrameID())
                             << "] SetMutable = " << (isMutable ? "true" : "false") << ".";
    if (isMutable == mutable_)
    {
        return;
    }
    mutable_ = isMutable;
    if (isMutable)
    {
        Invalidate();
    }
}

Common::DeviceInstanceState VellDeviceInstance::GetState() const
{
    return state_;
}

void VellDeviceInstance::SetUniqueIdentificationString(std::string const& uniqueID)
{
    uniqueID_ = uniqueID;
}

// The frame id lives in the device manager: setting it without one throws std::logic_error,
// reading it without one gives 0.
void VellDeviceInstance::SetFrameID(std::uint64_t frameID)
{
    if (!deviceManager_)
    {
        throw std::logic_error("Device instance without device manager");
    }
    deviceManager_->SetFrameID(frameID);
}

std::uint64_t VellDeviceInstance::GetFrameID() const
{
    return deviceManager_ ? deviceManager_->GetFrameID() : 0;
}

int VellDeviceInstance::GetProductType() const
{
    return productType_;
}

// All root items invalidate under one guard, so their requests become at most one host request.
void VellDeviceInstance::Invalidate()
{
    DeferredInvalidateDeviceInstance const guard(shared_from_this());
    for (auto const& item : GetRootItems())
    {
        item->Invalidate();
    }
}

// Which item asked does not matter: every request is the same device-wide update.
void VellDeviceInstance::InvalidateItem(IVellItem&)
{
    TOLVO_LOG(Common::Trace) << "[" << Common::FrameIDFormatter(GetFrameID()) << "] InvalidateItem "
                             << (invalidateImmediately_ ? "DIRECT." : "Deferred.");
    if (invalidateImmediately_)
    {
        InvalidateThroughHost();
    }
    else
    {
        invalidationPending_ = true;
    }
}

// The host handle is looked up by the current frame id at each request.
void VellDeviceInstance::InvalidateThroughHost() const
{
    services_->RequestDeviceUpdate(services_->GetInstanceHandleForFrameID(GetFrameID()));
}

bool VellDeviceInstance::IsMutable()
{
    return mutable_;
}

IVellServices& VellDeviceInstance::GetServices() const
{
    return *services_;
}

std::shared_ptr<IVellDeviceTemperatureDataItem> VellDeviceInstance::GetTemperatureDataItem()
{
    return temperatureDataItem_;
}

VellSubscriptionManager* VellDeviceInstance::GetSubscriptionManager()
{
    return subscriptionManager_.get();
}

VellSubscriptionManager const* VellDeviceInstance::GetSubscriptionManager() const
{
    return subscriptionManager_.get();
}

// Each capability comes from the model's flags.
bool VellDeviceInstance::SupportsQRM()
{
    return model_ != nullptr && model_->qrm;
}

bool VellDeviceInstance::SupportsOhmwatch()
{
    return model_ != nullptr && model_->ohmwatch;
}

bool VellDeviceInstance::SupportsBridgeMode()
{
    return model_ != nullptr && model_->bridging;
}

void VellDeviceInstance::FreezeFrontPanel()
{
    frontPanelFreeze_->SetSetting(true);
}

void VellDeviceInstance::UnfreezeFrontPanel()
{
    frontPanelFreeze_->SetSetting(false);
}

void VellDeviceInstance::VellItemTransferFailed(std::uint32_t objectNumber)
{
    aliveHandler_.VellItemTransferFailed(objectNumber);
}

void VellDeviceInstance::VellItemTransferSuccessful(std::uint32_t objectNumber)
{
    aliveHandler_.VellItemTransferSuccessful(objectNumber);
}

bool VellDeviceInstance::UpdateCommunicationAndIsRevivingDevice()
{
    return aliveHandler_.Update();
}

bool VellDeviceInstance::IsCommunicationRevivalDue() const
{
    return aliveHandler_.IsRevivalDue();
}

// Throws std::bad_cast when the other instance is not a VellDeviceInstance; only the handler's
// state is taken over, its references stay this instance's.
void VellDeviceInstance::CopyCommunicationStatisticsFrom(IVellDeviceInstance& other)
{
    aliveHandler_ = dynamic_cast<VellDeviceInstance&>(other).aliveHandler_;
}

IVellDeviceInstance::FirmwareCompatibility VellDeviceInstance::GetFirmwareCompatibility()
{
    return firmwareCompatibility_;
}

void VellDeviceInstance::SetFirmwareCompatibility(FirmwareCompatibility compatibility)
{
    firmwareCompatibility_ = compatibility;
}

VellDeviceAliveHandler const& VellDeviceInstance::GetAliveHandler() const
{
    return aliveHandler_;
}
} // namespace VellExtension
