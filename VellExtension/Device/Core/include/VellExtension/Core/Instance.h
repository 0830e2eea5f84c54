#pragma once

// The entry point of libVellExtension, which the server's extension loader
// calls for component "vell": every call makes a new, independent extension
// root and sets the process-wide log filter to Debug.

#include <memory>

namespace Common
{
class IExtension;
}

namespace VellExtension
{
std::shared_ptr<Common::IExtension> Instance();
} // namespace VellExtension
