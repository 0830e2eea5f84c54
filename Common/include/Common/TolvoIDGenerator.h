#pragma once

// Makes device and device-instance IDs.
//
// A device ID is derived from a name (the extension's stable unique
// identification of one amplifier): the RFC 4122 version-5 (SHA-1) UUID of the
// name's bytes in the fixed namespace DeviceIDNamespace, so the same amplifier
// has the same ID in every run and every stored project. A device-instance ID
// is a random version-4 UUID from the system's entropy source; a failure to
// read it throws boost::uuids::entropy_error (a std::runtime_error).
//
// Free of shared state apart from the logger; callable from any thread.

#include <Common/DeviceID.h>

#include <string>

namespace Common
{
class TolvoIDGenerator
{
public:
    // 01010101-0101-0101-0100-010203040506
    static constexpr UUIDBytes DeviceIDNamespace{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                                 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

    // Logs "Generated Device ID [<id>] from '<name>'" at Trace.
    static DeviceID GenerateDeviceID(std::string const& name);

    static DeviceInstanceID GenerateDeviceInstanceID();
};
} // namespace Common
