#pragma once

// Base of the managers, which describe and administer a device. Managers have
// fixed object numbers: device manager 1, firmware manager 3, subscription
// manager 4, power manager 5.

#include <OCAModel/IOcaRoot.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaManager : public IOcaRoot
{
public:
    IOcaManager(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaRoot(std::move(classID), classVersion)
    {
    }
};
} // namespace OCAModel
