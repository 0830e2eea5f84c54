#include <Common/SplitRequestTarget.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace Common
{
namespace
{
// Splits at the last `separator`: the text before it and the text after it,
// or the whole text and nothing when it does not occur. This is the split a
// greedy "^(.*)<separator>(.*)$" makes, without a regular expression per
// request.
std::pair<std::string_view, std::string_view> SplitAtLast(std::string_view text, char separator)
{
    auto const position = text.rfind(separator);
    if (position == std::string_view::npos)
    {
        return {text, {}};
    }
    return {text.substr(0, position), text.substr(position + 1)};
}

// Calls `action` with each piece of `text` between `separator`s, empty pieces
// dropped, so "&&" and "//" leave nothing. Views into the target: every
// request splits its target more than once, and only the pieces kept are
// copied.
template <typename Action>
void ForEachPiece(std::string_view text, char separator, Action&& action)
{
    while (!text.empty())
    {
        auto const end = std::min(text.find(separator), text.size());
        if (end > 0)
        {
            action(text.substr(0, end));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}
} // namespace

SplitTarget SplitRequestTarget(std::string const& target)
{
    SplitTarget split;
    auto const [pathText, queryText] = SplitAtLast(target, '?');

    ForEachPiece(queryText, '&', [&](std::string_view piece) {
        auto const [key, value] = SplitAtLast(piece, '=');
        split.query[std::string(key)] = value;
    });

    split.path.reserve(static_cast<std::size_t>(std::count(pathText.begin(), pathText.end(), '/')) + 1);
    ForEachPiece(pathText, '/', [&](std::string_view segment) { split.path.emplace_back(segment); });
    return split;
}
} // namespace Common
