#pragma once

// An amplifier switch that OCA clients set, as an OcaBooleanActuator (value
// property 5.1): a channel's mute, the reset commands, the bridged pairs.
// SetSetting stores the value (an event if it changed) and always schedules
// a write, also for the value it already has; SetSettingProperty is the
// message readers' setter: it publishes the change and schedules nothing.
//
// Stored form: the worker's {"Label"} plus "Setting", which an item whose
// parent manages its transfers leaves out (and does not read). Two boolean
// actuators are equal when class, label and the stored settings are (whether
// the settings are known is not compared).
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaBooleanActuator.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellBooleanActuator : public VellItemWorker<OCAModel::IOcaBooleanActuator>
{
public:
    VellBooleanActuator(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                        IVellDeviceInstance& device, bool setting);
    ~VellBooleanActuator() override;

    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    OCAModel::OcaStatus GetSetting(bool& setting) const override;
    OCAModel::OcaStatus SetSetting(bool const& setting) override;

    virtual void SetSettingProperty(bool setting);

private:
    VellProperty<bool> setting_;
};
} // namespace VellExtension
