#pragma once

// The device-wide power-management (QRM) mode, a switch of two positions:
// 0 "Custom" and 1 "Auto", both enabled, "Auto" until the amplifier says
// otherwise. The position travels as the amplifier's mode number, widened to
// 32 bits on a write. A mode of 2 or more from the amplifier is ignored; the
// read still counts as a success.
//
// Stored form, recall and equality are the switch actuator's. No lock of its
// own: every call holds the device's lock.

#include <VellExtension/Generic/VellSwitchActuator.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellQRMMode : public VellSwitchActuator
{
public:
    enum Mode : unsigned short
    {
        Custom = 0,
        Auto = 1,
    };

    VellQRMMode(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                IVellDeviceInstance& device, unsigned short position);
    ~VellQRMMode() override;

    void TransferFromPhysical() override;
    void TransferToPhysical() override;
};
} // namespace VellExtension
