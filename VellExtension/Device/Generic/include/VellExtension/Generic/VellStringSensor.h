#pragma once

// An amplifier text shown to OCA clients as an OcaStringSensor (value
// property 5.1): the status words of the status blocks, and the base of the
// item classes that read a text from the amplifier. Clients only read it;
// the message readers and the status blocks write it with SetStringProperty,
// which publishes the change and schedules nothing. The reading state is
// always valid, and the maximum length is fixed at construction (SetMaxLen
// answers 8).
//
// Stored form: the worker's {"Label"} plus "String" and "MaxLen", which an
// item whose parent manages its transfers leaves out (and does not read).
// Two string sensors are equal by class and label; the text is a reading.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaStringSensor.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellStringSensor : public VellItemWorker<OCAModel::IOcaStringSensor>
{
public:
    VellStringSensor(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                     IVellDeviceInstance& device, std::uint16_t maxLen, std::string const& text);
    ~VellStringSensor() override;

    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) const override;
    OCAModel::OcaStatus GetString(std::string& text) override;
    OCAModel::OcaStatus GetMaxLen(std::uint16_t& maxLen) override;
    OCAModel::OcaStatus SetMaxLen(std::uint16_t const& maxLen) override;

    virtual void SetStringProperty(std::string const& text);

private:
    VellProperty<std::string> text_;
    std::uint16_t maxLen_;
};
} // namespace VellExtension
