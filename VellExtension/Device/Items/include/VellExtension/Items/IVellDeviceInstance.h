#pragma once

// One live or virtual amplifier (a frame of the device network) as the server's
// device layer and the extension's items see it. The server owns the instance
// through its device; the extension reaches it through instance handles and
// LockedVellDeviceInstance. Every operation runs with the device's recursive
// mutex held: on the server's update workers and HTTP threads, and on the
// device network's frame-event thread through the manager's frame callbacks.
//
// Frame ID 0 means the instance has no frame behind it (a virtual device).
// What the model supports (QRM, Ohmwatch, bridge mode) is its row of the
// model table (ModelTraits.h).

#include <VellExtension/Items/IVellEventListener.h>

#include <Common/IDeviceInstance.h>

#include <cstdint>
#include <memory>
#include <string>

struct MSG_BroadcastTopLevel;
struct MSG_BroadcastJorvaStatusData;

namespace VellExtension
{
class IVellDeviceTemperatureDataItem;
class IVellItem;
class IVellMonitorDataListener;
class IVellSelectedStatusListener;
class IVellServices;
class VellSubscriptionManager;

class IVellDeviceInstance : public Common::IDeviceInstance, public IVellEventListener
{
public:
    // The firmware manager's verdict on the frame's firmware.
    enum FirmwareCompatibility : int
    {
        Unchecked = 0,
        Incompatible = 1,
        Compatible = 2,
    };

    virtual void SetUniqueIdentificationString(std::string const& uniqueID) = 0;
    virtual void SetFrameID(std::uint64_t frameID) = 0;
    virtual std::uint64_t GetFrameID() const = 0;
    // The model's product ID.
    virtual int GetProductType() const = 0;
    // Asks every root item for an update; at most one host invalidation
    // results.
    virtual void Invalidate() = 0;
    // Schedules a read of every root item's subtree, as when the amplifier
    // may have changed anything (it comes back after a loss or a revival).
    virtual void ScheduleReadOfAllItems() = 0;
    // An item asks for an update of the instance (at once, or deferred to the
    // end of the running update, recall or event).
    virtual void InvalidateItem(IVellItem& item) = 0;
    // A block of the instance gained or lost a child: whatever the instance
    // keeps about its item tree is out of date.
    virtual void OnItemTreeChanged() = 0;
    virtual bool IsMutable() = 0;
    // What the extension gives the instance and its items; the instance
    // keeps it alive.
    virtual IVellServices& GetServices() const = 0;
    virtual void AddMonitorDataListener(std::weak_ptr<IVellMonitorDataListener> listener) = 0;
    virtual std::shared_ptr<IVellDeviceTemperatureDataItem> GetTemperatureDataItem() = 0;
    virtual bool IsVellNetworkTransferAllowed() const = 0;
    virtual void SetTopLevelData(std::shared_ptr<MSG_BroadcastTopLevel> message) = 0;
    virtual void SetMonitorData(std::shared_ptr<MSG_BroadcastJorvaStatusData> message) = 0;
    virtual void SetSelectedStatusListener(std::weak_ptr<IVellSelectedStatusListener> listener) = 0;
    virtual void SetSelectedStatus(std::uint32_t status) = 0;
    // The device's OCA subscription manager, not owned by the caller; null
    // until the factory has made it.
    virtual VellSubscriptionManager* GetSubscriptionManager() = 0;
    virtual VellSubscriptionManager const* GetSubscriptionManager() const = 0;
    virtual bool SupportsQRM() = 0;
    virtual bool SupportsOhmwatch() = 0;
    virtual bool SupportsBridgeMode() = 0;
    virtual void FreezeFrontPanel() = 0;
    virtual void UnfreezeFrontPanel() = 0;
    // Item transfer outcomes, counted by the alive handler.
    virtual void VellItemTransferFailed(std::uint32_t objectNumber) = 0;
    virtual void VellItemTransferSuccessful(std::uint32_t objectNumber) = 0;
    // True when the alive handler has decided on a communication revival: the
    // manager then replaces the instance by a fresh one.
    virtual bool UpdateCommunicationAndIsRevivingDevice() = 0;
    // Whether UpdateCommunicationAndIsRevivingDevice would decide on a
    // revival now; changes nothing.
    virtual bool IsCommunicationRevivalDue() const = 0;
    virtual void CopyCommunicationStatisticsFrom(IVellDeviceInstance& other) = 0;
    virtual FirmwareCompatibility GetFirmwareCompatibility() = 0;
    virtual void SetFirmwareCompatibility(FirmwareCompatibility compatibility) = 0;
    ~IVellDeviceInstance() override = default;
};
} // namespace VellExtension
