#pragma once

// The OCA device manager of one device instance: "Dev.DeviceManager", object
// number 1. It keeps the device's frame ID (0 until the manager binds the
// instance to a frame) and the device name, a property without value until
// the amplifier reports one or someone sets it; setting the name always
// schedules a write. What the amplifier is told, and the remaining OCA
// operations, belong to the device's item classes and are left open here.
// Used under the device's lock.

#include <VellExtension/BaseVellManager.h>
#include <VellExtension/VellProperty.h>

#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/OcaDescriptors.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellDeviceManager : public BaseVellManager<OCAModel::IOcaDeviceManager>
{
public:
    static constexpr std::uint32_t ObjectNumber = 1;

    VellDeviceManager(std::string const& role, IVellDeviceInstance& device,
                      OCAModel::OcaModelDescription& modelDescription);
    ~VellDeviceManager() override;

    std::uint32_t GetID() const override;
    std::uint32_t GetObjectNumber() const override;

    // Schedules a read of the manager.
    void HandleVellEvent() override;

    // Sets the name (an event when it changed) and schedules its write.
    OCAModel::OcaStatus SetDeviceName(std::string const& name) override;
    bool HasDeviceName() const;

    void SetFrameID(std::uint64_t frameID);
    std::uint64_t GetFrameID() const;

protected:
    VellProperty<std::string> const& DeviceName() const;
    OCAModel::OcaModelDescription const& ModelDescription() const;

private:
    std::uint64_t frameID_ = 0;
    VellProperty<std::string> deviceName_;
    OCAModel::OcaModelDescription const modelDescription_;
};
} // namespace VellExtension
