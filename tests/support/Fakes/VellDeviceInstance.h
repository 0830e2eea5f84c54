#pragma once

// Test doubles of the extension's device instances and model factories, for
// tests of the manager and of whatever drives instances before the real ones
// exist. A fake instance records every call that the manager and the server
// make on it, in order, as one text each ("SetFrameID 10", "HandleVellEvent",
// "SetTopLevelData module 3", ...); a hook runs at the start of every call and
// may throw or block to play a failing or slow device. Calls arrive with the
// device's lock held from the server's threads and the network's event
// thread, so the record has a mutex of its own.
//
// For items, an instance can stand in for the real one: given the extension's
// services (SetServices: the manager, or Fakes::FakeVellServices) it hands
// them to its items and asks them for an update of its frame's device at every
// invalidation (InvalidateItem, Invalidate), as the real instance does; it
// allows transfers when told to (SetTransferAllowed); it counts the transfer
// reports by object number; and its Update first applies the frame events the
// manager kept while the device was busy, then updates its root items in the
// order they were added.
// The transfer reports also count as the real instance's alive handler counts
// them: an item's third failure since its last success, or a sixth item
// failing at once, makes the device dead, and a dead device allows no
// transfer. That bounds how often an item sends again a transfer that failed,
// as on the real device; the fake stays dead (nothing revives it).
// Without services it only records.
//
// What the model supports (QRM, Ohmwatch, bridge mode) is the product type's
// row of the model table, as the real instance answers it, so that blocks
// built on a fake instance get the optional children of their model.
//
// Every instance hands out a real subscription manager of its own (object 4,
// which GetObject finds, as the server looks it up), so that items publish
// their events as on a real instance and tests subscribe handlers to it.

#include <VellExtension/Items/IVellDeviceInstance.h>

