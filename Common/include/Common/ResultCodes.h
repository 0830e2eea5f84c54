#pragma once

// The result codes of a RequestResult, by name, for both REST faces (the
// generic "api" face and the adaptation layer's "ntal" face) and the HTTP
// handlers in front of them. The numbers are part of the faces' contract:
// callers of the interfaces see them. The HTTP layer turns each into its
// status through one table (HttpServiceAsyncRequestHandler.cpp), shown here
// beside each name; a code outside these is answered 500 as well.
// ResultCode::Only (RequestResult.h) makes a record of a code alone.

#include <cstdint>

namespace Common::ResultCode
{
// 200: the body is the answer.
inline constexpr std::int32_t Done = 0;
// 412. Neither face answers it; it keeps its status for any caller that does.
inline constexpr std::int32_t PreconditionFailed = 1;
// 405: not allowed on this path, or not implemented.
inline constexpr std::int32_t NotAllowed = 2;
// 405: a subscription request without a known event connection (the
// "X-Tolvo-Event-Connection-ID" header missing, not a UUID, or no open
// stream by that ID).
inline constexpr std::int32_t NoEventConnection = 3;
// 404: the path names nothing, or the device, instance, object, frame,
// channel or component it names does not exist.
inline constexpr std::int32_t NotFound = 4;
// 404. Neither face answers it; it keeps its status for any caller that does.
inline constexpr std::int32_t Missing = 5;
// 404: the generic face's API version segment is not "v1".
inline constexpr std::int32_t UnsupportedVersion = 6;
// 400: a body, identifier or value that cannot be used.
inline constexpr std::int32_t BadRequest = 7;
// 500: the request failed inside the server; the "ntal" face sends the
// failure's text as the body.
inline constexpr std::int32_t InternalFailure = 8;
// 503: the request would wait, but too many wait already (the HTTP layer's
// request gate); nothing was done. Answered with "Retry-After" and a text.
inline constexpr std::int32_t Busy = 9;
} // namespace Common::ResultCode
