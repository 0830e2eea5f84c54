/*
 * Reads an amp channel text field up to its first NUL, or whole when it has none, and copies a
 * string in, cut to the field's size.
 */
#include <VellExtension/Messages/AmpChannelMessages.h>

#include <algorithm>
#include <cstring>

namespace VellExtension
{
std::string ReadAmpChannelText(AmpChannelTextRecord const& record)
{
    std::string_view const field(record.text, AmpChannelTextSize);
    return std::string(field.substr(0, field.find('\0')));
}

void WriteAmpChannelText(AmpChannelTextRecord& record, std::string const& text)
{
    std::memcpy(record.text, text.data(), std::min(text.size(), AmpChannelTextSize));
}
} // namespace VellExtension
