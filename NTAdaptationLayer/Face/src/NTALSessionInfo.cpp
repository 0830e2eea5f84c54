/*
 * Gives each session a user ID taken from the USER environment variable, read once when the
 * session is built. A set name becomes a name-based SHA-1 UUID in a fixed namespace, and an unset
 * one becomes kUnknownUser. The ID is held as shared, immutable text.
 */
#include <NTAL/Face/NTALSessionInfo.h>

#include <Logger/SeverityLogger.h>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstdlib>

namespace NTAL
{
namespace
{
std::optional<std::string_view> ReadUser()
{
    char const* const user = std::getenv("USER");
    return user != nullptr ? std::optional<std::string_view>(user) : std::nullopt;
}
} // namespace

NTALSessionInfo::NTALSessionInfo() : NTALSessionInfo(ReadUser()) {}

// The ID is logged here at Info.
NTALSessionInfo::NTALSessionInfo(std::optional<std::string_view> user)
    : userID_(std::make_shared<std::string const>(MakeUserID(user)))
{
    TOLVO_LOG(Common::Info) << "NTAL Session created, Session User ID: '" << *userID_ << "'";
}

std::string NTALSessionInfo::MakeUserID(std::optional<std::string_view> user)
{
    // Only an absent variable takes this path. A set but empty name is still hashed.
    if (!user)
    {
        return kUnknownUser;
    }
    // 02010101-0101-0101-0100-010203040506
    boost::uuids::uuid const space{
        {0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    // The name's bytes as they are: no terminator, no character conversion.
    return boost::uuids::to_string(boost::uuids::name_generator_sha1(space)(user->data(), user->size()));
}
} // namespace NTAL
