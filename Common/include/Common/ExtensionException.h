#pragma once

// The extension's failure of its device data blob reader and writer and of a
// missing host. The message is a field of its own, which the project manager
// copies into the ProjectStoreRecallException it raises; what() gives it too,
// so that whoever catches a std::exception reports what failed.

#include <exception>
#include <string>
#include <utility>

namespace Common
{
class ExtensionException : public std::exception
{
public:
    explicit ExtensionException(std::string message) : message(std::move(message)) {}

    char const* what() const noexcept override { return message.c_str(); }

    std::string message;
};
} // namespace Common
