/*
 * Acts as the extension's component, service set and owner of the device network. The server calls
 * Initialize, which registers the device factories with the host. It then recalls the stored
 * devices, starts the network, waits for discovery and freezes the front panels of recalled
 * devices. OnAllComponentsInitialized later unfreezes them. Unload or the server's release stops
 * the network; Unload also removes the factories. The object must be owned by a shared pointer,
 * since factories reach it through weak_from_this. componentMutex_ guards lifecycle steps and is
 * taken again by nested calls on the same thread. productMutex_ guards the product-to-type table.
 */
#include <VellExtension/Core/VellManager.h>

#include <VellExtension/Core/StoredDevices.h>
#include <VellExtension/Core/VellNetworkAuthority.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>
#include <VellExtension/Items/Detail/ExceptionText.h>
#include <VellExtension/Trees/VellDeviceFactories.h>

#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Common/IDeviceInstanceHandle.h>
#include <Logger/SeverityLogger.h>
#include <Network/NetworkInterface.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace VellExtension
{
namespace
{
Vell::IClock const& ClockOf(VellManager::Seams const& seams)
{
    // A null clock in the seams means the process-wide system clock.
    return seams.clock != nullptr ? *seams.clock : Vell::SystemClock::Instance();
}
} // namespace

VellManager::VellManager() : VellManager(Seams{})
{
}

// Each seam left empty falls back to the real network maker, network interface handler or clock.
VellManager::VellManager(Seams seams)
    : clock_(ClockOf(seams)),
      networkAuthority_(std::make_shared<VellNetworkAuthority>()),
      discoveryMonitor_(ClockOf(seams), std::move(seams.discoveryWait)), frameEvents_(*this, discoveryMonitor_),
      makeNetwork_(seams.makeNetwork ? std::move(seams.makeNetwork) : NetworkMaker(&MakeVellNetwork)),
      interfaces_(seams.interfaces ? std::move(seams.interfaces)
                                   : std::make_shared<Network::NetworkInterfaceHandler>())
{
    TOLVO_LOG(Common::Debug) << "VellManager Created.";
}

VellManager::~VellManager()
{
    // The frame handlers call this object: none may run once it is gone. The
    // last owner may be any thread that let a device instance go (an update
    // worker, an HTTP thread), holding that device's lock: after Unload, or
    // after the server's release (StopForRelease), there is nothing to stop,
    // and nothing is locked or waited for here.
    if (!IsNetworkRunning())
    {
        // When the network is already down this returns without taking componentMutex_, so a
        // destructor on a thread holding a device lock waits for nothing.
        return;
    }
    try
    {
        UnsetNetwork();
    }
    catch (...)
    {
        TOLVO_LOG(Common::Error) << "Stopping the device network of a released VellManager failed: "
                                 << Detail::CurrentExceptionText();
    }
}

std::string VellManager::GetComponentID() const
{
    return "vell";
}

std::vector<std::uint8_t> VellManager::StoreSettings() const
{
    std::lock_guard lock(componentMutex_);
    return GetConfigurationFromSettings();
}

void VellManager::RecallSettings(std::vector<std::uint8_t> const& settings)
{
    std::lock_guard lock(componentMutex_);
    SetConfigurationFromSettings(settings);
}

void VellManager::OnAllComponentsInitialized()
{
    std::lock_guard lock(componentMutex_);
    UnfreezeFrozenDevices();
}

void VellManager::Initialize(Common::IDeviceComponentHost& host,
                             std::vector<std::vector<std::uint8_t>> const& deviceData)
{
    // componentMutex_ stays held through every step; the steps called below take it again.
    std::lock_guard lock(componentMutex_);
    // Stops any network left from an earlier Initialize before the host is replaced.
    UnsetNetwork();
    host_ = &host;
    // Factories must be registered first, because RecallSupportedDevices accepts only type IDs
    // already in the product table.
    RegisterFactories();
    RecallSupportedDevices(deviceData);
    StartNetwork();
    // Without a running network there is nothing to discover, so the wait is skipped.
    if (TryGetNetwork().network)
    {
        discoveryMonitor_.WaitForDevices();
    }
    // Freezes only the stored devices that were recalled into the devices map.
    FreezeSupportedDiscoveredDevices(deviceData);
    TOLVO_LOG(Common::Debug) << "VellManager Initialized.";
}

void VellManager::CheckDeviceData(std::vector<std::vector<std::uint8_t>> const& deviceData) const
{
    CheckStoredDevices(deviceData);
}

void VellManager::Unload()
{
    std::lock_guard lock(componentMutex_);
    // The host pointer is cleared only after Dispose, which needs it to unregister the factories.
    Dispose();
    host_ = nullptr;
}

VellNetworkTrackedPtr VellManager::GetNetwork() const
{
    auto record = networkAuthority_->GetNetwork();
    if (!record.network)
    {
        // Unlike TryGetNetwork, an absent network is an error here.
        throw NetworkNotInitializedException();
    }
    return record;
}

VellNetworkTrackedPtr VellManager::TryGetNetwork() const
{
    return networkAuthority_->GetNetwork();
}

Common::IDeviceComponentHost& VellManager::GetTolvoHost()
{
    auto* const host = host_.load();
    if (host == nullptr)
    {
        // Before Initialize or after Unload, callers that need the host fail here.
        throw std::runtime_error("Vell Manager has not been initialized.");
    }
    return *host;
}

Common::IDeviceComponentHost* VellManager::TryGetTolvoHost() const noexcept
{
    return host_.load();
}

ISystemClock& VellManager::GetSystemClock()
{
    return clock_;
}

std::optional<std::string> VellManager::GetTypeIDForProductID(int productID) const
{
    // Returns the type ID recorded for the product ID, or no value for an unknown product.
    std::lock_guard lock(productMutex_);
    auto const found = productTable_.find(productID);
    if (found == productTable_.end())
    {
        return std::nullopt;
    }
    return found->second;
}

std::weak_ptr<Common::IDeviceInstanceHandle> VellManager::GetInstanceHandleForFrameID(std::uint64_t frameID) const
{
    return frameEvents_.Devices().Lookup(frameID);
}

void VellManager::ApplyKeptFrameEvents(IVellDeviceInstance& device)
{
    frameEvents_.ApplyKeptFrameEvents(device);
}

FrameEventRouter& VellManager::FrameEvents()
{
    return frameEvents_;
}

void VellManager::RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle) const
{
    // No handle: the frame is no longer served (lost, or the network
    // stopped), and its end asked for the device's last update already.
    if (handle.expired())
    {
        // An expired handle is dropped before the host is asked.
        return;
    }
    // Without a host, after Unload or before Initialize, the request is dropped.
    if (auto* const host = host_.load())
    {
        host->InvalidateDeviceInstance(handle);
    }
}

