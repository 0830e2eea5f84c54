#pragma once

// The OCA device manager of one device instance: "Dev.DeviceManager", object
// number 1, class 1.3.1. It keeps the device's frame ID (0 until the manager
// binds the instance to a frame; the serial number shows it as two 8-digit
// hexadecimal halves), the model description it was made with, and the device
// name: a property (3.4) without value until the amplifier reports one (read
// 382 -> 383, the text at 240), someone sets it or a recall carries it.
// Setting the name always schedules a write (112: at most 127 bytes arrive,
// followed by a zero at 155), also when it did not change.
//
// A write while no name is held (after a recall without "DeviceName") sends
// nothing and reads the amplifier's name instead, so that a recall never
// blanks an amplifier's name.
//
// Stored form: {"FrameID", "DeviceName" (only while a name is held)}; a recall
// schedules a write, takes the name or drops a held one, and never the frame
// ID. Used under the device's lock.

#include <VellExtension/Items/BaseVellManager.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/OcaDescriptors.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VellExtension
{
class VellDeviceManager : public BaseVellManager<OCAModel::IOcaDeviceManager>
{
public:
    static constexpr std::uint32_t ObjectNumber = 1;

    VellDeviceManager(std::string const& role, IVellDeviceInstance& device,
                      OCAModel::OcaModelDescription& modelDescription);
    ~VellDeviceManager() override;

    // IVellItem
    std::uint32_t GetID() const override;
    // Schedules a read of the manager.
    void HandleVellEvent() override;
    // True for another device manager holding the same name, or none as well.
    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    // The library's type error for a "DeviceName" that is not a string.
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;
    void TransferToPhysical() override;

    // OCAModel::IOcaDeviceManager
    // The name, or the model name while none is held.
    OCAModel::OcaStatus GetDeviceName(std::string& name) const override;
    OCAModel::OcaStatus GetEnabled(bool& enabled) const override;
    // Appends the four managers' descriptors (1, 3, 4, 5).
    OCAModel::OcaStatus GetManagers(std::vector<OCAModel::OcaManagerDescriptor>& managers) const override;
    OCAModel::OcaStatus GetMessage(std::string& message) const override;
    // Not implemented (8) for an empty manufacturer.
    OCAModel::OcaStatus GetModelDescription(OCAModel::OcaModelDescription& description) const override;
    OCAModel::OcaStatus GetModelGUID(OCAModel::OcaModelGUID& guid) const override;
    OCAModel::OcaStatus GetSerialNumber(std::string& serialNumber) const override;
    OCAModel::OcaStatus GetState(OCAModel::OcaDeviceState& state) const override;
    int GetBusy() override;
    // Sets the name (an event when it changed) and schedules its write.
    OCAModel::OcaStatus SetDeviceName(std::string const& name) override;
    OCAModel::OcaStatus SetEnabled(bool const& enabled) override;
    OCAModel::OcaStatus SetMessage(std::string const& message) override;

    // OCAModel::IOcaRoot
    std::uint32_t GetObjectNumber() const override;
    OCAModel::OcaStatus GetLockable(bool* lockable) const override;
    OCAModel::OcaStatus Lock() override;
    OCAModel::OcaStatus Unlock() override;

    bool HasDeviceName() const;
    void SetFrameID(std::uint64_t frameID);
    std::uint64_t GetFrameID() const;
    // Replaces the model description; publishes nothing.
    void SetModelDescription(OCAModel::OcaModelDescription const& description);

protected:
    VellProperty<std::string> const& DeviceName() const;
    OCAModel::OcaModelDescription const& ModelDescription() const;

private:
    std::uint64_t frameID_ = 0;
    VellProperty<std::string> deviceName_;
    OCAModel::OcaModelDescription modelDescription_;
};
} // namespace VellExtension
