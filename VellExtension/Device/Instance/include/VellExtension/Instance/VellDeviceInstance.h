#pragma once

// One live or virtual amplifier: the one implementation of
// IVellDeviceInstance. A factory makes it (CreateInstance) and gives it its
// root items: the firmware, device, power and subscription managers and the
// root block, in this fixed order for every walk, update and store. The
// instance also owns its front-panel freeze item and, when the model has one,
// a temperature data item; top-level meters and monitor-data listeners are
// held weakly.
//
// Services. The instance shares the ownership of the extension's services
// (the manager), so they live as long as the instance: a device the server
// keeps after the extension was unloaded, an update queued for it and a
// request that holds it all reach a live manager, which then has no network
// (the instance answers as offline) and no host (its requests for updates go
// nowhere). Tests give a fake through a non-owning pointer.
//
// State. Update ends with the decision of the device state: Virtual without a
// frame, Offline while the network does not know the frame (lost, or no
// network: also a device that died before, so that an unmanaged one whose
// frame went is forgotten), Error while the alive handler says dead (or
// reviving), Offline while the frame is in safe mode, Error for incompatible
// firmware, else Online; from Initializing only once every item of the tree
// is initialized. Each change is logged once; a change to Online resets the
// alive handler.
//
// Invalidation. Items ask for another update through InvalidateItem. Inside a
// DeferredInvalidateDeviceInstance guard (every Update, Recall, Invalidate,
// HandleVellEvent and SetTopLevelData opens one) the request is only noted,
// and the end of the guard passes one request to the host. The deferral is a
// flag, not a count: the end of a nested guard already flushes and
// re-enables direct requests.
//
// Object index. GetObject answers from an index of the tree by object
// number, built by the first lookup after the tree changed: every block's
// AddChild and RemoveChild (channels hidden and shown again at run time among
// them) and every root item set drop it.
//
// Threads and locks. Every operation runs with the server's per-device
// recursive mutex held (update workers, HTTP threads, project recall, and the
// frame-event thread through LockedVellDeviceInstance), which serialises all
// state, the alive handler, the monitor fan-out and the object index included; the instance has
// no mutex of its own. Monitor-data listeners must not call SetMonitorData.
// The virtual identification counter is atomic, as instances are made at once
// on several threads.
//
// Failures: see each operation. Update catches the network errors of its
// items (logged and counted as a failure of the firmware manager) and lets
// anything else pass after its guard has ended.

