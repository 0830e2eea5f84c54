#pragma once

// Splitting of an HTTP request target into its path segments and query
// parameters; every route decision of both REST faces is made on the result.
// Nothing is decoded: segments, keys and values are the raw text of the
// target (percent escapes and "+" stay as they are).

#include <string>
#include <unordered_map>
#include <vector>

namespace Common
{
struct SplitTarget
{
    // The non-empty path segments, in order.
    std::vector<std::string> path;
    // Query key to value; a later key replaces an earlier one.
    std::unordered_map<std::string, std::string> query;
};

// The path is the text before the last "?", split at "/" with empty pieces
// dropped. The query is the text after it, split at "&" with empty pieces
// dropped; each piece is split at its last "=" into key and value (no "="
// gives the whole piece as key and an empty value).
SplitTarget SplitRequestTarget(std::string const& target);
} // namespace Common
