#pragma once

// Parsing JSON that comes from outside the program: request bodies and the
// settings a client hands to a component.
//
// The parse is strict (no comments, exceptions on error). Arrays and objects
// may nest at most maxDepth levels; a deeper document is refused while it is
// read, before its deeper levels cost any memory, with the JSON library's
// parse_error, so callers answer it like any other text that is not JSON.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace Serialization
{
// Far beyond any document of the program's own (a few levels); a bound that
// keeps a body of nothing but "[" from costing tens of bytes per byte.
constexpr std::size_t kMaxJSONDepth = 100;

nlohmann::json ParseJSON(std::string_view text, std::size_t maxDepth = kMaxJSONDepth);
} // namespace Serialization
