#pragma once

// The extension's failure of its device data blob reader and writer and of a
// missing host. The message is a field of its own (what() is the standard
// exception's default text); the project manager copies it into the
// ProjectStoreRecallException it raises.

#include <exception>
#include <string>
#include <utility>

namespace Common
{
class ExtensionException : public std::exception
{
public:
    explicit ExtensionException(std::string message) : message(std::move(message)) {}

    std::string message;
};
} // namespace Common
