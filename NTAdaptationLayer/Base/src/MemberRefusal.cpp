/*
 * Builds the BadRequestException texts that refuse a JSON body or member, quoting the offending
 * value shortened on a UTF-8 boundary, and finds string members, refusing any of another type.
 */
#include <NTAL/Base/MemberRefusal.h>

#include <nlohmann/json.hpp>

namespace NTAL
{
namespace
{
constexpr char const* kText = "a string";

// The value's compact JSON, cut on a character boundary when it is long.
std::string Shown(nlohmann::json const& value)
{
    // Invalid UTF-8 in strings is replaced by dump rather than thrown.
    auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() <= kShownBytes)
    {
        return text;
    }
    std::size_t end = kShownBytes;
    // Steps back over continuation bytes (10xxxxxx) so the cut falls before a character's lead
    // byte; e.g. if the limit lands inside a two-byte é, the é is dropped whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    {
        --end;
    }
    text.resize(end);
    return text + "...";
}

std::string Refusal(std::string_view subject, std::string_view expected, nlohmann::json const& value)
{
    // E.g. member "gain", expected "a number", value true gives: Member 'gain' must be a number,
    // not true.
    return std::string(subject) + " must be " + std::string(expected) + ", not " + Shown(value) + ".";
}
} // namespace

std::string MemberRefusalText(std::string_view member, std::string_view expected, nlohmann::json const& value)
{
    return Refusal("Member '" + std::string(member) + "'", expected, value);
}

void RefuseMember(std::string_view member, std::string_view expected, nlohmann::json const& value)
{
    throw BadRequestException(MemberRefusalText(member, expected, value));
}

void RefuseBody(std::string_view expected, nlohmann::json const& value)
{
    throw BadRequestException(Refusal("The body", expected, value));
}

void RefuseMissingMember(std::string_view member, std::string_view expected)
{
    throw BadRequestException("Member '" + std::string(member) + "' is missing: it must be " + std::string(expected) +
                              ".");
}

// Null for a non-object body or an absent key; a present member that is not a string throws
// instead.
std::string const* FindTextMember(nlohmann::json const& body, std::string const& key)
{
    if (!body.is_object())
    {
        return nullptr;
    }
    auto const found = body.find(key);
    if (found == body.end())
    {
        return nullptr;
    }
    if (!found->is_string())
    {
        RefuseMember(key, kText, *found);
    }
    return &found->get_ref<std::string const&>();
}

std::string const& RequiredTextMember(nlohmann::json const& body, std::string const& key)
{
    auto const* const text = FindTextMember(body, key);
    if (text == nullptr)
    {
        RefuseMissingMember(key, kText);
    }
    return *text;
}
} // namespace NTAL
