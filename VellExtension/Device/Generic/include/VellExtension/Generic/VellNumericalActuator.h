#pragma once

// An amplifier number that OCA clients set within a fixed range, as a typed
// actuator I (value property 5.1 of I). SetSetting refuses a value outside
// [min, max] (a NaN never lies inside) with 7 and changes nothing; an
// accepted value is stored (an event if it changed) and always schedules a
// write, also when it did not change. SetSettingProperty is the message
// readers' setter: no range check, nothing scheduled. The constructor does
// not check the setting against the range.
//
// Stored form: the worker's {"Label"} plus "Setting", "MinSetting" and
// "MaxSetting" (floating-point numbers), which an item whose parent manages
// its transfers leaves out (and does not read). A recall keeps the range the
// item was built with (the stored range is not read) and takes "Setting"
// only within it: one outside it is ignored with a Warning, and the item
// keeps its value and the transfer it had scheduled, so that a project never
// widens a range or sends the amplifier a value beyond it. A stored null
// number (the JSON form of NaN) reads as absent, and an absent key keeps the
// value.
// Two actuators are equal when class, label, setting (with whether it is
// known) and range are exactly equal; VellFloat32Actuator compares with a
// tolerance instead.
//
// Instantiated for <float, IOcaFloat32Actuator>. No lock of its own: every
// call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaFloat32Actuator.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
template <typename T, typename I>
class VellNumericalActuator : public VellItemWorker<I>
{
public:
    VellNumericalActuator(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                          IVellDeviceInstance& device, T const& setting, T const& minSetting, T const& maxSetting);
    ~VellNumericalActuator() override;

    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    OCAModel::OcaStatus GetSetting(T& setting, T& minSetting, T& maxSetting) override;
    OCAModel::OcaStatus SetSetting(T const& setting) override;

    virtual void SetSettingProperty(T const& setting);

protected:
    VellProperty<T> const& Setting() const { return setting_; }
    T MinSetting() const { return minSetting_; }
    T MaxSetting() const { return maxSetting_; }

private:
    VellProperty<T> setting_;
    T minSetting_;
    T maxSetting_;
};

extern template class VellNumericalActuator<float, OCAModel::IOcaFloat32Actuator>;
} // namespace VellExtension
