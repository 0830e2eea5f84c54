#pragma once

// The contract between the server and the device extension's instances. A
// device instance carries the OCA object tree of one amplifier
// (OCAModel::IOcaDevice) and is owned by the server's device that holds it;
// the extension reaches it only through instance handles. Every operation is
// called with the device's recursive mutex held.

#include <OCAModel/IOcaDevice.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Common
{
// The state an instance reports; what each means is the extension's business.
enum class DeviceInstanceState : std::uint8_t
{
    Initializing = 0,
    Online = 1,
    Offline = 2,
    Virtual = 3, // no network frame behind the instance
    Error = 4,
};

class IDeviceInstance : public OCAModel::IOcaDevice
{
public:
    // The extension's identification of the instance: the frame ID in decimal
    // once it is bound to a frame, a generated text before that. A device
    // derives its ID from it.
    virtual std::string GetUniqueIdentificationString() const = 0;
    // Brings the instance up to date with its amplifier; may block on the
    // network.
    virtual void Update() = 0;
    // True when the other instance holds the same configuration.
    virtual bool Equals(IDeviceInstance const& other) const = 0;
    // Whether clients may change the instance.
    virtual void SetMutable(bool isMutable) = 0;
    virtual DeviceInstanceState GetState() const = 0;
    // The instance's data; Recall of a fresh instance of the same factory
    // accepts it.
    virtual std::vector<std::uint8_t> Store() const = 0;
    virtual void Recall(std::vector<std::uint8_t> const& data) = 0;

    ~IDeviceInstance() override = default;
};
} // namespace Common
