#pragma once

// The host and frames the frame table's tests speak with.

#include <cstdint>

namespace FrameTableIds
{
inline constexpr std::uint64_t HostId = 0x0000AAAA0000BBBBull;
inline constexpr std::uint64_t FrameA = 0x0000000100000002ull;
inline constexpr std::uint64_t FrameB = 0x0000000300000004ull;
inline constexpr std::uint32_t AddressA = 0x7F000002;
}
