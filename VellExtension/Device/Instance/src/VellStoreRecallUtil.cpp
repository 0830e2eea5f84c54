/*
 * Converts store/recall data to and from one byte blob. The blob holds a 4-byte little-endian
 * offset, then a compact JSON header, then the raw data bytes. The offset counts the prefix and
 * the header, so it is the index where the data starts. DataToBlob writes the header and appends
 * the data. BlobToData checks the prefix, parses the header and checks its required keys, format,
 * version and data size before it reads the fields. Most failures throw
 * Common::ExtensionException; a missing or mistyped field throws the JSON library's type error.
 */
#include <VellExtension/Instance/VellStoreRecallUtil.h>

#include <VellExtension/Items/Detail/JSONText.h>

#include <Common/ExtensionException.h>
#include <Logger/ParseJSON.h>

#include <boost/endian/conversion.hpp>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace VellExtension
{
namespace
{
// This is both the size of the length prefix and the offset at which the header text begins.
constexpr std::size_t HeaderOffset = 4;

constexpr char const* DefaultFormat = "DEFAULT_JSON";
constexpr char const* LegacyFormat = "NESK_LEGACY_JSON";
constexpr char const* Version = "0";

// The checks of a decoded header, in the order they are made: a missing key.
struct RequiredKey
{
    char const* key;
    char const* missing;
};
// The keys are checked in array order, so a header missing both format and version reports the
// format message. unique_id is not in this list.
constexpr RequiredKey RequiredKeys[] = {
    {"format", "Missing format specifier in device data blob"},
    {"version", "Missing version in device data blob"},
    {"data_size", "Missing data size in device data blob"},
    {"frame_id", "Missing Vell frame id in device data blob"},
    {"type_id", "Missing Vell device type id in device data blob"},
};

[[noreturn]] void Fail(char const* message)
{
    throw Common::ExtensionException(message);
}

bool IsText(nlohmann::json const& value, std::string_view text)
{
    return value.is_string() && value.get_ref<std::string const&>() == text;
}

// A member, or null when the header lacks it (so a conversion of a missing
// member fails as the JSON library's type error).
nlohmann::json const& Member(nlohmann::json const& header, char const* key)
{
    // The null value is static, so the returned reference stays valid after the call.
    static nlohmann::json const missing;
    auto const found = header.find(key);
    return found == header.end() ? missing : *found;
}
} // namespace

std::vector<std::uint8_t> VellStoreRecallUtil::DataToBlob(VellStoreRecallData const& data)
{
    nlohmann::json header = nlohmann::json::object();
    header["format"] = data.format == VellStoreRecallData::NeskLegacyJSON ? LegacyFormat : DefaultFormat;
    header["version"] = Version;
    // The size is stored as decimal text; for example, 1200 data bytes give "1200". BlobToData
    // compares it as text.
    header["data_size"] = std::to_string(data.data.size());
    header["unique_id"] = data.uniqueID;
    header["frame_id"] = data.frameID;
    header["type_id"] = data.typeID;
    std::string const text = DumpCompact(header);

    std::vector<std::uint8_t> blob(HeaderOffset);
    // For example, a 100-byte header text stores 104, the index of the first data byte.
    boost::endian::store_little_u32(blob.data(), static_cast<std::uint32_t>(HeaderOffset + text.size()));
    blob.insert(blob.end(), text.begin(), text.end());
    blob.insert(blob.end(), data.data.begin(), data.data.end());
    return blob;
}

VellStoreRecallData VellStoreRecallUtil::BlobToData(std::vector<std::uint8_t> const& blob)
{
    if (blob.size() < HeaderOffset)
    {
        Fail("Corrupt recall blob");
    }
    std::uint32_t const headerEnd = boost::endian::load_little_u32(blob.data());
    // Any value from 0 to 3 would make the header length headerEnd minus HeaderOffset wrap around.
    if (headerEnd < HeaderOffset)
    {
        throw std::length_error("Device data blob header ends before it begins");
    }
    if (headerEnd > blob.size())
    {
        Fail("Corrupt recall blob");
    }
    // Blobs come from project packages a client hands in: the header's
    // nesting and size are bounded.
    auto const header = Serialization::ParseJSON(
        std::string_view(reinterpret_cast<char const*>(blob.data()) + HeaderOffset, headerEnd - HeaderOffset));

    for (auto const& required : RequiredKeys)
    {
        // A header that is not an object fails on the first key and reports the format message.
        if (!header.is_object() || !header.contains(required.key))
        {
            Fail(required.missing);
        }
    }
    bool const legacy = IsText(header["format"], LegacyFormat);
    // The format must be a JSON string equal to one of the two names; any other value or type is
    // rejected.
    if (!legacy && !IsText(header["format"], DefaultFormat))
    {
        Fail("Unsupported format in device data blob");
    }
    if (!IsText(header["version"], Version))
    {
        Fail("Unsupported version in device data blob");
    }

    VellStoreRecallData result;
    result.data.assign(blob.begin() + headerEnd, blob.end());
    // The check compares text, so a header value of "012" fails for 12 data bytes.
    if (!IsText(header["data_size"], std::to_string(result.data.size())))
    {
        Fail("Config data size mismatch in recall blob");
    }
    result.uniqueID = Member(header, "unique_id").get<std::string>();
    // frame_id and type_id were checked above, so they are present; frame_id must convert to an
    // unsigned 64-bit number.
    result.frameID = header["frame_id"].get<std::uint64_t>();
    result.typeID = header["type_id"].get<std::string>();
    result.format = legacy ? VellStoreRecallData::NeskLegacyJSON : VellStoreRecallData::DefaultJSON;
    return result;
}
} // namespace VellExtension
