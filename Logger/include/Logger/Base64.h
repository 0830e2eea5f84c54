#pragma once

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the binary
// blobs carried inside project packages and device data.

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace Serialization
{
class Base64Exception : public std::exception
{
public:
    int code = 0;
};

std::string Base64Encode(std::vector<unsigned char> const& data);

// The same text appended to `out`, with no string of its own on the way: a
// project package carries blobs of many MiB, written straight into it (the
// caller reserves the room, Base64EncodedSize).
void Base64EncodeAppend(std::vector<unsigned char> const& data, std::vector<unsigned char>& out);

// The length of the text of `size` bytes.
std::size_t Base64EncodedSize(std::size_t size);

// Throws Base64Exception when the text is not a multiple of 4 characters,
// holds a character outside the alphabet, or has more "=" than decoded bytes.
// An "=" anywhere counts as zero bits and shortens the result by one byte.
std::vector<unsigned char> Base64Decode(std::string const& text);
} // namespace Serialization
