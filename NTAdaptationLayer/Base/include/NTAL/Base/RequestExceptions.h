#pragma once

// The failures of an "ntal" request that the REST face turns into its result
// codes, and the one table of which failure gets which code.
//
// The face's own exceptions: a path or identifier that names nothing
// (URLNotFoundException), an operation the path does not support
// (UnsupportedOperationException), an internal failure with its text
// (InternalErrorException) and a request value the face refuses, with a text
// that names the member and what it must be (BadRequestException, see
// MemberRefusal.h). The first two carry no message of their own; the face's
// answer says it.
//
// kRequestFailureCodes below is the chain's middle: the face's catch boundary
// (NTAdaptationLayer.cpp) sorts what a verb throws into a RequestFailure and
// answers the row's code, with the verb's log line and text; the HTTP layer
// turns the code into the status (HttpServiceAsyncRequestHandler.cpp).
//
//   failure             thrown as                            code (status)
//   URLNotFound         URLNotFoundException                 NotFound (404)
//   Unsupported         UnsupportedOperationException        NotAllowed (405),
//                                                            NotFound (404) on DELETE
//   InternalError       InternalErrorException               InternalFailure (500)
//   ProjectStoreRecall  Common::ProjectStoreRecallException  InternalFailure (500)
//   BadRequest          the JSON library's errors, std::invalid_argument (among
//                       them BadRequestException) and
//                       std::out_of_range (a body value, ID or filter that
//                       does not convert)                    BadRequest (400)
//   Other               any other exception                  InternalFailure (500)

#include <Common/ResultCodes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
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

// An invalid argument, as the face answers every other: BadRequest with
// what().
class BadRequestException : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

enum class RequestFailure
{
    URLNotFound,
    Unsupported,
    InternalError,
    ProjectStoreRecall,
    BadRequest,
    Other,
};

struct RequestFailureCode
{
    RequestFailure failure;
    // GET, PUT and POST.
    std::int32_t code;
    std::int32_t onDelete;
};

// By RequestFailure.
inline constexpr std::array kRequestFailureCodes{
    RequestFailureCode{RequestFailure::URLNotFound, Common::ResultCode::NotFound, Common::ResultCode::NotFound},
    RequestFailureCode{RequestFailure::Unsupported, Common::ResultCode::NotAllowed, Common::ResultCode::NotFound},
    RequestFailureCode{RequestFailure::InternalError, Common::ResultCode::InternalFailure,
                       Common::ResultCode::InternalFailure},
    RequestFailureCode{RequestFailure::ProjectStoreRecall, Common::ResultCode::InternalFailure,
                       Common::ResultCode::InternalFailure},
    RequestFailureCode{RequestFailure::BadRequest, Common::ResultCode::BadRequest, Common::ResultCode::BadRequest},
    RequestFailureCode{RequestFailure::Other, Common::ResultCode::InternalFailure,
                       Common::ResultCode::InternalFailure},
};

constexpr RequestFailureCode const& CodesOf(RequestFailure failure)
{
    return kRequestFailureCodes[static_cast<std::size_t>(failure)];
}

static_assert([] {
    for (std::size_t index = 0; index < kRequestFailureCodes.size(); ++index)
    {
        if (kRequestFailureCodes[index].failure != static_cast<RequestFailure>(index))
        {
            return false;
        }
    }
    return true;
}());
} // namespace NTAL
