/*
 * Holds MakeDownloadHeaders to a fixed pair of headers and checks how the file name is placed in
 * the quoted filename parameter. CR, LF and other control bytes are dropped, while quotes and
 * backslashes are escaped with a backslash.
 */
#include <Common/DownloadHeaders.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Headers = std::vector<std::pair<std::string, std::string>>;

// Builds the exact header list for a name already in its quoted form, so each case only states
// that form.
Headers Expected(std::string const& quotedName)
{
    return {{"ContentType", "application/octet-stream"},
            {"Content-Disposition", "attachment; filename = \"" + quotedName + "\""}};
}

TEST(MakeDownloadHeaders, KeepsTheNameInsideItsQuotedString)
{
    struct Case
    {
        std::string fileName;
        std::string quoted;
    };
    // The explicit length of 15 keeps the embedded NULs in the name; the tab, NUL, ESC and DEL
    // bytes must all be removed, leaving tabnul.bin.
    Case const cases[] = {
        {"Project.nesk", "Project.nesk"},
        {"", ""},
        {"My Project (2).zip", "My Project (2).zip"},
        {"Läs mig.xml", "Läs mig.xml"},
        // A name that tries to end the header and start another.
        {"a.zip\r\nSet-Cookie: x=1", "a.zipSet-Cookie: x=1"},
        {"a\"; filename=evil.exe", "a\\\"; filename=evil.exe"},
        {"dir\\file\\", "dir\\\\file\\\\"},
        {std::string("t\tab\0nul\x1b\x7f.bin", 15), "tabnul.bin"},
        {"\"\r\n\"", "\\\"\\\""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.quoted);
        auto const headers = Common::MakeDownloadHeaders(c.fileName);
        EXPECT_EQ(headers, Expected(c.quoted));
        for (auto const& [name, value] : headers)
        {
            // Besides the exact match, no header value may keep a CR or LF, since either would
            // split the response header.
            EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
        }
    }
}
} // namespace
