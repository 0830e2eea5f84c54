#pragma once

// Property tables of OCA classes the program has no interface for. Their
// entries are exported like the Attributes tables of the interfaces, for
// items that take property IDs from them.

#include <OCAModel/OcaIdentifiers.h>

#include <array>

namespace OCAModel
{
namespace IOcaUint32Actuator
{
extern std::array<OcaPropertyID, 1> const Attributes;
}

namespace IOcaSecurityManager
{
extern std::array<OcaPropertyID, 1> const Attributes;
}

namespace IOcaNetworkManager
{
extern std::array<OcaPropertyID, 2> const Attributes;
}
} // namespace OCAModel
