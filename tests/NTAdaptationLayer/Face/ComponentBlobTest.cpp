/*
 * Checks that NTAL::WriteComponentBlob, given the configuration and adapter texts as bytes,
 * returns exactly the bytes Serialization::DumpJSON produces for an object holding them under
 * "configuration" and "ntal" with "version" 1, for empty, escaped, non-UTF-8 and very large texts.
 */
#include "ComponentBlob.h"

#include <Serialization/JSONText.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Copies each char of the text into the byte vector unchanged, so invalid UTF-8 such as "\xff"
// reaches the writer as is.
std::vector<std::uint8_t> BlobBytes(std::string const& text)
{
    return {text.begin(), text.end()};
}

// The blob is the one the layer always wrote: its JSON object dumped as
// Serialization::DumpJSON dumps, whatever the texts hold.
TEST(ComponentBlob, WritesWhatDumpJSONWrites)
{
    struct Case
    {
        char const* name;
        std::string configuration;
        std::string adapter;
    };
    Case const cases[] = {
        {"empty texts", "", ""},
        {"a fresh layer", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration/>", "null"},
        {"quotes, backslashes and controls", "<a>\"q\" \\ \t\r\n\x01\x1f</a>", R"({"frames":[{"name":"A \"B\""}]})"},
        {"UTF-8 and bytes that are none", "\u00e9t\u00e9 \U0001f3b8", "\xff\xfe ok \xc3"},
        {"a MiB of XML", "<configuration>" + std::string(1024 * 1024, 'x') + "</configuration>",
         std::string(70000, '"')},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        nlohmann::json const expected{{"configuration", c.configuration}, {"ntal", c.adapter}, {"version", 1}};
        EXPECT_EQ(NTAL::WriteComponentBlob(BlobBytes(c.configuration), BlobBytes(c.adapter)),
                  BlobBytes(Serialization::DumpJSON(expected)));
    }
}
} // namespace
