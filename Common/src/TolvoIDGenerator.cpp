#include <Common/TolvoIDGenerator.h>

#include <Logger/SeverityLogger.h>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>

namespace Common
{
namespace
{
UUIDBytes ToBytes(boost::uuids::uuid const& uuid)
{
    UUIDBytes bytes{};
    std::copy(uuid.begin(), uuid.end(), bytes.begin());
    return bytes;
}
} // namespace

DeviceID TolvoIDGenerator::GenerateDeviceID(std::string const& name)
{
    boost::uuids::uuid space{};
    std::copy(DeviceIDNamespace.begin(), DeviceIDNamespace.end(), space.begin());
    // The name's bytes go into SHA-1 as they are: no terminator, no
    // character conversion.
    DeviceID const id(ToBytes(boost::uuids::name_generator_sha1(space)(name.data(), name.size())));
    TOLVO_LOG(Common::Trace) << "Generated Device ID [" << id << "] from '" << name << "'";
    return id;
}

DeviceInstanceID TolvoIDGenerator::GenerateDeviceInstanceID()
{
    // The generator reads the system's entropy source and sets the version-4
    // and RFC 4122 variant bits.
    boost::uuids::random_generator generate;
    return DeviceInstanceID(ToBytes(generate()));
}
} // namespace Common
