/*
 * Converts store and recall data to a blob and back. A blob holds a 4-byte little-endian offset of
 * the header's end, counted from the blob's start and so including those 4 bytes, then compact
 * JSON header text with keys in sorted order, then the raw data bytes. Decoding checks the length,
 * then the format, the version, the data size, the frame ID and the type ID, and reports each
 * fault with its own ExtensionException text. Faults found by the JSON library, and an offset
 * below 4, escape as that library's exceptions or as std::length_error.
 */
#include <VellExtension/Instance/VellStoreRecallUtil.h>

#include <Common/ExtensionException.h>

#include <boost/endian/conversion.hpp>

#include <Testing/Bytes.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Testing::Bytes;
using VellExtension::VellStoreRecallData;
using VellExtension::VellStoreRecallUtil;

// A blob from a header text and data, with the header end given or correct.
std::vector<std::uint8_t> Blob(std::string const& header, std::string const& data,
                               std::optional<std::uint32_t> headerEnd = std::nullopt)
{
    // By default the offset is the header's size plus the 4-byte prefix. Tests pass their own
    // offset to build broken blobs.
    std::vector<std::uint8_t> blob(4);
    boost::endian::store_little_u32(blob.data(), headerEnd.value_or(static_cast<std::uint32_t>(header.size() + 4)));
    blob.insert(blob.end(), header.begin(), header.end());
    blob.insert(blob.end(), data.begin(), data.end());
    return blob;
}

std::string Header(nlohmann::json const& header)
{
    return header.dump();
}

nlohmann::json GoodHeader(std::string const& dataSize = "4")
{
    // The data_size of "4" fits the four bytes of "data" used with this header. The frame_id is a
    // number, and every other field is text.
    return {{"format", "DEFAULT_JSON"}, {"version", "0"},     {"data_size", dataSize},
            {"unique_id", "42"},        {"frame_id", 42},     {"type_id", "JORVA 9N22"}};
}

nlohmann::json Without(nlohmann::json header, char const* key)
{
    header.erase(key);
    return header;
}

nlohmann::json With(nlohmann::json header, char const* key, nlohmann::json value)
{
    header[key] = std::move(value);
    return header;
}

// Returns the ExtensionException text, or "(decoded)" when no throw happens, so a wrong outcome
// shows in the failure output. Other exception types pass through.
std::string ExtensionMessage(std::vector<std::uint8_t> const& blob)
{
    try
    {
        VellStoreRecallUtil::BlobToData(blob);
    }
    catch (Common::ExtensionException const& error)
    {
        return error.message;
    }
    return "(decoded)";
}

TEST(VellStoreRecallUtil, WritesTheHeaderCompactlyInKeyOrder)
{
    // The frame ID 0x0000000A0000000B is 10 × 2^32 + 11, that is 42949672971. The data_size "2" is
    // the length of "[]".
    VellStoreRecallData const data{VellStoreRecallData::NeskLegacyJSON, 0x0000000A0000000B, "VIRTUAL_1_5", "IVRA 31",
                                   Bytes("[]")};
    std::string const header = R"({"data_size":"2","format":"NESK_LEGACY_JSON","frame_id":42949672971,)"
                               R"("type_id":"IVRA 31","unique_id":"VIRTUAL_1_5","version":"0"})";
    EXPECT_EQ(VellStoreRecallUtil::DataToBlob(data), Blob(header, "[]"));
}

TEST(VellStoreRecallUtil, RoundTripsEveryField)
{
    for (auto const& data : {
             // These cover the extremes: all fields empty or zero, the largest 64-bit frame ID,
             // text with non-ASCII, quote and backslash characters, and binary data bytes 0, 255
             // and 10.
             VellStoreRecallData{VellStoreRecallData::DefaultJSON, 0, "", "", {}},
             VellStoreRecallData{VellStoreRecallData::DefaultJSON, 0xFFFFFFFFFFFFFFFF, "18446744073709551615",
                                 "7400 SX", Bytes("[{\"ClassID\":\"Dev.Root\"}]")},
             VellStoreRecallData{VellStoreRecallData::NeskLegacyJSON, 7, "Ä\"\\", "RUNA 7:2V", {0, 255, 10}},
         })
    {
        SCOPED_TRACE(data.uniqueID);
        EXPECT_EQ(VellStoreRecallUtil::BlobToData(VellStoreRecallUtil::DataToBlob(data)), data);
    }
}

TEST(VellStoreRecallUtil, ReadsKeysInAnyOrder)
{
    std::string const header = R"({"version":"0","type_id":"T","unique_id":"U","frame_id":9,)"
                               R"("format":"DEFAULT_JSON","data_size":"0"})";
    auto const data = VellStoreRecallUtil::BlobToData(Blob(header, ""));
    EXPECT_EQ(data, (VellStoreRecallData{VellStoreRecallData::DefaultJSON, 9, "U", "T", {}}));
}

