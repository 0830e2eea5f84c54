#include "ComponentBlob.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace NTAL
{
namespace
{
using nlohmann::json;

// The JSON library's writer writes through an output adapter; this one
// appends to the byte vector that is returned, so the text is not copied
// out of a string of its own.
class BlobOutput final : public nlohmann::detail::output_adapter_protocol<char>
{
public:
    explicit BlobOutput(std::vector<std::uint8_t>& out) : out_(out) {}

    void write_character(char c) override { out_.push_back(static_cast<std::uint8_t>(c)); }
    void write_characters(char const* s, std::size_t length) override { out_.insert(out_.end(), s, s + length); }

private:
    std::vector<std::uint8_t>& out_;
};

// A string member moved in, with no copy left behind.
std::string Released(std::vector<std::uint8_t>& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::uint8_t>().swap(bytes);
    return text;
}
} // namespace

std::vector<std::uint8_t> WriteComponentBlob(std::vector<std::uint8_t> configuration,
                                             std::vector<std::uint8_t> adapter)
{
    // Escapes take at most twice a text's bytes where it holds quotes (the
    // adapter's JSON does, the XML hardly ever): one growth at worst.
    std::size_t const room = configuration.size() + 2 * adapter.size() + 64;
    json blob = json::object();
    blob["configuration"] = Released(configuration);
    blob["ntal"] = Released(adapter);
    blob["version"] = kComponentBlobVersion;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(room);
    // As Serialization::DumpJSON: compact, UTF-8 kept, invalid UTF-8 replaced.
    nlohmann::detail::serializer<json> writer(std::make_shared<BlobOutput>(bytes), ' ',
                                              json::error_handler_t::replace);
    writer.dump(blob, false, false, 0);
    return bytes;
}
} // namespace NTAL
