#pragma once

// An amplifier text that OCA clients set, as an OcaStringActuator (value
// property 5.1): the base of the channel label and the names. SetSetting
// stores the text (an event if it changed) and always schedules a write, also
// for the text it already has, so a client can push it to the amplifier
// again; the length is not checked against the maximum length, which is the
// amplifier's business. SetStringProperty is the message readers' setter: it
// publishes the change and schedules nothing.
//
// Stored form: the worker's {"Label"} plus "String" and "MaxLen", which an
// item whose parent manages its transfers leaves out (and does not read).
// Two string actuators are equal when class, label and text are.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaStringActuator.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellStringActuator : public VellItemWorker<OCAModel::IOcaStringActuator>
{
public:
    VellStringActuator(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                       IVellDeviceInstance& device, std::uint16_t maxLen, std::string const& text);
    ~VellStringActuator() override;

    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    OCAModel::OcaStatus GetSetting(std::string& text) override;
    OCAModel::OcaStatus SetSetting(std::string const& text) override;
    OCAModel::OcaStatus GetMaxLen(std::uint16_t& maxLen) override;

    virtual void SetStringProperty(std::string const& text);

private:
    VellProperty<std::string> text_;
    std::uint16_t maxLen_;
};
} // namespace VellExtension
