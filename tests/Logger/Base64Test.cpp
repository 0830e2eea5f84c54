#include <Logger/Base64.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<unsigned char> Bytes(std::string const& text)
{
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesRfc4648Vectors)
{
    struct Case
    {
        std::string plain;
        std::string encoded;
    };
    Case const cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                          {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(Serialization::Base64Encode(Bytes(c.plain)), c.encoded);
        EXPECT_EQ(Serialization::Base64Decode(c.encoded), Bytes(c.plain));
    }
}
} // namespace
