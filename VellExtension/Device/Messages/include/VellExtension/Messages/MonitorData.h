#pragma once

// The monitor record of a frame: the 60 bytes that follow the header of its
// status broadcast (MSG_BroadcastJorvaStatusData, message bytes 28 to 87),
// kept and passed on as one block and compared as a whole to notice a change.
// Little-endian fields, alignment 1; copied with memcpy, never cast from a
// buffer. The meaning of the flag bits belongs to the status items.

#include <boost/endian/arithmetic.hpp>

#include <cstddef>
#include <cstdint>

namespace VellExtension
{
struct tagMonitorData_t
{
    struct Channel
    {
        boost::endian::little_uint32_t statusFlags; // +0
        std::uint8_t unused4[4];                    // +4
    };

    boost::endian::little_uint16_t deviceStatus;  //  0; bit 0 set: the device is powered
    std::uint8_t unused2[2];                      //  2
    Channel channels[4];                          //  4 + 8 x channel
    std::uint8_t unused36[12];                    // 36
    boost::endian::little_uint16_t deviceStatus2; // 48
    std::uint8_t unused50[10];                    // 50
};

static_assert(sizeof(tagMonitorData_t) == 60);
static_assert(alignof(tagMonitorData_t) == 1);
static_assert(offsetof(tagMonitorData_t, channels) == 4);
static_assert(offsetof(tagMonitorData_t, deviceStatus2) == 48);
} // namespace VellExtension
