/*
 * Shortens long text for messages. CutText keeps the first kQuotedCharactersKept UTF-8 characters
 * and appends a marker with the full character count. CutQuotedText applies that only to the part
 * of a message between its first and last quote marks.
 */
#include <Common/RefusalText.h>

namespace Common
{
namespace
{
constexpr std::string_view kQuoteMarks = "'\"";

bool StartsCharacter(char byte)
{
    // UTF-8 continuation bytes have the form 10xxxxxx. Counting only the other bytes counts code
    // points, and cutting only at one of them never splits a character.
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}
} // namespace

std::string CutText(std::string_view text)
{
    std::size_t characters = 0;
    std::size_t cutAt = text.size();
    for (std::size_t index = 0; index < text.size(); ++index)
    {
        if (StartsCharacter(text[index]))
        {
            // This records the byte offset of the first character past those kept; it stays at the
            // text's end when nothing is cut.
            if (characters == kQuotedCharactersKept)
            {
                cutAt = index;
            }
            ++characters;
        }
    }
    if (characters <= kQuotedCharactersKept)
    {
        return std::string(text);
    }
    return std::string(text.substr(0, cutAt)) + "\xE2\x80\xA6[cut: " + std::to_string(characters) + " characters]";
}

std::string CutQuotedText(std::string_view message)
{
    std::size_t const first = message.find_first_of(kQuoteMarks);
    std::size_t const last = message.find_last_of(kQuoteMarks);
    // With no quote mark, or only one (first equals last), the message is returned as it is. A
    // single quote and a double quote can pair up as the first and last marks.
    if (first == std::string_view::npos || last == first)
    {
        return std::string(message);
    }
    return std::string(message.substr(0, first + 1)) + CutText(message.substr(first + 1, last - first - 1)) +
           std::string(message.substr(last));
}
} // namespace Common
