#pragma once

// The failure of one property wrapper: the JSON key it serves and what went
// wrong ("This property does not exist.", or the read or write text of its
// row). It does not override what(); frames and channels turn it into their
// own exceptions and event texts through Describe.

#include <exception>
#include <string>
#include <utility>

namespace NTAL
{
class NeskOcaPropertyException : public std::exception
{
public:
    NeskOcaPropertyException(std::string key, std::string message)
        : key_(std::move(key)), message_(std::move(message))
    {
    }

    std::string const& GetKey() const noexcept { return key_; }
    std::string const& GetMessage() const noexcept { return message_; }

    // The message followed by "(", the key and ")", with no blank between:
    // "This property does not exist.(mute)".
    std::string Describe() const;

private:
    std::string key_;
    std::string message_;
};
} // namespace NTAL
