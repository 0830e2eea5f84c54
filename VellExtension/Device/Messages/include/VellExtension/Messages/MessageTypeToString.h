#pragma once

// Names of device message types for log lines and error texts. The table is
// fixed when the library loads and only read afterwards, so Map needs no lock
// and may be called from any thread.

#include <cstdint>
#include <string>

namespace VellExtension
{
class MessageTypeToString
{
public:
    // The message's name, or "Type <code>" for a code without a name.
    static std::string Map(std::uint16_t type);
};
} // namespace VellExtension
