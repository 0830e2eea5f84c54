#pragma once

// The OCA power manager of one device instance: "Dev.PowerManager", object
// number 5, class 1.3.5. Its power state is never read from the amplifier:
// the device instance derives it from the monitor broadcasts and hands it over
// through UpdatePowerStateFromMonitorData (1 working, 2 standby), which
// publishes an event when the state changes and schedules nothing. The OCA
// getter and setter belong to the device's item classes and are left open
// here. Used under the device's lock (the frame-event thread holds it for
// monitor data).

#include <VellExtension/BaseVellManager.h>
#include <VellExtension/VellProperty.h>

#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/OcaEnums.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellPowerManager : public BaseVellManager<OCAModel::IOcaPowerManager>
{
public:
    static constexpr std::uint32_t ObjectNumber = 5;

    VellPowerManager(std::string const& role, IVellDeviceInstance& device);
    ~VellPowerManager() override;

    std::uint32_t GetID() const override;
    std::uint32_t GetObjectNumber() const override;

    void UpdatePowerStateFromMonitorData(OCAModel::OcaPowerState state);

protected:
    VellProperty<OCAModel::OcaPowerState> const& PowerState() const;

private:
    VellProperty<OCAModel::OcaPowerState> powerState_;
};
} // namespace VellExtension