bool VellManager::IsNeskFeatureSet() const
{
    return featureSet_ == Nesk;
}

std::vector<std::string> VellManager::GetAllTypeIDs() const
{
    std::lock_guard lock(productMutex_);
    std::vector<std::string> typeIDs;
    typeIDs.reserve(productTable_.size());
    for (auto const& [productID, typeID] : productTable_)
    {
        typeIDs.push_back(typeID);
    }
    return typeIDs;
}

void VellManager::RemoveAllTypeIDs()
{
    std::lock_guard lock(productMutex_);
    productTable_.clear();
}

void VellManager::RegisterFactories()
{
    std::lock_guard lock(componentMutex_);
    // The host must be set first, because each registration is passed to the host.
    if (host_.load() == nullptr)
    {
        TOLVO_LOG(Common::Fatal) << "device manager not properly initialized in factory registration.";
        throw ExtensionInitializationException(
            "Vell extension: device manager not properly initialized in factory registration.");
    }
    // The factories reach the manager weakly (VellDeviceFactories.h).
    std::weak_ptr<IVellServices> const services = weak_from_this();
    if (services.expired())
    {
        // Fails when no shared pointer owns the manager, for example when it is built on the
        // stack.
        throw std::logic_error("Vell extension: the manager registers factories only when a shared pointer owns it.");
    }
    bool const nesk = IsNeskFeatureSet();
    for (auto const& registration : VellFactoryRegistrations())
    {
        // Under the Nesk feature set, registrations marked full-feature-set only are left out.
        if (!(nesk && registration.fullFeatureSetOnly))
        {
            RegisterFactory(registration.make(services));
        }
    }
}

void VellManager::RegisterFactory(std::shared_ptr<Common::IDeviceInstanceFactory> factory)
{
    std::lock_guard lock(productMutex_);
    // The first registration of a product ID keeps its type ID.
    productTable_.try_emplace(factory->GetProductID(), factory->GetTypeID());
    // The factory is passed to the host even when its product ID was already taken; only the table
    // keeps the earlier type ID.
    GetTolvoHost().RegisterDeviceInstanceFactory(factory);
}

bool VellManager::IsRegisteredTypeID(std::string const& typeID) const
{
    std::lock_guard lock(productMutex_);
    // Searches the table's values linearly, since the table is keyed by product ID.
    return std::ranges::find(productTable_, typeID, &decltype(productTable_)::value_type::second) !=
           productTable_.end();
}

