#pragma once

// The answer of every operation of a REST face: a result code (0 is success;
// the HTTP layer maps the others to statuses), a body and extra headers in
// the order they are sent.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Common
{
struct RequestResult
{
    std::int32_t code = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
} // namespace Common
