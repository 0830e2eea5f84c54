#include "LegacyNumbers.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace VellExtension::NeskImport
{
namespace
{
// A parse of the C library: the value, or none when nothing was read or the
// value was out of range.
template <typename T, typename Parse>
std::optional<T> ParseLeading(nlohmann::json const& value, Parse parse)
{
    std::string const& text = value.get_ref<std::string const&>();
    char const* const begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    T const parsed = parse(begin, &end);
    if (end == begin || errno == ERANGE)
    {
        return std::nullopt;
    }
    return parsed;
}
} // namespace

std::optional<float> ReadFloat(nlohmann::json const& value)
{
    return ParseLeading<float>(value, [](char const* begin, char** end) { return std::strtof(begin, end); });
}

std::optional<std::int64_t> ReadInteger(nlohmann::json const& value)
{
    static_assert(sizeof(long long) == sizeof(std::int64_t));
    return ParseLeading<std::int64_t>(value,
                                      [](char const* begin, char** end) { return std::strtoll(begin, end, 10); });
}

bool FitsInt32(double wholeNumber)
{
    using Limits = std::numeric_limits<std::int32_t>;
    // Written so that a NaN fails too.
    return wholeNumber >= static_cast<double>(Limits::min()) && wholeNumber <= static_cast<double>(Limits::max());
}
} // namespace VellExtension::NeskImport
