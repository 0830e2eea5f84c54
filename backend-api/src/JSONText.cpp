/*
 * Builds json type_errors for numbers that cannot be read, and dumps JSON on one line with invalid
 * UTF-8 replaced rather than throwing.
 */
#include <Serialization/JSONText.h>

namespace Serialization
{
namespace Detail
{
void ThrowNumberOutOfRange(nlohmann::json const& value)
{
    // Thrown as nlohmann's own type_error, so ResultFromCurrentException's catch of
    // json::exception answers it with BadRequest.
    throw nlohmann::json::type_error::create(
        302, "number " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                 " is out of the range of the target type",
        &value);
}

void ThrowNotANumber(nlohmann::json const& value)
{
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
}
} // namespace Detail

std::string DumpJSON(nlohmann::json const& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace Serialization
