#pragma once

// The short decimal identifiers ("1", "2", ...) by which the front end
// addresses frames and channels instead of device UUIDs. A frame is known by
// its device, a channel by its device and its position (from 0) among the
// frame's channel blocks. The same key always gets the same text while the
// generator lives; frames and channels draw from one sequence, so a frame's
// identifier never equals a channel's.

#include <Common/DeviceID.h>

#include <cstddef>
#include <string>

namespace NTAL
{
class INTALIDGenerator
{
public:
    virtual ~INTALIDGenerator() = default;

    virtual std::string GetFrameID(Common::DeviceID const& deviceID) = 0;
    virtual std::string GetChannelID(Common::DeviceID const& deviceID, std::size_t index) = 0;
};
} // namespace NTAL
