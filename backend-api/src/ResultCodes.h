#pragma once

// The result codes of the generic REST face (the HTTP layer maps them to
// statuses: 0 200, 2 405, 4 404, 6 404, 7 400, 8 500).

#include <Common/RequestResult.h>

#include <cstdint>

namespace BackendAPI::ResultCode
{
inline constexpr std::int32_t Done = 0;
inline constexpr std::int32_t NotAllowed = 2;
inline constexpr std::int32_t NotFound = 4;
inline constexpr std::int32_t UnsupportedVersion = 6;
inline constexpr std::int32_t BadRequest = 7;
inline constexpr std::int32_t InternalFailure = 8;

// A fresh record with the code, an empty body and no headers.
inline Common::RequestResult Only(std::int32_t code)
{
    return Common::RequestResult{code, {}, {}};
}
} // namespace BackendAPI::ResultCode