TEST(VellStoreRecallUtil, RejectsEachBadBlobWithItsText)
{
    struct Case
    {
        char const* name;
        std::vector<std::uint8_t> blob;
        char const* message;
    };
    // Each case names a fault and the text expected for it. In "header one byte beyond the blob",
    // the blob is 4 + 2 = 6 bytes long but claims to end at 7. An array header counts as having no
    // format. A numeric format or version is reported as unsupported, not as missing. The data
    // size must be a decimal string exactly equal to the data length, so "3", "+4" and the number
    // 4 all fail.
    Case const cases[] = {
        {"empty", {}, "Corrupt recall blob"},
        {"three bytes", {8, 0, 0}, "Corrupt recall blob"},
        {"header beyond the blob", Blob(Header(GoodHeader()), "data", 1000), "Corrupt recall blob"},
        {"header one byte beyond the blob", Blob("{}", "", 7), "Corrupt recall blob"},
        {"header an array", Blob("[1]", ""), "Missing format specifier in device data blob"},
        {"no format", Blob(Header(Without(GoodHeader(), "format")), "data"),
         "Missing format specifier in device data blob"},
        {"no version", Blob(Header(Without(GoodHeader(), "version")), "data"), "Missing version in device data blob"},
        {"no data size", Blob(Header(Without(GoodHeader(), "data_size")), "data"),
         "Missing data size in device data blob"},
        {"no frame id", Blob(Header(Without(GoodHeader(), "frame_id")), "data"),
         "Missing Vell frame id in device data blob"},
        {"no type id", Blob(Header(Without(GoodHeader(), "type_id")), "data"),
         "Missing Vell device type id in device data blob"},
        {"other format", Blob(Header(With(GoodHeader(), "format", "XML")), "data"),
         "Unsupported format in device data blob"},
        {"format as a number", Blob(Header(With(GoodHeader(), "format", 0)), "data"),
         "Unsupported format in device data blob"},
        {"version as a number", Blob(Header(With(GoodHeader(), "version", 0)), "data"),
         "Unsupported version in device data blob"},
        {"version 1", Blob(Header(With(GoodHeader(), "version", "1")), "data"),
         "Unsupported version in device data blob"},
        {"data size as a number", Blob(Header(With(GoodHeader(), "data_size", 4)), "data"),
         "Config data size mismatch in recall blob"},
        {"data size too small", Blob(Header(GoodHeader("3")), "data"), "Config data size mismatch in recall blob"},
        {"data size with a sign", Blob(Header(GoodHeader("+4")), "data"),
         "Config data size mismatch in recall blob"},
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ExtensionMessage(test.blob), test.message);
    }
}

TEST(VellStoreRecallUtil, AHeaderEndBelowFourIsALengthError)
{
    // An offset of 0 or 3 points inside the 4-byte prefix. It throws std::length_error rather than
    // the blob-corrupt text.
    for (std::uint32_t headerEnd : {0u, 3u})
    {
        SCOPED_TRACE(headerEnd);
        EXPECT_THROW(VellStoreRecallUtil::BlobToData(Blob("{}", "", headerEnd)), std::length_error);
    }
}

TEST(VellStoreRecallUtil, HeadersThatAreNoJSONOrHoldWrongTypesFailAsTheJSONLibrary)
{
    // A header of exactly four bytes has an empty header text.
    EXPECT_THROW(VellStoreRecallUtil::BlobToData(Blob("", "")), nlohmann::json::parse_error);
    EXPECT_THROW(VellStoreRecallUtil::BlobToData(Blob("{\"format\"", "")), nlohmann::json::parse_error);
    // Nesting is bounded before it costs anything.
    EXPECT_THROW(VellStoreRecallUtil::BlobToData(Blob(std::string(100000, '['), "")), nlohmann::json::parse_error);
    // A missing or non-text unique_id is not reported by its own text but fails as a JSON type
    // error, as does a frame_id given as text or a null type_id.
    for (auto const& header : {Without(GoodHeader(), "unique_id"), With(GoodHeader(), "unique_id", 5),
                               With(GoodHeader(), "frame_id", "42"), With(GoodHeader(), "type_id", nullptr)})
    {
        SCOPED_TRACE(header.dump());
        EXPECT_THROW(VellStoreRecallUtil::BlobToData(Blob(Header(header), "data")), nlohmann::json::type_error);
    }
}

TEST(VellStoreRecallUtil, AnEmptyDataPartDecodesToEmptyData)
{
    // A data_size of "0" with no data bytes decodes, and the header fields are still read.
    auto const data = VellStoreRecallUtil::BlobToData(Blob(Header(GoodHeader("0")), ""));
    EXPECT_TRUE(data.data.empty());
    EXPECT_EQ(data.frameID, 42u);
    EXPECT_EQ(data.typeID, "JORVA 9N22");
}
} // namespace
