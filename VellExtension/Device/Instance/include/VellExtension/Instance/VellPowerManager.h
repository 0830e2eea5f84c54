#pragma once

// The OCA power manager of one device instance: "Dev.PowerManager", object
// number 5, class 1.3.5. Its power state (property 3.1, none at first) is
// never read from the amplifier: the device instance derives it from the
// monitor broadcasts and hands it over through UpdatePowerStateFromMonitorData
// (1 working, 2 standby), which publishes an event when the state changes and
// schedules nothing. A client's SetState stores the state (an event when it
// changed) and always schedules a write: 254 with 1 for working and 0 for any
// other state. A write scheduled while no state is held waits, scheduled,
// until one is: after a recall the first state from the monitor data goes
// back to the amplifier.
//
// It counts as initialized from the start. Stored form: {"Powerstate"} while a
// state is held; a recall never reads it back and schedules a write. Used
// under the device's lock (the frame-event thread holds it for monitor data).

#include <VellExtension/Items/BaseVellManager.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/OcaEnums.h>

#include <cstdint>
#include <memory>
#include <string>

namespace VellExtension
{
class VellPowerManager : public BaseVellManager<OCAModel::IOcaPowerManager>
{
public:
    static constexpr std::uint32_t ObjectNumber = 5;

    VellPowerManager(std::string const& role, IVellDeviceInstance& device);
    ~VellPowerManager() override;

    // IVellItem
    std::uint32_t GetID() const override;
    void SetParentID(std::uint32_t parentID) override;
    // std::runtime_error "Not supported.".
    void AddChild(std::shared_ptr<IVellItem> child) override;
    void RemoveChild(std::shared_ptr<IVellItem> child) override;
    nlohmann::json SerializeItem() const override;
    void TransferToPhysical() override;

    // OCAModel::IOcaRoot
    std::uint32_t GetObjectNumber() const override;
    OCAModel::OcaStatus GetLockable(bool* lockable) const override;
    OCAModel::OcaStatus Lock() override;
    OCAModel::OcaStatus Unlock() override;

    // OCAModel::IOcaPowerManager: the held state, None while none is held.
    OCAModel::OcaStatus GetState(OCAModel::OcaPowerState& state) const override;
    OCAModel::OcaStatus SetState(OCAModel::OcaPowerState const& state) override;

    void UpdatePowerStateFromMonitorData(OCAModel::OcaPowerState state);

protected:
    VellProperty<OCAModel::OcaPowerState> const& PowerState() const;

private:
    VellProperty<OCAModel::OcaPowerState> powerState_;
};
} // namespace VellExtension
