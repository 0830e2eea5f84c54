/*
 * Encodes bytes as Base64 through Boost's iterator chain, into a new string or appended to a
 * caller's vector, both through one template that adds the "=" padding the iterators leave out.
 * Decoding checks the length and the "=" count, turns each "=" into 'A' so it decodes as zero
 * bits, decodes whole groups of four, then drops one byte per "=".
 */
#include <Logger/Base64.h>

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/dataflow_exception.hpp>
#include <boost/archive/iterators/transform_width.hpp>

#include <algorithm>
#include <iterator>

namespace Serialization
{
namespace iterators = boost::archive::iterators;

namespace
{
// Writes the text of `data` through `out`, padding included.
template <typename Output>
void EncodeBase64Through(std::vector<unsigned char> const& data, Output out)
{
    using Encoder = iterators::base64_from_binary<
        iterators::transform_width<std::vector<unsigned char>::const_iterator, 6, 8>>;
    out = std::copy(Encoder(data.begin()), Encoder(data.end()), out);
    // For 4 bytes, (3 - 1) % 3 = 2 "=" follow; for 3 bytes, none.
    std::fill_n(out, (3 - data.size() % 3) % 3, '=');
}
} // namespace

std::string Base64Encode(std::vector<unsigned char> const& data)
{
    std::string text;
    text.reserve(Base64EncodedSize(data.size()));
    EncodeBase64Through(data, std::back_inserter(text));
    return text;
}

void Base64EncodeAppend(std::vector<unsigned char> const& data, std::vector<unsigned char>& out)
{
    EncodeBase64Through(data, std::back_inserter(out));
}

std::size_t Base64EncodedSize(std::size_t size)
{
    // 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding included.
    return (size + 2) / 3 * 4;
}

std::vector<unsigned char> Base64Decode(std::string const& text)
{
    if (text.size() % 4 != 0)
    {
        throw Base64Exception();
    }
    auto const padding = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    auto const decodedSize = text.size() / 4 * 3;
    if (padding > decodedSize)
    {
        throw Base64Exception();
    }

    std::string copy = text;
    // "AB==" decodes as "ABAA" to 3 bytes, which the later resize cuts to 1.
    std::replace(copy.begin(), copy.end(), '=', 'A');

    using Decoder = iterators::transform_width<
        iterators::binary_from_base64<std::string::const_iterator>, 8, 6>;
    std::vector<unsigned char> bytes;
    bytes.reserve(decodedSize);
    try
    {
        for (Decoder it(copy.cbegin()), end(copy.cend()); it != end; ++it)
        {
            bytes.push_back(static_cast<unsigned char>(*it));
        }
    }
    catch (iterators::dataflow_exception const&)
    {
        // A character outside the alphabet surfaces here.
        throw Base64Exception();
    }
    // The padding check above keeps this subtraction from wrapping.
    bytes.resize(decodedSize - padding);
    return bytes;
}
} // namespace Serialization
