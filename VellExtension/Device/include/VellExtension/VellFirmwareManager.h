#pragma once

// The OCA firmware manager of one device instance: "Dev.FirmwareManager",
// object number 3. FetchComponentVersions reads the amplifier's component
// versions with blocking requests and gives the device its firmware verdict
// (SetFirmwareCompatibility: 2 compatible, 1 incompatible); network failures
// raise VellNetworkErrorException. The device instance calls it on its update
// until the verdict is known. The requests and the OCA operations belong to
// the device's item classes and are left open here. Used under the device's
// lock.

#include <VellExtension/BaseVellManager.h>

#include <OCAModel/IOcaFirmwareManager.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellFirmwareManager : public BaseVellManager<OCAModel::IOcaFirmwareManager>
{
public:
    static constexpr std::uint32_t ObjectNumber = 3;

    VellFirmwareManager(std::string const& role, IVellDeviceInstance& device);
    ~VellFirmwareManager() override;

    std::uint32_t GetID() const override;
    std::uint32_t GetObjectNumber() const override;

    virtual void FetchComponentVersions() = 0;
};
} // namespace VellExtension
