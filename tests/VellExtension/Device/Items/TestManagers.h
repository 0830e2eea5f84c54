#pragma once

// One concrete manager per manager interface, built on the manager template
// and answering "not implemented" to everything the template leaves to them.

#include <VellExtension/Items/BaseVellManager.h>

#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaFirmwareManager.h>
#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/IOcaSubscriptionManager.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Testing
{
using OCAModel::OcaStatus;
// The one status every stubbed operation returns, so tests can compare against a single constant.
inline constexpr OcaStatus NotImplemented = OCAModel::OcaStatusCode::NotImplemented;

// The operations of IOcaRoot and IVellItem that the template leaves open.
template <typename I>
class TestManager : public ::VellExtension::BaseVellManager<I>
{
public:
    // Role and device go to the base template; the object number is stored const and stays fixed
    // for the manager's life.
    TestManager(std::string const& role, ::VellExtension::IVellDeviceInstance& device, std::uint32_t objectNumber)
        : ::VellExtension::BaseVellManager<I>(role, device), objectNumber_(objectNumber)
    {
    }
    std::uint32_t GetID() const override { return objectNumber_; }
    std::uint32_t GetObjectNumber() const override { return objectNumber_; }
    // Locking is refused, and GetLockable never writes through its pointer, so a caller must not
    // read the flag after it.
    OcaStatus GetLockable(bool*) const override { return NotImplemented; }
    OcaStatus Lock() override { return NotImplemented; }
    OcaStatus Unlock() override { return NotImplemented; }

private:
    std::uint32_t const objectNumber_;
};

class TestDeviceManager : public TestManager<OCAModel::IOcaDeviceManager>
{
public:
    // Role "Dev.DeviceManager" with object number 1; each manager below takes its own fixed role
    // and number the same way.
    explicit TestDeviceManager(::VellExtension::IVellDeviceInstance& device)
        : TestManager("Dev.DeviceManager", device, 1)
    {
    }
    OcaStatus GetDeviceName(std::string&) const override { return NotImplemented; }
    OcaStatus GetEnabled(bool&) const override { return NotImplemented; }
    OcaStatus GetManagers(std::vector<OCAModel::OcaManagerDescriptor>&) const override { return NotImplemented; }
    OcaStatus GetMessage(std::string&) const override { return NotImplemented; }
    OcaStatus GetModelDescription(OCAModel::OcaModelDescription&) const override { return NotImplemented; }
    OcaStatus GetModelGUID(OCAModel::OcaModelGUID&) const override { return NotImplemented; }
    OcaStatus GetSerialNumber(std::string&) const override { return NotImplemented; }
    OcaStatus GetState(OCAModel::OcaDeviceState&) const override { return NotImplemented; }
    // Unlike its siblings this returns a plain int rather than a status, and it always reports 0.
    int GetBusy() override { return 0; }
    OcaStatus SetDeviceName(std::string const&) override { return NotImplemented; }
    OcaStatus SetEnabled(bool const&) override { return NotImplemented; }
    OcaStatus SetMessage(std::string const&) override { return NotImplemented; }
};

class TestFirmwareManager : public TestManager<OCAModel::IOcaFirmwareManager>
{
public:
    // Role "Dev.FirmwareManager" with object number 3.
    explicit TestFirmwareManager(::VellExtension::IVellDeviceInstance& device)
        : TestManager("Dev.FirmwareManager", device, 3)
    {
    }
    OcaStatus GetComponentVersions(std::vector<OCAModel::OcaVersion>&) const override { return NotImplemented; }
    OcaStatus StartUpdateProcess() override { return NotImplemented; }
    OcaStatus BeginActiveImageUpdate(OCAModel::OcaComponent&) override { return NotImplemented; }
    OcaStatus AddImageData(unsigned int, std::vector<std::uint8_t> const&) override { return NotImplemented; }
    OcaStatus VerifyImage(std::vector<std::uint8_t> const&) override { return NotImplemented; }
    OcaStatus EndActiveImageUpdate() override { return NotImplemented; }
    // Like every other update step here, this reports NotImplemented whatever arguments it gets.
    OcaStatus BeginPassiveComponentUpdate(OCAModel::OcaComponent const&, std::vector<std::uint8_t> const&,
                                          std::string const&) override
    {
        return NotImplemented;
    }
    OcaStatus EndUpdateProcess() override { return NotImplemented; }
};

class TestSubscriptionManager : public TestManager<OCAModel::IOcaSubscriptionManager>
{
public:
    explicit TestSubscriptionManager(::VellExtension::IVellDeviceInstance& device)
        : TestManager("Dev.SubscriptionManager", device, 4)
    {
    }
    // State reads as Delivering even though AddSubscription and RemoveSubscription refuse every
    // request.
    int GetState() const override { return Delivering; }
    OcaStatus AddSubscription(OCAModel::OcaEvent const&, std::weak_ptr<OCAModel::IOcaEventHandler> const&,
                              std::vector<std::uint8_t> const&) override
    {
        return NotImplemented;
    }
    OcaStatus RemoveSubscription(OCAModel::OcaEvent const&, std::weak_ptr<OCAModel::IOcaEventHandler> const&) override
    {
        return NotImplemented;
    }
    // Turning notifications off and on is refused as well.
    OcaStatus DisableNotifications() override { return NotImplemented; }
    OcaStatus ReEnableNotifications() override { return NotImplemented; }
};

class TestPowerManager : public TestManager<OCAModel::IOcaPowerManager>
{
public:
    explicit TestPowerManager(::VellExtension::IVellDeviceInstance& device)
        : TestManager("Dev.PowerManager", device, 5)
    {
    }
    // The power state can be neither read nor set; GetState leaves its output unwritten.
    OcaStatus GetState(OCAModel::OcaPowerState&) const override { return NotImplemented; }
    OcaStatus SetState(OCAModel::OcaPowerState const&) override { return NotImplemented; }
};
} // namespace Testing
