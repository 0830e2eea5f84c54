#pragma once

// Identifiers of devices and device instances: 16 UUID bytes in RFC 4122
// order. DeviceID and DeviceInstanceID are distinct types: neither converts
// into nor compares with the other. Equality compares all bytes; ordering is
// lexicographic over the bytes as unsigned values, so maps keyed by IDs list
// them in byte order. The text form is 36 lower-case characters grouped
// 8-4-4-4-12, for example 01010101-0101-0101-0100-010203040506.
//
// The generators (TolvoIDGenerator.h) never produce the nil ID; the default
// constructed ID is nil.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace Common
{
using UUIDBytes = std::array<std::uint8_t, 16>;

// The text form of 16 UUID bytes.
std::string UUIDBytesToString(UUIDBytes const& bytes);

// Parses a UUID: 32 hexadecimal digits in either case, optionally enclosed in
// "{" and "}", with the four "-" after the 8th, 12th, 16th and 20th digit
// either all present or all absent. Anything else throws
// std::invalid_argument "Invalid UUID".
UUIDBytes UUIDBytesFromString(std::string const& text);

namespace Detail
{
std::ostream& WriteUUID(std::ostream& stream, UUIDBytes const& bytes);
std::size_t HashUUID(UUIDBytes const& bytes);

// The value part shared by both ID types. Derived names the ID type, so the
// comparison operators accept only two IDs of the same type.
template <typename Derived>
class BasicUUID
{
public:
    constexpr BasicUUID() = default;
    constexpr explicit BasicUUID(UUIDBytes const& bytes) : bytes_(bytes) {}

    constexpr UUIDBytes const& GetBytes() const { return bytes_; }
    constexpr bool IsNil() const { return bytes_ == UUIDBytes{}; }
    std::string ToString() const { return UUIDBytesToString(bytes_); }

    friend constexpr bool operator==(Derived const& a, Derived const& b)
    {
        return a.bytes_ == b.bytes_;
    }
    friend constexpr std::strong_ordering operator<=>(Derived const& a, Derived const& b)
    {
        return a.bytes_ <=> b.bytes_;
    }
    friend std::ostream& operator<<(std::ostream& stream, Derived const& id)
    {
        return WriteUUID(stream, id.bytes_);
    }

private:
    UUIDBytes bytes_{};
};

} // namespace Detail

class DeviceID final : public Detail::BasicUUID<DeviceID>
{
public:
    using BasicUUID::BasicUUID;
};

class DeviceInstanceID final : public Detail::BasicUUID<DeviceInstanceID>
{
public:
    using BasicUUID::BasicUUID;
};

// Parse the text form (see UUIDBytesFromString); throw std::invalid_argument
// "Invalid UUID" for anything else.
DeviceID DeviceIDFromString(std::string const& text);
DeviceInstanceID DeviceInstanceIDFromString(std::string const& text);
} // namespace Common

template <>
struct std::hash<Common::DeviceID>
{
    std::size_t operator()(Common::DeviceID const& id) const noexcept
    {
        return Common::Detail::HashUUID(id.GetBytes());
    }
};

template <>
struct std::hash<Common::DeviceInstanceID>
{
    std::size_t operator()(Common::DeviceInstanceID const& id) const noexcept
    {
        return Common::Detail::HashUUID(id.GetBytes());
    }
};
