#pragma once

// The result of every OCA operation that hands its results back through
// out-parameters. Out-parameters are written only on success; callers treat
// any other value as "no value".

namespace OCAModel
{
using OcaStatus = int;

namespace OcaStatusCode
{
inline constexpr OcaStatus OK = 0;
// A subscriber reference is empty or has expired.
inline constexpr OcaStatus ParameterError = 6;
// An argument lies outside its range; nothing was changed.
inline constexpr OcaStatus ParameterOutOfRange = 7;
// The operation does nothing.
inline constexpr OcaStatus NotImplemented = 8;
// The object's state does not allow the operation now; nothing was changed.
inline constexpr OcaStatus InvalidRequest = 9;
// The operation was accepted but could not be carried out.
inline constexpr OcaStatus ProcessingFailed = 10;
} // namespace OcaStatusCode
} // namespace OCAModel