#include <Common/IDeviceInstanceFactory.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Fakes
{
class FakeVellDeviceInstance : public ::VellExtension::IVellDeviceInstance
{
public:
    using Hook = std::function<void(std::string const& call)>;

    FakeVellDeviceInstance(int productType, std::string uniqueID);

    // What was called, oldest first, and the calls of one kind.
    std::vector<std::string> Calls() const;
    std::vector<std::string> CallsOf(std::string const& prefix) const;
    void SetHook(Hook hook);
    // What UpdateCommunicationAndIsRevivingDevice and
    // IsCommunicationRevivalDue answer.
    void SetReviving(bool reviving);
    // The services that GetServices gives and invalidations go through;
    // null (the start) makes GetServices throw std::logic_error.
    void SetServices(::VellExtension::IVellServices* services);
    // What IsVellNetworkTransferAllowed answers while the device is not
    // dead; false at the start.
    void SetTransferAllowed(bool allowed);
    // An item failed too often (see above).
    bool IsDead() const;
    // What GetTemperatureDataItem gives; null at the start.
    void SetTemperatureDataItem(std::shared_ptr<::VellExtension::IVellDeviceTemperatureDataItem> item);
    // Items that Update updates, in this order.
    void AddRootItem(std::shared_ptr<::VellExtension::IVellItem> item);
    std::vector<std::shared_ptr<::VellExtension::IVellItem>> RootItems() const;
    // Recorded calls that are exactly `call`.
    std::size_t Count(std::string const& call) const;
    std::size_t Invalidations() const;
    std::size_t Successes(std::uint32_t objectNumber) const;
    std::size_t Failures(std::uint32_t objectNumber) const;

    // Common::IDeviceInstance
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification identification) const override;
    std::string GetUniqueIdentificationString() const override;
    void Update() override;
    bool Equals(Common::IDeviceInstance const& other) const override;
    void SetMutable(bool isMutable) override;
    Common::DeviceInstanceState GetState() const override;
    std::vector<std::uint8_t> Store() const override;
    void Recall(std::vector<std::uint8_t> const& data) override;

    // ::VellExtension::IVellDeviceInstance
    void HandleVellEvent() override;
    void SetUniqueIdentificationString(std::string const& uniqueID) override;
    void SetFrameID(std::uint64_t frameID) override;
    std::uint64_t GetFrameID() const override;
    int GetProductType() const override;
    void Invalidate() override;
    void ScheduleReadOfAllItems() override;
    void InvalidateItem(::VellExtension::IVellItem& item) override;
    // Not recorded: blocks built on the instance call it for every child.
    void OnItemTreeChanged() override;
    bool IsMutable() override;
    ::VellExtension::IVellServices& GetServices() const override;
    void AddMonitorDataListener(std::weak_ptr<::VellExtension::IVellMonitorDataListener> listener) override;
    std::shared_ptr<::VellExtension::IVellDeviceTemperatureDataItem> GetTemperatureDataItem() override;
    bool IsVellNetworkTransferAllowed() const override;
    void SetTopLevelData(std::shared_ptr<MSG_BroadcastTopLevel> message) override;
    void SetMonitorData(std::shared_ptr<MSG_BroadcastJorvaStatusData> message) override;
    void SetSelectedStatusListener(std::weak_ptr<::VellExtension::IVellSelectedStatusListener> listener) override;
    void SetSelectedStatus(std::uint32_t status) override;
    ::VellExtension::VellSubscriptionManager* GetSubscriptionManager() override;
    ::VellExtension::VellSubscriptionManager const* GetSubscriptionManager() const override;
    bool SupportsQRM() override;
    bool SupportsOhmwatch() override;
    bool SupportsBridgeMode() override;
    void FreezeFrontPanel() override;
    void UnfreezeFrontPanel() override;
    void VellItemTransferFailed(std::uint32_t objectNumber) override;
    void VellItemTransferSuccessful(std::uint32_t objectNumber) override;
    bool UpdateCommunicationAndIsRevivingDevice() override;
    // What SetReviving says until UpdateCommunicationAndIsRevivingDevice
    // decided on the revival; no call of its own in the record.
    bool IsCommunicationRevivalDue() const override;
    void CopyCommunicationStatisticsFrom(::VellExtension::IVellDeviceInstance& other) override;
    FirmwareCompatibility GetFirmwareCompatibility() override;
    void SetFirmwareCompatibility(FirmwareCompatibility compatibility) override;

private:
    // Records the call, then runs the hook outside the record's mutex.
    void Called(std::string call) const;

    // Asks the services for an update of the frame's device, if there are any.
    void InvalidateThroughHost() const;

    int const productType_;
    mutable std::mutex mutex_;
    ::VellExtension::IVellServices* services_ = nullptr;
    bool transferAllowed_ = false;
    // Failures by object number since each item's last success, in order of
    // first failure, and whether they made the device dead.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> failing_;
    bool dead_ = false;
    std::vector<std::shared_ptr<::VellExtension::IVellItem>> rootItems_;
    std::shared_ptr<::VellExtension::IVellDeviceTemperatureDataItem> temperatureItem_;
    std::string uniqueID_;
    std::uint64_t frameID_ = 0;
    bool reviving_ = false;
    // A revival was decided on since SetReviving: no longer due, as in the
    // alive handler, which is in Revival then.
    bool revivalDecided_ = false;
    bool mutable_ = true;
    FirmwareCompatibility firmwareCompatibility_ = Unchecked;
    mutable std::vector<std::string> calls_;
    Hook hook_;
    std::shared_ptr<::VellExtension::VellSubscriptionManager> const subscriptionManager_;
};

// Makes fake instances of one model; Made() lists those still alive, oldest
// first. A setup, when given, runs on every new instance before the host
// gets it (to give it services and items, say).
class FakeVellFactory : public Common::IDeviceInstanceFactory
{
public:
    using Setup = std::function<void(FakeVellDeviceInstance&)>;

    FakeVellFactory(std::string typeID, int productID, Setup setup = {});

    std::shared_ptr<Common::IDeviceInstance> CreateDeviceInstance() override;
    std::string GetTypeID() const override;
    int GetProductID() const override;

    std::vector<std::shared_ptr<FakeVellDeviceInstance>> Made() const;

private:
    std::string const typeID_;
    int const productID_;
    Setup const setup_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<FakeVellDeviceInstance>> made_;
    int counter_ = 0;
};
} // namespace Fakes
