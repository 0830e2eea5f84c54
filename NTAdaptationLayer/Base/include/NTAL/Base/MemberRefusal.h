#pragma once

// The refusal of a value in a request body: a BadRequestException (code 7,
// HTTP 400) whose text names the member, says what it must be and shows what
// it was (its compact JSON, cut after kShownBytes bytes), for example
//   Member 'power_status' must be an integer, or a string that begins with
//   a decimal number, not "x".
// RefuseBody does the same for the body as a whole ("The body must be ..."),
// and a required member that is missing is refused as
//   Member 'type' is missing: it must be a string.

#include <NTAL/Base/RequestExceptions.h>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace NTAL
{
constexpr std::size_t kShownBytes = 40;

std::string MemberRefusalText(std::string_view member, std::string_view expected, nlohmann::json const& value);
[[noreturn]] void RefuseMember(std::string_view member, std::string_view expected, nlohmann::json const& value);
[[noreturn]] void RefuseBody(std::string_view expected, nlohmann::json const& value);
[[noreturn]] void RefuseMissingMember(std::string_view member, std::string_view expected);

// The member `key` of an object as text: nullptr when `body` is no object or
// lacks it; a member that is not a string is refused ("a string").
std::string const* FindTextMember(nlohmann::json const& body, std::string const& key);
// As FindTextMember, but a missing member is refused too.
std::string const& RequiredTextMember(nlohmann::json const& body, std::string const& key);
} // namespace NTAL
