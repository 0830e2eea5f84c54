#pragma once

// The text of a refusal as the client reads it. A refusal quotes what it
// refuses (the JSON parser's last token, a member's name, a value shown), and
// that may be most of a request body: a string of 300 KB that ends in a bad
// escape made the parser's text, and with it the answer, 300 KB long. Both
// REST faces pass their refusal texts through here.
//
// The quoted text runs from the message's first quote mark (' or ") to its
// last: where a message quotes more than once, the pieces between count as
// one. Past kQuotedCharactersKept characters (UTF-8 characters: the cut never
// splits one) the rest gives way to "…[cut: N characters]", N the length of
// the whole quoted text in characters. A shorter message is returned
// unchanged, byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace Common
{
inline constexpr std::size_t kQuotedCharactersKept = 200;

std::string CutQuotedText(std::string_view message);

// A text that is all quoted (a value shown on its own), cut the same way.
std::string CutText(std::string_view text);
} // namespace Common
