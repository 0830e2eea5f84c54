#pragma once

// The answer of every operation of a REST face: a result code (by name in
// ResultCodes.h; the HTTP layer maps them to statuses), a body and extra
// headers in the order they are sent.

#include <Common/ResultCodes.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Common
{
struct RequestResult
{
    std::int32_t code = ResultCode::Done;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

namespace ResultCode
{
// A fresh record with the code, an empty body and no headers.
inline RequestResult Only(std::int32_t code)
{
    return RequestResult{code, {}, {}};
}
} // namespace ResultCode
} // namespace Common
