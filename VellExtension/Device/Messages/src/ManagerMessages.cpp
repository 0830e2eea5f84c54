/*
 * Converts the fixed-size text fields of the device configuration and download name records to and
 * from std::string, each within its declared size.
 */
#include <VellExtension/Messages/ManagerMessages.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace VellExtension
{
namespace
{
std::string TextOfField(char const* field, std::size_t size)
{
    std::string_view const text(field, size);
    // A field without a NUL is read whole; one that starts with NUL gives an empty string.
    return std::string(text.substr(0, text.find('\0')));
}
} // namespace

std::string ReadArmVersionText(MSG_DeviceConfig const& config)
{
    return TextOfField(config.armVersion, sizeof config.armVersion);
}

std::string ReadDeviceConfigName(MSG_DeviceConfig const& config)
{
    return TextOfField(config.deviceName, sizeof config.deviceName);
}

void WriteDownloadName(MSG_DownloadName& record, std::string const& name)
{
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name));
    // The last byte is always NUL, so a name as long as the field loses its final character.
    record.name[sizeof record.name - 1] = '\0';
}
} // namespace VellExtension
