#pragma once

// An amplifier flag shown to OCA clients as an OcaBooleanSensor (value
// property 5.1), such as a channel's bridged flag. It starts false and
// known; only the message readers change it, through SetReadingProperty,
// which publishes the change and schedules nothing. The reading state is
// always valid.
//
// Stored form: the worker's {"Label"} plus "Reading", which an item whose
// parent manages its transfers leaves out (and does not read). Equality is
// the worker's (class and label): a reading is never compared.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaBooleanSensor.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellBooleanSensor : public VellItemWorker<OCAModel::IOcaBooleanSensor>
{
public:
    VellBooleanSensor(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                      IVellDeviceInstance& device);
    ~VellBooleanSensor() override;

    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) const override;
    OCAModel::OcaStatus GetReading(bool& reading) override;

    virtual void SetReadingProperty(bool reading);

private:
    VellProperty<bool> reading_;
};
} // namespace VellExtension
