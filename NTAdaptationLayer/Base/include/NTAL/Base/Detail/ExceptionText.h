#pragma once

// The text of the exception being handled, for catch-alls that log it: the
// message of the layer's own exceptions and of the device's (which keep
// what() as the standard default), what() of any other standard exception,
// or "unknown exception". Call only inside a catch block.

#include <string>

namespace NTAL::Detail
{
std::string CurrentExceptionText();
} // namespace NTAL::Detail
