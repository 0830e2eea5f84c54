#pragma once

// The device status block of the second hardware platform (HX5R): a 176-byte reply, the word at 170.

#include <VellExtension/Status/VellDeviceStatus.h>

#include <cstdint>

namespace VellExtension
{
class VellDeviceStatusHX5R : public VellDeviceStatus
{
public:
    using VellDeviceStatus::VellDeviceStatus;
    ~VellDeviceStatusHX5R() override;

    std::uint16_t GetHWStatus() override;
};
} // namespace VellExtension
