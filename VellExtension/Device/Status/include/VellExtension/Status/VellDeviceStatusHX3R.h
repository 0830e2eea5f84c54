#pragma once

// The device status block of the first hardware platform (HX3R, the JORVA
// 7400 pair and IVRA): a 156-byte reply, the word at 150.

#include <VellExtension/Status/VellDeviceStatus.h>

#include <cstdint>

namespace VellExtension
{
class VellDeviceStatusHX3R : public VellDeviceStatus
{
public:
    using VellDeviceStatus::VellDeviceStatus;
    ~VellDeviceStatusHX3R() override;

    std::uint16_t GetHWStatus() override;
};
} // namespace VellExtension
