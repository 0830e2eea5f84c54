#pragma once

// The failures of an "ntal" request that the REST face turns into its result
// codes: a path or identifier that names nothing (URLNotFoundException, code
// 4), an operation the path does not support (UnsupportedOperationException,
// code 2) and an internal failure with its text (InternalErrorException, code
// 8). The first two carry no message of their own; the face's answer says it.

#include <exception>
#include <string>
#include <utility>

namespace NTAL
{
class URLNotFoundException : public std::exception
{
};

class UnsupportedOperationException : public std::exception
{
};

class InternalErrorException : public std::exception
{
public:
    explicit InternalErrorException(std::string message) : message_(std::move(message)) {}

    std::string const& GetMessage() const { return message_; }
    char const* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
} // namespace NTAL
