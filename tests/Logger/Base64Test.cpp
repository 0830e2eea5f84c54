/*
 * Checks Serialization's Base64 functions against the standard alphabet with "=" padding. Encoding
 * and decoding are each checked against known vectors and a table that yields every alphabet
 * character in order. The tests also cover how "=" shortens decoded output wherever it stands,
 * which malformed text must throw Base64Exception, and random round trips of every length up to
 * 200 bytes. Those round trips also check the size formula and the appending encoder.
 */
#include <Logger/Base64.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Copies each char as an unsigned char, so a text can be compared with decoded output.
Bytes BytesOf(std::string const& text)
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
    // The vectors cover each length remainder modulo 3: one byte left over gives two "=", two
    // bytes give one, and a multiple of three gives none.
    Case const cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                          {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(Serialization::Base64Encode(BytesOf(c.plain)), c.encoded);
        EXPECT_EQ(Serialization::Base64Decode(c.encoded), BytesOf(c.plain));
    }
}

TEST(Base64, UsesTheWholeStandardAlphabet)
{
    std::string const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The 48 bytes encode to exactly 64 characters, so every alphabet character appears once, in
    // order.
    Bytes const bytes = {0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f,
                         0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f,
                         0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf,
                         0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf};
    EXPECT_EQ(Serialization::Base64Encode(bytes), alphabet);
    EXPECT_EQ(Serialization::Base64Decode(alphabet), bytes);
}

TEST(Base64, EqualsSignsShortenTheResultWhereverTheyStand)
{
    struct Case
    {
        std::string encoded;
        Bytes decoded;
    };
    // The decoder treats the text as if each "=" were a zero-valued character and then drops one
    // trailing byte per "=". For example, "=AAA" decodes like "AAAA" to three zero bytes, and one
    // "=" leaves two.
    Case const cases[] = {
        {"QQ==", {0x41}},
        {"QUI=", {0x41, 0x42}},
        // Works on "YAQA" (0x60 0x04 0x00); two "=" drop the last two bytes.
        {"Y=Q=", {0x60}},
        // As many "=" as decoded bytes leaves nothing.
        {"A===", {}},
        {"=AAA", {0x00, 0x00}},
        {"AAAA====", {0x00, 0x00}},
        {"/w==", {0xff}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(Serialization::Base64Decode(c.encoded), c.decoded);
    }
}

TEST(Base64, RejectsMalformedText)
{
    std::string const cases[] = {
        // Length not a multiple of 4.
        "YQ=", "A", "Zm9vY", "Zm9vYmFy\n",
        // Characters outside the alphabet.
        "Zm 9", "Zm9\n", "Zm-v", "Zm_v", "Zm9v\r\nYmFy", std::string("Zm\0v", 4), "Zm9\xC3", "Zm9*",
        // More "=" than decoded bytes.
        "====", "A=======", "========",
    };
    for (auto const& text : cases)
    {
        SCOPED_TRACE(text);
        // Each malformed text must throw rather than return partial bytes.
        EXPECT_THROW(Serialization::Base64Decode(text), Serialization::Base64Exception);
    }
}

TEST(Base64, RoundTripsEveryLength)
{
    // A fixed seed makes the random data, and any failure, repeatable.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length <= 200; ++length)
    {
        SCOPED_TRACE(length);
        Bytes data(length);
        std::generate(data.begin(), data.end(), [&] { return static_cast<unsigned char>(byte(random)); });
        auto const text = Serialization::Base64Encode(data);
        // The encoded size rounds the length up to whole 3-byte groups: length 4 gives 4 * (6 / 3)
        // = 8 characters.
        EXPECT_EQ(text.size(), 4 * ((length + 2) / 3));
        EXPECT_EQ(Serialization::Base64EncodedSize(length), text.size());
        // Appended behind what the buffer holds, the same text.
        Bytes appended = BytesOf("<S>");
        // The appending variant must keep what the buffer already holds and add the same text
        // behind it.
        Serialization::Base64EncodeAppend(data, appended);
        EXPECT_EQ(appended, BytesOf("<S>" + text));
        auto const padding = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
        // Padding fills the last group up to three bytes: length 4 gives (3 - 1) % 3 = 2, and
        // length 3 gives 0.
        EXPECT_EQ(padding, (3 - length % 3) % 3);
        // All "=" must sit at the end: the first one is at size minus padding, and there is none
        // when padding is zero.
        EXPECT_EQ(text.find('='), padding ? text.size() - padding : std::string::npos);
        EXPECT_EQ(Serialization::Base64Decode(text), data);
    }
}
} // namespace
