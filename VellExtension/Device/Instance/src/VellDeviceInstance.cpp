#include <VellExtension/Instance/VellDeviceInstance.h>

#include <VellExtension/Items/Detail/JSONText.h>

#include <VellExtension/Instance/VellDeviceManager.h>
#include <VellExtension/Instance/VellFirmwareManager.h>
#include <VellExtension/Instance/VellFrontPanelFreeze.h>
#include <VellExtension/Instance/VellPowerManager.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>
#include <VellExtension/Items/ISystemClock.h>
#include <VellExtension/Items/IVellDeviceTemperatureDataItem.h>
#include <VellExtension/Messages/ModuleMessages.h>
#include <VellExtension/Models/ModelTraits.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/IVellMonitorDataListener.h>
#include <VellExtension/Items/IVellSelectedStatusListener.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Module/VellMeter.h>

#include <Logger/SeverityLogger.h>
#include <OCAModel/IOcaPowerManager.h>
#include <Vell/BroadcastRecords.h>
#include <Vell/Frame.h>
#include <Vell/IVellNetwork.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

namespace VellExtension
{
namespace
{
constexpr char const* InvalidMonitorDevice = "Invalid extension device for Vell monitor data";

constexpr std::uint16_t DevicePoweredBit = 0x1;

char const* StateName(Common::DeviceInstanceState state)
{
    switch (state)
    {
    case Common::DeviceInstanceState::Initializing:
        return "Initializing";
    case Common::DeviceInstanceState::Online:
        return "Online";
    case Common::DeviceInstanceState::Offline:
        return "Offline";
    case Common::DeviceInstanceState::Virtual:
        return "Virtual";
    case Common::DeviceInstanceState::Error:
        return "Error";
    }
    return "(unknown)";
}

// Stops at the first item whose object number is the one looked for.
class ObjectNumberVisitor : public IVellItemVisitor
{
public:
    explicit ObjectNumberVisitor(std::uint32_t objectNumber) : objectNumber_(objectNumber) {}

    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        if (item->GetID() != objectNumber_)
        {
            return true;
        }
        found_ = item;
        isFound_ = true;
        return false;
    }

    bool IsFound() const { return isFound_; }
    std::weak_ptr<IVellItem> const& Found() const { return found_; }

private:
    std::uint32_t const objectNumber_;
    std::weak_ptr<IVellItem> found_;
    bool isFound_ = false;
};

// Stops at the first item that is not initialized.
class IsInitializedVisitor : public IVellItemVisitor
{
public:
    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        if (item->IsInitialized())
        {
            return true;
        }
        TOLVO_LOG(Common::Debug) << "Item '" << item->GetVellClassID() << " (" << item->GetID()
                                 << ")' is not initialized";
        return false;
    }
};

std::atomic<std::uint64_t> virtualInstanceCounter{0};
} // namespace

VellDeviceInstance::DeferredInvalidateDeviceInstance::DeferredInvalidateDeviceInstance(
    std::weak_ptr<VellDeviceInstance> instance)
    : instance_(std::move(instance))
{
    if (auto const locked = instance_.lock())
    {
        locked->invalidateImmediately_ = false;
    }
}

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

std::shared_ptr<VellDeviceInstance> VellDeviceInstance::CreateInstance(IVellServices& services, int productType)
{
    return std::make_shared<VellDeviceInstance>(services, productType);
}

VellDeviceInstance::VellDeviceInstance(IVellServices& services, int productType)
    : productType_(productType), model_(FindModel(productType)), uniqueID_(GenerateUniqueIdentificationString()),
      services_(services),
      aliveHandler_(*this, services.GetSystemClock()), frontPanelFreeze_(std::make_shared<VellFrontPanelFreeze>(*this))
{
}

VellDeviceInstance::~VellDeviceInstance() = default;

std::string VellDeviceInstance::GenerateUniqueIdentificationString()
{
    auto const number = ++virtualInstanceCounter;
    auto const ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return "VIRTUAL_" + std::to_string(number) + "_" + std::to_string(ticks);
}

std::string VellDeviceInstance::GenerateUniqueIdentificationStringFromFrameID(std::uint64_t frameID)
{
    return std::to_string(frameID);
}

void VellDeviceInstance::SetDeviceManager(std::shared_ptr<VellDeviceManager> manager)
{
    deviceManager_ = std::move(manager);
}

void VellDeviceInstance::SetPowerManager(std::shared_ptr<VellPowerManager> manager)
{
    powerManager_ = std::move(manager);
}

