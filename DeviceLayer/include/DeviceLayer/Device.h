#pragma once

// The server's device: the only implementation of Common::IDevice.
//
// What it keeps: a weak reference to the factory that made it (it never keeps
// its factory alive), the device's recursive mutex (made by the device layer
// and shared with every entry, handle and locked instance), the device ID, the
// type ID and the instance entries in insertion order.
//
// Invariant: exactly one entry is Active. Create makes the first instance
// Active; activation swaps the Active entry and drops the former one; Recall
// accepts only data with exactly one Active entry and replaces nothing unless
// all of the data could be read.
//
// Pruning: each addition keeps at most one Incoming entry and no Unclassified
// one. Entries are ranked newest first by creation time and, among equal
// times, the one added last first; the lowest ranked go.
//
// Store writes compact JSON with keys in ascending order:
//   {"DeviceID":"<uuid>","Instances":[{"Classification":0,
//    "Descriptor":{"CreationDateTime":<seconds>},"Instance":"<Base64>",
//    "InstanceID":"<uuid>"}],"TypeID":"<model>"}
//
// Locking: every operation but GetDeviceID, GetTypeID and GetMutex holds the
// device's mutex for its whole run (operations call each other freely, the
// mutex being recursive). Instances created, recalled, updated or released
// here are called with that mutex held.

#include <Common/IDevice.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Common
{
class IDeviceInstanceFactory;
}

namespace DeviceLayer
{
class Device : public Common::IDevice
{
public:
    // Seconds since 1970-01-01 UTC; gives the creation time of the first
    // instance.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t SystemTime();

    // A device whose ID is derived from its first instance's unique
    // identification. Throws DeviceException "Cannot create device, invalid
    // factory." for an empty factory and std::invalid_argument for an empty
    // mutex.
    static std::shared_ptr<Common::IDevice> Create(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory,
                                                   std::shared_ptr<std::recursive_mutex> mutex,
                                                   Clock const& clock = SystemTime);
    // The same, with the device ID derived from `name` instead.
    static std::shared_ptr<Device> CreateForName(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory,
                                                 std::string const& name,
                                                 std::shared_ptr<std::recursive_mutex> mutex,
                                                 Clock const& clock = SystemTime);

    void Serialize(Common::IJSONSerializer& serializer) const override;
    void Deserialize(Common::IJSONDeserializer& deserializer) override;

    Common::DeviceID GetDeviceID() const override;
    std::string GetTypeID() const override;
    std::shared_ptr<std::recursive_mutex> GetMutex() const override;

    Common::DeviceInstanceEntry CreateInstance(Common::DeviceInstanceClassification classification,
                                               std::int64_t creationTime) override;
    Common::DeviceState GetState() const override;

    void RemoveInstance(Instance const& instance) override;
    void RemoveInstance(Common::DeviceInstanceID const& instanceID) override;
    void RemoveInactiveInstances() override;

    bool HasInstance(Instance const& instance) const override;
    Common::DeviceInstanceEntry GetInstance(Instance const& instance) const override;
    Common::DeviceInstanceEntry GetInstance(Common::DeviceInstanceID const& instanceID) const override;
    Common::DeviceInstanceEntry GetInstance(Common::IDeviceInstance const& instance) const override;
    Entries GetInstances(Common::DeviceInstanceClassification classification) const override;
    Entries GetInstances() const override;
    Common::DeviceInstanceEntry GetActiveInstance() const override;
    Common::DeviceInstanceEntry GetOnlineIncomingInstance() const override;

    void ActivateInstance(Instance const& instance) override;
    void ActivateInstance(Common::DeviceInstanceID const& instanceID) override;
    void ReclassifyInstance(Instance const& instance, Common::DeviceInstanceClassification classification) override;
    void ReclassifyInstance(Common::DeviceInstanceID const& instanceID,
                            Common::DeviceInstanceClassification classification) override;
    void UpdateInstance(Instance const& instance, bool unmanaged) override;

    std::vector<std::uint8_t> Store() const override;
    // Throws the JSON library's parse or type error, std::invalid_argument
    // "Invalid UUID", Serialization::Base64Exception, whatever the instance's
    // Recall throws, or DeviceException "Device does not match recall data."
    // (other type ID, no live factory, classification outside 0..2, repeated
    // instance ID, or not exactly one Active entry). On any failure the device
    // is left unchanged.
    void Recall(std::vector<std::uint8_t> const& data) override;

private:
    Device(std::weak_ptr<Common::IDeviceInstanceFactory> factory,
           std::shared_ptr<std::recursive_mutex> mutex,
           std::string typeID);

    static std::shared_ptr<Device> Make(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory,
                                        std::shared_ptr<std::recursive_mutex> mutex,
                                        Clock const& clock);

    Entries::iterator FindEntry(Common::IDeviceInstance const* instance);
    Entries::const_iterator FindEntry(Common::IDeviceInstance const* instance) const;
    Entries::iterator FindEntry(Common::DeviceInstanceID const& instanceID);
    Entries::const_iterator FindEntry(Common::DeviceInstanceID const& instanceID) const;
    Entries::iterator FindActiveEntry();
    std::shared_ptr<Common::IDeviceInstance> NewInstance(Common::IDeviceInstanceFactory& factory) const;
    void Prune(Common::DeviceInstanceClassification classification, std::size_t maximum);

    std::weak_ptr<Common::IDeviceInstanceFactory> factory_;
    std::shared_ptr<std::recursive_mutex> mutex_;
    Common::DeviceID deviceID_;
    std::string typeID_;
    Entries entries_;
};
} // namespace DeviceLayer
