#pragma once

// The one catch boundary of the generic REST face: turns the exception being
// handled into a result code (the table is in BackendAPI/API.h). Call only
// inside a catch block. Code 8 is logged at Error with the method and the
// target.

#include <Common/RequestResult.h>

#include <string>

namespace BackendAPI::Detail
{
Common::RequestResult ResultFromCurrentException(char const* method, std::string const& target) noexcept;
} // namespace BackendAPI::Detail