void VellManager::RecallSupportedDevices(std::vector<std::vector<std::uint8_t>> const& deviceData)
{
    std::lock_guard lock(componentMutex_);
    for (auto const& blob : deviceData)
    {
        // A blob without a type ID throws here, ending the recall of the remaining blobs.
        auto const stored = ReadStoredDevice(blob);
        if (!IsRegisteredTypeID(stored.typeID))
        {
            // A model this extension does not make (or not under its feature
            // set): the project manager finds the device missing and goes on.
            TOLVO_LOG(Common::Info) << "Unable to create device TypeID='" << stored.typeID << "'.";
            continue;
        }
        auto handle = GetTolvoHost().AddIncomingDeviceInstance(stored.typeID, stored.uniqueID);
        // The handle is mapped before the instance is locked, so it stays mapped even when no Vell
        // instance can be reached.
        frameEvents_.Devices().AddDevice(stored.frameID, handle);
        try
        {
            auto const device = LockedVellDeviceInstance::FromHandle(handle);
            // Frame and unique IDs are set before Recall, so Recall runs with the device's
            // identity already in place.
            device->SetFrameID(stored.frameID);
            device->SetUniqueIdentificationString(stored.uniqueID);
            TOLVO_LOG(Common::Trace) << "Begin Recalling Device [" << stored.frameID << "] TypeID='" << stored.typeID
                                     << "' UniqueId='" << stored.uniqueID << "'.";
            device->Recall(blob);
            TOLVO_LOG(Common::Trace) << "Finish Recalling Device [" << stored.frameID << "] TypeID='"
                                     << stored.typeID << "' UniqueId='" << stored.uniqueID << "'.";
        }
        catch (LockedVellDeviceInstance::NoInstanceException const&)
        {
            TOLVO_LOG(Common::Info) << "Unable to create device TypeID='" << stored.typeID << "'.";
        }
    }
}

void VellManager::FreezeSupportedDiscoveredDevices(std::vector<std::vector<std::uint8_t>> const& deviceData)
{
    std::lock_guard lock(componentMutex_);
    for (auto const& blob : deviceData)
    {
        // The blobs were already read once during the recall, so they are converted directly here
        // without the type ID check.
        auto const stored = VellStoreRecallUtil::BlobToData(blob);
        if (auto handle = frameEvents_.Devices().Lookup(stored.frameID))
        {
            // Any exception from locking or freezing leaves this loop and Initialize.
            LockedVellDeviceInstance::FromHandle(handle)->FreezeFrontPanel();
            // Only a weak reference is kept, so a device removed before unfreezing is not held
            // alive.
            frozenDevices_.push_back(handle);
        }
    }
}

void VellManager::UnfreezeFrozenDevices()
{
    std::lock_guard lock(componentMutex_);
    while (!frozenDevices_.empty())
    {
        auto const handle = frozenDevices_.front().lock();
        // Each entry is removed before its instance is locked, so the list shrinks even when
        // unfreezing fails.
        frozenDevices_.erase(frozenDevices_.begin());
        if (!handle)
        {
            continue;
        }
        try
        {
            LockedVellDeviceInstance::FromHandle(handle)->UnfreezeFrontPanel();
        }
        catch (LockedVellDeviceInstance::NoInstanceException const&)
        {
            // The device has gone meanwhile: nothing to unfreeze.
        }
    }
}

// Takes componentMutex_, unlike the destructor, and swallows every exception to keep its noexcept
// promise.
void VellManager::StopForRelease() noexcept
{
    try
    {
        std::lock_guard lock(componentMutex_);
        if (IsNetworkRunning())
        {
            UnsetNetwork();
        }
    }
    catch (...)
    {
        TOLVO_LOG(Common::Error) << "Stopping the device network of a released VellManager failed: "
                                 << Detail::CurrentExceptionText();
    }
}

bool VellManager::IsNetworkRunning() const
{
    // The network counts as running while the frame events are still subscribed, even when the
    // authority no longer holds a network.
    return frameEvents_.IsSubscribed() || networkAuthority_->GetNetwork().network != nullptr;
}

void VellManager::Dispose()
{
    std::lock_guard lock(componentMutex_);
    UnsetNetwork();
    // Factories are unregistered only when a host is still set; the type table is cleared either
    // way.
    if (auto* const host = host_.load())
    {
        for (auto const& typeID : GetAllTypeIDs())
        {
            host->UnregisterDeviceInstanceFactory(typeID);
        }
    }
    RemoveAllTypeIDs();
    TOLVO_LOG(Common::Debug) << "VellManager Disposed.";
}
} // namespace VellExtension
