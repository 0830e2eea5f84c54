#pragma once

// The device data blob: how one device instance is kept in a project.
//
//   offset  size    content
//   0       4       H, u32 little-endian: 4 + the header's length (where the
//                   data begins)
//   4       H - 4   header: compact JSON object, UTF-8, no terminator, keys
//                   "data_size" (decimal text), "format" ("DEFAULT_JSON" or
//                   "NESK_LEGACY_JSON"), "frame_id" (unsigned number),
//                   "type_id", "unique_id", "version" ("0")
//   H       rest    the device data
//
// Reading checks the blob before it reads a field and never reads past its
// end. Its failures are Common::ExtensionException with the reason in its
// message, std::length_error for a header that ends before it starts, and the
// JSON library's parse and type errors for a header that is not JSON or holds
// a wrongly typed identification. Pure functions: any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace VellExtension
{
struct VellStoreRecallData
{
    enum Format : std::int32_t
    {
        DefaultJSON = 0,
        NeskLegacyJSON = 1, // the older front-end product's device record
    };

    std::int32_t format = DefaultJSON;
    std::uint64_t frameID = 0;
    std::string uniqueID;
    std::string typeID;
    std::vector<std::uint8_t> data;

    friend bool operator==(VellStoreRecallData const&, VellStoreRecallData const&) = default;
};

class VellStoreRecallUtil
{
public:
    static std::vector<std::uint8_t> DataToBlob(VellStoreRecallData const& data);
    static VellStoreRecallData BlobToData(std::vector<std::uint8_t> const& blob);
};
} // namespace VellExtension
