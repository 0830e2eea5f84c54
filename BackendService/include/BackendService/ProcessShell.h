#pragma once

#include <string>

namespace Common
{
// Raises the soft and hard core-file size limits to unlimited; the result is
// not checked.
void EnableCoreDumps();

// A free TCP port on the given IPv4 address (the wildcard address when the
// text is not a dotted address) as decimal text; empty on failure. The port
// is not reserved.
std::string FindDynamicPort(std::string const& address);
} // namespace Common
