/*
 * Builds the two response headers for sending a file as a download: one carrying
 * application/octet-stream, and a Content-Disposition attachment whose filename is a quoted string
 * with control characters removed and quotes and backslashes escaped.
 */
#include <Common/DownloadHeaders.h>

namespace Common
{
namespace
{
bool IsControl(unsigned char c)
{
    // Bytes 0x00 to 0x1F and DEL count as control; bytes from 0x80 up pass through, so UTF-8 names
    // keep their characters.
    return c < 0x20 || c == 0x7F;
}

// The file name as the content of a quoted string.
std::string QuotedStringContent(std::string const& name)
{
    std::string quoted;
    quoted.reserve(name.size());
    for (char const c : name)
    {
        if (IsControl(static_cast<unsigned char>(c)))
        {
            continue;
        }
        if (c == '"' || c == '\\')
        {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    return quoted;
}
} // namespace

std::vector<std::pair<std::string, std::string>> MakeDownloadHeaders(std::string const& fileName)
{
    return {
        {"ContentType", "application/octet-stream"},
        {"Content-Disposition", "attachment; filename = \"" + QuotedStringContent(fileName) + "\""},
    };
}
} // namespace Common