#include <VellExtension/Instance/MonitorDataFanOut.h>
#include <VellExtension/Instance/VellDeviceAliveHandler.h>
#include <VellExtension/Items/IVellDeviceInstance.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace VellExtension
{
struct ModelTraits;
class VellDeviceManager;
class VellFirmwareManager;
class VellFrontPanelFreeze;
class VellMeter;
class VellPowerManager;
class VellRootBlock;

class VellDeviceInstance : public IVellDeviceInstance, public std::enable_shared_from_this<VellDeviceInstance>
{
public:
    // While it lives, the instance's invalidation requests are deferred; its
    // end passes one pending request to the host. A guard whose instance has
    // gone does nothing.
    class DeferredInvalidateDeviceInstance
    {
    public:
        explicit DeferredInvalidateDeviceInstance(std::weak_ptr<VellDeviceInstance> instance);
        ~DeferredInvalidateDeviceInstance();
        DeferredInvalidateDeviceInstance(DeferredInvalidateDeviceInstance const&) = delete;
        DeferredInvalidateDeviceInstance& operator=(DeferredInvalidateDeviceInstance const&) = delete;

    private:
        std::weak_ptr<VellDeviceInstance> instance_;
    };

    // std::invalid_argument without services.
    static std::shared_ptr<VellDeviceInstance> CreateInstance(std::shared_ptr<IVellServices> services,
                                                              int productType);
    VellDeviceInstance(std::shared_ptr<IVellServices> services, int productType);
    ~VellDeviceInstance() override;

    // "VIRTUAL_<n>_<steady ticks>", n counting instances from 1.
    static std::string GenerateUniqueIdentificationString();
    // The frame ID in decimal.
    static std::string GenerateUniqueIdentificationStringFromFrameID(std::uint64_t frameID);

    // What a factory builds the instance from.
    void SetDeviceManager(std::shared_ptr<VellDeviceManager> manager);
    void SetPowerManager(std::shared_ptr<VellPowerManager> manager);
    void SetFirmwareManager(std::shared_ptr<VellFirmwareManager> manager);
    void SetSubscriptionManager(std::shared_ptr<VellSubscriptionManager> manager);
    void SetRootBlock(std::shared_ptr<VellRootBlock> rootBlock);
    void SetTemperatureDataItem(std::shared_ptr<IVellDeviceTemperatureDataItem> item);
    void AddTopLevelMeter(std::weak_ptr<VellMeter> meter);
    OCAModel::SequentialOcaONoGenerator& GetObjectNumberGenerator();
    // The root items that are set, in their fixed order.
    std::vector<std::shared_ptr<IVellItem>> GetRootItems() const;

    // Object number -> the first item of the tree with it, and that item as
    // an OCA object (empty for an item that is none).
    struct IndexedObject
    {
        std::weak_ptr<IVellItem> item;
        std::weak_ptr<OCAModel::IOcaRoot> object;
    };
    using ObjectIndex = std::unordered_map<std::uint32_t, IndexedObject>;

    // OCAModel::IOcaDevice: the first item of the tree with the object number
    // (the class is not compared), found in the object index, which the
    // first lookup after a change of the tree builds in one walk.
    // std::runtime_error "Found object has expired" for a found item that has
    // gone; ObjectNotFoundException when none has the number.
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification identification) const override;

    // Common::IDeviceInstance
    std::string GetUniqueIdentificationString() const override;
    // std::bad_weak_ptr unless owned by a shared pointer.
    void Update() override;
    bool Equals(Common::IDeviceInstance const& other) const override;
    void SetMutable(bool isMutable) override;
    Common::DeviceInstanceState GetState() const override;
    // The device data blob of the default format: a compact JSON array of
    // {"ClassID": role, "Data": item data}, one per root item, under a header
    // with the frame ID, the unique identification and the type ID of the
    // instance's own model (whether or not its extension still registers
    // it). Common::ExtensionException for a product type without a type ID,
    // whose blob no recall could take.
    std::vector<std::uint8_t> Store() const override;
    // A blob of format "NESK_LEGACY_JSON" holds a device record of the older
    // front-end product, which VellNeskDataImporter writes into the root
    // items. Blob errors (Common::ExtensionException), JSON errors and the
    // importer's errors pass out; items recalled before them keep their new
    // data. std::bad_weak_ptr unless owned by a shared pointer.
    void Recall(std::vector<std::uint8_t> const& data) override;

    // IVellEventListener: the device's data changed; schedules reads of the
    // device manager and the root block's tree.
    void HandleVellEvent() override;

    // IVellDeviceInstance
    void SetUniqueIdentificationString(std::string const& uniqueID) override;
    // std::logic_error before the device manager is set.
    void SetFrameID(std::uint64_t frameID) override;
    // 0 before the device manager is set.
    std::uint64_t GetFrameID() const override;
    int GetProductType() const override;
    void Invalidate() override;
    void ScheduleReadOfAllItems() override;
    void InvalidateItem(IVellItem& item) override;
    // Drops the object index; a root item set does too.
    void OnItemTreeChanged() override;
    bool IsMutable() override;
    IVellServices& GetServices() const override;
    void AddMonitorDataListener(std::weak_ptr<IVellMonitorDataListener> listener) override;
    std::shared_ptr<IVellDeviceTemperatureDataItem> GetTemperatureDataItem() override;
    bool IsVellNetworkTransferAllowed() const override;
    void SetTopLevelData(std::shared_ptr<MSG_BroadcastTopLevel> message) override;
    // std::runtime_error "Invalid extension device for Vell monitor data"
    // without a usable power manager.
    void SetMonitorData(std::shared_ptr<MSG_BroadcastJorvaStatusData> message) override;
    void SetSelectedStatusListener(std::weak_ptr<IVellSelectedStatusListener> listener) override;
    void SetSelectedStatus(std::uint32_t status) override;
    VellSubscriptionManager* GetSubscriptionManager() override;
    VellSubscriptionManager const* GetSubscriptionManager() const override;
    bool SupportsQRM() override;
    bool SupportsOhmwatch() override;
    bool SupportsBridgeMode() override;
    void FreezeFrontPanel() override;
    void UnfreezeFrontPanel() override;
    void VellItemTransferFailed(std::uint32_t objectNumber) override;
    void VellItemTransferSuccessful(std::uint32_t objectNumber) override;
    bool UpdateCommunicationAndIsRevivingDevice() override;
    bool IsCommunicationRevivalDue() const override;
    // std::bad_cast unless `other` is a VellDeviceInstance.
    void CopyCommunicationStatisticsFrom(IVellDeviceInstance& other) override;
    FirmwareCompatibility GetFirmwareCompatibility() override;
    void SetFirmwareCompatibility(FirmwareCompatibility compatibility) override;

    bool IsDeviceAvailableViaVellNetwork() const;
    VellDeviceAliveHandler const& GetAliveHandler() const;

private:
    // How the network holds the instance's frame.
    enum class Reach
    {
        Unknown, // no network, or a frame it does not hold (lost)
        SafeMode,
        Available,
    };
    Reach FrameReach() const;
    // The root items in their fixed order, an empty slot for one not set;
    // without a heap allocation, as every update walks them.
    std::array<std::shared_ptr<IVellItem>, 5> RootItemSlots() const;
    void UpdateItems();
    void UpdateDeviceState();
    Common::DeviceInstanceState DetermineDeviceState(Common::DeviceInstanceState oldState) const;
    // True when every item of the tree is initialized; logs the first root
    // item that holds one that is not.
    bool AreItemsInitialized() const;
    void InvalidateThroughHost() const;
    // The power manager holds no state yet: even a monitor record equal to
    // the last one (all zeros before the first) gives it one.
    bool AwaitsPowerState() const;

    int const productType_;
    // The model's row; null for a product type without one.
    ModelTraits const* const model_;
    std::string uniqueID_;
    // Never null; declared before the alive handler, which keeps its clock.
    std::shared_ptr<IVellServices> const services_;
    bool mutable_ = true;
    VellDeviceAliveHandler aliveHandler_;
    std::shared_ptr<VellRootBlock> rootBlock_;
    std::shared_ptr<VellDeviceManager> deviceManager_;
    std::shared_ptr<VellPowerManager> powerManager_;
    std::shared_ptr<VellFirmwareManager> firmwareManager_;
    std::shared_ptr<VellSubscriptionManager> subscriptionManager_;
    std::shared_ptr<VellFrontPanelFreeze> frontPanelFreeze_;
    OCAModel::SequentialOcaONoGenerator objectNumberGenerator_;
    std::weak_ptr<IVellSelectedStatusListener> selectedStatusListener_;
    std::shared_ptr<IVellDeviceTemperatureDataItem> temperatureDataItem_;
    std::vector<std::weak_ptr<VellMeter>> topLevelMeters_;
    MonitorDataFanOut monitorFanOut_;
    Common::DeviceInstanceState state_ = Common::DeviceInstanceState::Initializing;
    FirmwareCompatibility firmwareCompatibility_ = Unchecked;
    bool invalidateImmediately_ = true;
    bool invalidationPending_ = false;
    // Built by GetObject, dropped by every change of the tree; under the
    // device's lock as the rest of the instance.
    mutable std::optional<ObjectIndex> objectIndex_;
};
} // namespace VellExtension
