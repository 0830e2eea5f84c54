/*
 * Checks stored device blobs by recalling each one into a throwaway instance. That instance is
 * built against CheckServices, a stand-alone service set with no network, host or frame events.
 * ReadStoredDevice turns a blob into its stored data and refuses a blob without a type ID. It is
 * shared with the manager's own recall. CheckStoredDevices finds the factory for each blob's type
 * ID, makes an instance, gives it the stored frame and unique IDs, then lets it recall the blob.
 */
#include <VellExtension/Core/StoredDevices.h>

#include <VellExtension/Core/RealTimeSystemClock.h>
#include <VellExtension/Items/IVellDeviceInstance.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Trees/VellDeviceFactories.h>

#include <Common/ExtensionException.h>

#include <algorithm>
#include <memory>

namespace VellExtension
{
namespace
{
// What a checked instance may reach: no network (its items transfer
// nothing), no host and no frames (its requests for updates go nowhere), the
// full feature set.
class CheckServices final : public IVellServices
{
public:
    // Throws just as the manager does without a network, so items that insist on one fail during
    // the check.
    VellNetworkTrackedPtr GetNetwork() const override { throw NetworkNotInitializedException(); }
    VellNetworkTrackedPtr TryGetNetwork() const override
    {
        // Returns an empty network paired with a fresh tracker, so items that only try for a
        // network carry on without it.
        return {nullptr, std::make_shared<IVellNetworkAccessTracker>()};
    }
    ISystemClock& GetSystemClock() override { return clock_; }
    std::optional<std::string> GetTypeIDForProductID(int) const override { return std::nullopt; }
    bool IsNeskFeatureSet() const override { return false; }
    std::weak_ptr<Common::IDeviceInstanceHandle> GetInstanceHandleForFrameID(std::uint64_t) const override
    {
        return {};
    }
    void RequestDeviceUpdate(std::weak_ptr<Common::IDeviceInstanceHandle> const&) const override {}
    void ApplyKeptFrameEvents(IVellDeviceInstance&) override {}

private:
    RealTimeSystemClock clock_;
};

// Looks for the first registration whose model type ID equals typeID, and returns null when there
// is none.
VellFactoryRegistration const* FactoryOf(std::string const& typeID)
{
    auto const registrations = VellFactoryRegistrations();
    auto const found = std::ranges::find_if(
        registrations, [&](VellFactoryRegistration const& registration) { return registration.model->typeID == typeID; });
    return found == registrations.end() ? nullptr : &*found;
}
} // namespace

VellStoreRecallData ReadStoredDevice(std::vector<std::uint8_t> const& blob)
{
    auto stored = VellStoreRecallUtil::BlobToData(blob);
    if (stored.typeID.empty())
    {
        // An empty type ID means the blob cannot be matched to any factory, so it is refused here
        // instead of being looked up.
        throw Common::ExtensionException("Missing Vell device type id in device data blob");
    }
    return stored;
}

void CheckStoredDevices(std::vector<std::vector<std::uint8_t>> const& blobs)
{
    // One service object serves all instances checked in this call.
    auto const services = std::make_shared<CheckServices>();
    for (auto const& blob : blobs)
    {
        // A blob without a type ID throws out of the whole check, so blobs after it are not
        // checked.
        auto const stored = ReadStoredDevice(blob);
        auto const* const registration = FactoryOf(stored.typeID);
        if (registration == nullptr)
        {
            // Type IDs with no registration are skipped silently, whichever feature set applies.
            continue;
        }
        auto const instance =
            std::dynamic_pointer_cast<IVellDeviceInstance>(registration->make(services)->CreateDeviceInstance());
        if (!instance)
        {
            continue;
        }
        // The IDs are set before Recall, in the same order RecallSupportedDevices uses on live
        // instances.
        instance->SetFrameID(stored.frameID);
        instance->SetUniqueIdentificationString(stored.uniqueID);
        instance->Recall(blob);
    }
}
} // namespace VellExtension
