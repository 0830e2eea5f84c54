#pragma once

// Parsing JSON that comes from outside the program: request bodies and the
// settings a client hands to a component.
//
// The parse is strict (no comments, exceptions on error). Arrays and objects
// may nest at most maxDepth levels and a document may hold at most maxValues
// values (every array, object, string, number, boolean and null counts, keys
// do not). A document past either bound is refused while it is read, before
// the values past the bound cost any memory, with the JSON library's
// parse_error, so callers answer it like any other text that is not JSON. So
// is a number past the range of a double, which the library itself refuses
// with another exception.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace Serialization
{
// Far beyond any document of the program's own, which are a few levels deep
// and hold a few dozen values. Without them a body of nothing but "[" costs
// tens of bytes per byte, and one of many small objects more than 32.
struct JSONLimits
{
    std::size_t maxDepth = 100;
    std::size_t maxValues = 100000;
};

nlohmann::json ParseJSON(std::string_view text, JSONLimits limits = {});
} // namespace Serialization
