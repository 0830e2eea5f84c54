#pragma once

// Start-up failures of the server program. HttpServiceApp::Run reports each
// with its own prefix on standard error and exits with status 1.

#include <boost/program_options/options_description.hpp>

#include <exception>
#include <string>

namespace Common
{
class MessageException : public std::exception
{
public:
    explicit MessageException(std::string message) : message_(std::move(message)) {}
    char const* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class BadCommandLineException : public MessageException
{
public:
    BadCommandLineException(std::string message,
                            boost::program_options::options_description const& options)
        : MessageException(std::move(message)), options_(options)
    {
    }
    boost::program_options::options_description const& Options() const { return options_; }

private:
    boost::program_options::options_description options_;
};

class InvalidBackendException : public MessageException
{
public:
    using MessageException::MessageException;
};

class FatalHttpServiceException : public MessageException
{
public:
    using MessageException::MessageException;
};
} // namespace Common
