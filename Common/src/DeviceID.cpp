/*
 * Converts the byte form shared by DeviceID and DeviceInstanceID to and from text through
 * Boost.Uuid, and supplies the stream-output and hash helpers in Detail. Every parse failure
 * surfaces as std::invalid_argument, so callers catch one type.
 */
#include <Common/DeviceID.h>

#include <boost/container_hash/hash.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace Common
{
namespace
{
boost::uuids::uuid ToBoost(UUIDBytes const& bytes)
{
    boost::uuids::uuid uuid{};
    std::copy(bytes.begin(), bytes.end(), uuid.begin());
    return uuid;
}
} // namespace

std::string UUIDBytesToString(UUIDBytes const& bytes)
{
    // Boost writes the lowercase form with four dashes, so text read in braces or without dashes
    // comes back in that one form.
    return boost::uuids::to_string(ToBoost(bytes));
}

UUIDBytes UUIDBytesFromString(std::string const& text)
{
    boost::uuids::uuid uuid{};
    try
    {
        // Boost's reader accepts exactly the forms we document: optional
        // braces, and the four dashes all present or all absent.
        uuid = boost::uuids::string_generator()(text);
    }
    catch (std::exception const&)
    {
        // Whatever Boost threw, the caller sees only std::invalid_argument, and Boost's own
        // message is dropped.
        throw std::invalid_argument("Invalid UUID");
    }
    UUIDBytes bytes{};
    std::copy(uuid.begin(), uuid.end(), bytes.begin());
    return bytes;
}

DeviceID DeviceIDFromString(std::string const& text)
{
    return DeviceID(UUIDBytesFromString(text));
}

DeviceInstanceID DeviceInstanceIDFromString(std::string const& text)
{
    return DeviceInstanceID(UUIDBytesFromString(text));
}

namespace Detail
{
std::ostream& WriteUUID(std::ostream& stream, UUIDBytes const& bytes)
{
    return stream << UUIDBytesToString(bytes);
}

std::size_t HashUUID(UUIDBytes const& bytes)
{
    // Combines the bytes in order, so equal byte arrays hash equally and the same bytes in another
    // order generally do not.
    return boost::hash_range(bytes.begin(), bytes.end());
}
} // namespace Detail
} // namespace Common
