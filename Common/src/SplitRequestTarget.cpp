#include <Common/SplitRequestTarget.h>

#include <boost/tokenizer.hpp>

namespace Common
{
namespace
{
using Tokenizer = boost::tokenizer<boost::char_separator<char>>;

// Splits at the last `separator`: the text before it and the text after it,
// or the whole text and nothing when it does not occur. This is the split a
// greedy "^(.*)<separator>(.*)$" makes, without a regular expression per
// request.
std::pair<std::string, std::string> SplitAtLast(std::string const& text, char separator)
{
    auto const position = text.rfind(separator);
    if (position == std::string::npos)
    {
        return {text, std::string()};
    }
    return {text.substr(0, position), text.substr(position + 1)};
}
} // namespace

SplitTarget SplitRequestTarget(std::string const& target)
{
    SplitTarget split;
    auto const [pathText, queryText] = SplitAtLast(target, '?');

    // char_separator drops empty pieces, so "&&" and "//" leave nothing.
    boost::char_separator<char> const ampersand("&");
    for (auto const& piece : Tokenizer(queryText, ampersand))
    {
        auto [key, value] = SplitAtLast(piece, '=');
        split.query[std::move(key)] = std::move(value);
    }

    boost::char_separator<char> const slash("/");
    for (auto const& segment : Tokenizer(pathText, slash))
    {
        split.path.push_back(segment);
    }
    return split;
}
} // namespace Common