void VellDeviceInstance::SetFirmwareManager(std::shared_ptr<VellFirmwareManager> manager)
{
    firmwareManager_ = std::move(manager);
}

void VellDeviceInstance::SetSubscriptionManager(std::shared_ptr<VellSubscriptionManager> manager)
{
    subscriptionManager_ = std::move(manager);
}

void VellDeviceInstance::SetRootBlock(std::shared_ptr<VellRootBlock> rootBlock)
{
    rootBlock_ = std::move(rootBlock);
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

std::vector<std::shared_ptr<IVellItem>> VellDeviceInstance::GetRootItems() const
{
    std::vector<std::shared_ptr<IVellItem>> items;
    auto add = [&items](std::shared_ptr<IVellItem> item) {
        if (item)
        {
            items.push_back(std::move(item));
        }
    };
    add(firmwareManager_);
    add(deviceManager_);
    add(powerManager_);
    add(subscriptionManager_);
    add(rootBlock_);
    return items;
}

std::weak_ptr<OCAModel::IOcaRoot> VellDeviceInstance::GetObject(OCAModel::OcaObjectIdentification identification) const
{
    ObjectNumberVisitor visitor(identification.ONo);
    for (auto const& item : GetRootItems())
    {
        if (!item->Accept(visitor))
        {
            break;
        }
    }
    if (!visitor.IsFound())
    {
        throw OCAModel::IOcaDevice::ObjectNotFoundException(identification);
    }
    auto const found = visitor.Found().lock();
    if (!found)
    {
        throw std::runtime_error("Found object has expired");
    }
    return std::dynamic_pointer_cast<OCAModel::IOcaRoot>(found);
}

std::string VellDeviceInstance::GetUniqueIdentificationString() const
{
    return uniqueID_;
}

void VellDeviceInstance::Update()
{
    auto const self = shared_from_this();
    DeferredInvalidateDeviceInstance const guard(self);
    Common::FrameIDFormatter const frame(GetFrameID());
    TOLVO_LOG(Common::Trace) << "[" << frame << "] Update()";
    // Frame events that came while another thread held the device.
    services_.ApplyKeptFrameEvents(*this);
    if (IsVellNetworkTransferAllowed())
    {
        try
        {
            UpdateItems();
        }
        catch (VellNetworkErrorException const& error)
        {
            if (IsVellNetworkTransferAllowed())
            {
                TOLVO_LOG(Common::Warning) << "[" << frame << "] Vell Network Error: '" << error.what() << "'.";
                VellItemTransferFailed(VellFirmwareManager::ObjectNumber);
            }
            else
            {
                TOLVO_LOG(Common::Debug) << "[" << frame << "] Vell Network Error [Unavailable]: '" << error.what()
                                         << "'.";
            }
        }
    }
    UpdateDeviceState();
}

void VellDeviceInstance::UpdateItems()
{
    Common::FrameIDFormatter const frame(GetFrameID());
    if (firmwareCompatibility_ == Unchecked)
    {
        TOLVO_LOG(Common::Debug) << "[" << frame << "] Checking firmware compatibility.";
        if (!firmwareManager_)
        {
            throw std::logic_error("Device instance without firmware manager");
        }
        firmwareManager_->FetchComponentVersions();
    }
    if (firmwareCompatibility_ == Incompatible)
    {
        if (deviceManager_ && !deviceManager_->HasDeviceName())
        {
            deviceManager_->SetDeviceName("--");
        }
        TOLVO_LOG(Common::Warning) << "[" << frame << "] Incompatible Firmware!";
        return;
    }
    frontPanelFreeze_->Update();
    if (auto const item = std::dynamic_pointer_cast<IVellItem>(temperatureDataItem_))
    {
        item->Update();
    }
    else
    {
        TOLVO_LOG(Common::Warning)
            << "Updating device without a temperature data item, temperature readings are likely incorrect.";
    }
    for (auto const& item : GetRootItems())
    {
        item->Update();
    }
}

void VellDeviceInstance::UpdateDeviceState()
{
    auto const oldState = state_;
    auto const newState = DetermineDeviceState(oldState);
    state_ = newState;
    if (newState == oldState)
    {
        return;
    }
    TOLVO_LOG(Common::Info) << "[" << Common::FrameIDFormatter(GetFrameID())
                            << "] Update device state = " << StateName(newState) << ", was = " << StateName(oldState);
    if (newState == Common::DeviceInstanceState::Online)
    {
        aliveHandler_.Reset();
    }
}

Common::DeviceInstanceState VellDeviceInstance::DetermineDeviceState(Common::DeviceInstanceState oldState) const
{
    using State = Common::DeviceInstanceState;
    if (GetFrameID() == 0)
    {
        return State::Virtual;
    }
    if (aliveHandler_.IsDeviceDead())
    {
        return State::Error;
    }
    if (!IsDeviceAvailableViaVellNetwork())
    {
        return State::Offline;
    }
    if (firmwareCompatibility_ == Incompatible)
    {
        return State::Error;
    }
    if (oldState == State::Initializing && !AreItemsInitialized())
    {
        return State::Initializing;
    }
    return State::Online;
}

bool VellDeviceInstance::AreItemsInitialized() const
{
    for (auto const& item : GetRootItems())
    {
        IsInitializedVisitor visitor;
        if (!item->Accept(visitor))
        {
            TOLVO_LOG(Common::Info) << "[" << Common::FrameIDFormatter(GetFrameID())
                                    << "] held not ready because of item '" << item->GetVellClassID() << " ("
                                    << item->GetID() << ")'";
            return false;
        }
    }
    return true;
}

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

std::vector<std::uint8_t> VellDeviceInstance::Store() const
{
    VellStoreRecallData data;
    data.format = VellStoreRecallData::DefaultJSON;
    data.frameID = GetFrameID();
    // Without a registered model the type ID stays empty: a recall goes by
    // the factory that the project names, not by this field.
    data.typeID = services_.GetTypeIDForProductID(productType_).value_or("");
    data.uniqueID = uniqueID_;
    auto items = nlohmann::json::array();
    for (auto const& item : GetRootItems())
    {
        items.push_back({{"ClassID", item->GetVellClassID()}, {"Data", item->SerializeItem()}});
    }
    auto const text = DumpCompact(items);
    data.data.assign(text.begin(), text.end());
    return VellStoreRecallUtil::DataToBlob(data);
}

void VellDeviceInstance::Recall(std::vector<std::uint8_t> const& blob)
{
    auto const self = shared_from_this();
    DeferredInvalidateDeviceInstance const guard(self);
    auto const data = VellStoreRecallUtil::BlobToData(blob);
    auto const parsed = nlohmann::json::parse(data.data.begin(), data.data.end());
    if (data.format == VellStoreRecallData::NeskLegacyJSON)
    {
        throw std::logic_error("Device data of format NESK_LEGACY_JSON cannot be imported: no importer is built in.");
    }
    auto const rootItems = GetRootItems();
    for (auto const& element : parsed)
    {
        auto const classID = element.at("ClassID").get<std::string>();
        for (auto const& item : rootItems)
        {
            if (item->GetVellClassID() == classID)
            {
                auto const found = element.find("Data");
                item->DeserializeItem(found != element.end() ? *found : nlohmann::json());
                break;
            }
        }
    }
}

void VellDeviceInstance::HandleVellEvent()
{
    DeferredInvalidateDeviceInstance const guard(shared_from_this());
    if (deviceManager_)
    {
        deviceManager_->HandleVellEvent();
    }
    if (rootBlock_)
    {
        rootBlock_->HandleVellEvent();
    }
}

void VellDeviceInstance::SetUniqueIdentificationString(std::string const& uniqueID)
{
    uniqueID_ = uniqueID;
}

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

void VellDeviceInstance::Invalidate()
{
    DeferredInvalidateDeviceInstance const guard(shared_from_this());
    for (auto const& item : GetRootItems())
    {
        item->Invalidate();
    }
}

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

void VellDeviceInstance::InvalidateThroughHost() const
{
    services_.RequestDeviceUpdate(services_.GetInstanceHandleForFrameID(GetFrameID()));
}

bool VellDeviceInstance::IsMutable()
{
    return mutable_;
}

IVellServices& VellDeviceInstance::GetServices() const
{
    return services_;
}

void VellDeviceInstance::AddMonitorDataListener(std::weak_ptr<IVellMonitorDataListener> listener)
{
    if (!listener.expired())
    {
        monitorDataListeners_.push_back(std::move(listener));
    }
}

std::shared_ptr<IVellDeviceTemperatureDataItem> VellDeviceInstance::GetTemperatureDataItem()
{
    return temperatureDataItem_;
}

bool VellDeviceInstance::IsVellNetworkTransferAllowed() const
{
    if (GetFrameID() != 0 && !aliveHandler_.IsDeviceDead() && IsDeviceAvailableViaVellNetwork() &&
        firmwareCompatibility_ != Incompatible)
    {
        return true;
    }
    return aliveHandler_.IsCommunicationRevival();
}

bool VellDeviceInstance::IsDeviceAvailableViaVellNetwork() const
{
    auto const network = services_.TryGetNetwork();
    if (!network.network)
    {
        return false;
    }
    try
    {
        return network.network->GetFrame(GetFrameID()).safeMode == 0;
    }
    catch (Vell::UnknownFrameIdException const&)
    {
        return false;
    }
}

void VellDeviceInstance::SetTopLevelData(std::shared_ptr<MSG_BroadcastTopLevel> message)
{
    // Every meter whose level changed asks for an update: one for the host.
    DeferredInvalidateDeviceInstance const guard(shared_from_this());
    MSG_TopLevelMeters meters;
    static_assert(sizeof meters == sizeof *message);
    std::memcpy(&meters, message.get(), sizeof meters);
    for (auto const& weakMeter : topLevelMeters_)
    {
        if (auto const meter = weakMeter.lock())
        {
            meter->TakeTopLevel(meters);
        }
    }
}

void VellDeviceInstance::SetMonitorData(std::shared_ptr<MSG_BroadcastJorvaStatusData> message)
{
    Common::FrameIDFormatter const frame(GetFrameID());
    if (firmwareCompatibility_ == Unchecked)
    {
        TOLVO_LOG(Common::Trace) << "[" << frame << "] Skipping SetMonitorData firmware version not checked!";
        return;
    }
    if (firmwareCompatibility_ == Incompatible)
    {
        TOLVO_LOG(Common::Trace) << "[" << frame << "] Skipping SetMonitorData firmware is incompatible!";
        return;
    }
    if (firmwareCompatibility_ != Compatible)
    {
        return;
    }
    tagMonitorData_t data;
    static_assert(sizeof data <= sizeof message->body);
    std::memcpy(&data, message->body, sizeof data);
    if (std::memcmp(&data, &monitorData_, sizeof data) == 0)
    {
        return;
    }
    std::shared_ptr<OCAModel::IOcaPowerManager> powerManager;
    try
    {
        powerManager = std::dynamic_pointer_cast<OCAModel::IOcaPowerManager>(
            GetObject({{1, 3, 5}, 1, VellPowerManager::ObjectNumber}).lock());
    }
    catch (OCAModel::IOcaDevice::ObjectNotFoundException const&)
    {
    }
    OCAModel::OcaPowerState powerState = OCAModel::OcaPowerState::None;
    if (!powerManager || powerManager->GetState(powerState) != OCAModel::OcaStatusCode::OK)
    {
        throw std::runtime_error(InvalidMonitorDevice);
    }
    std::lock_guard const lock(monitorDataMutex_);
    bool const powered = (data.deviceStatus & DevicePoweredBit) != 0;
    bool const wasPowered = (monitorData_.deviceStatus & DevicePoweredBit) != 0;
    if (powered != wasPowered || powerState == OCAModel::OcaPowerState::Off)
    {
        auto* const vellPowerManager = dynamic_cast<VellPowerManager*>(powerManager.get());
        if (vellPowerManager == nullptr)
        {
            throw std::runtime_error(InvalidMonitorDevice);
        }
        vellPowerManager->UpdatePowerStateFromMonitorData(powered ? OCAModel::OcaPowerState::Working
                                                                  : OCAModel::OcaPowerState::Standby);
    }
    std::erase_if(monitorDataListeners_, [&data](std::weak_ptr<IVellMonitorDataListener> const& weak) {
        auto const listener = weak.lock();
        if (!listener)
        {
            return true;
        }
        listener->MonitorDataUpdate(data);
        return false;
    });
    monitorData_ = data;
}

void VellDeviceInstance::SetSelectedStatusListener(std::weak_ptr<IVellSelectedStatusListener> listener)
{
    selectedStatusListener_ = std::move(listener);
}

void VellDeviceInstance::SetSelectedStatus(std::uint32_t status)
{
    if (GetFrameID() == 0)
    {
        return;
    }
    auto const network = services_.GetNetwork();
    if (!network.network)
    {
        return;
    }
    if (auto const listener = selectedStatusListener_.lock())
    {
        listener->SelectedStatusUpdate(status);
    }
}

VellSubscriptionManager* VellDeviceInstance::GetSubscriptionManager()
{
    return subscriptionManager_.get();
}

VellSubscriptionManager const* VellDeviceInstance::GetSubscriptionManager() const
{
    return subscriptionManager_.get();
}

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
