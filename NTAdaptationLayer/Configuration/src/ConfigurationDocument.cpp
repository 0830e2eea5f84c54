/*
 * Carries out the configuration document's child operations on one nlohmann JSON value. Reads go
 * through Resolve, which walks the path a segment at a time with FindChild. Writes first parse the
 * body and check its type, shape, depth and growth, and only then change the document. Each change
 * is measured with ConfigurationShape::Measure before it is made, and Apply moves the running
 * element and byte counts by the same amounts, so the whole document is never measured again.
 * Outside construction, only Clear and ReplaceMembers set the counts outright.
 */
#include "ConfigurationDocument.h"

#include "ConfigurationShape.h"

#include <NTAL/Base/MemberRefusal.h>
#include <NTAL/Base/RequestExceptions.h>

#include <Logger/ParseJSON.h>
#include <Serialization/JSONText.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace NTAL
{
namespace
{
using nlohmann::json;

// A segment's name: the part before its first "?".
std::string_view SegmentName(std::string_view segment)
{
    return segment.substr(0, segment.find('?'));
}

bool IsDigits(std::string_view text)
{
    // Empty text is no number, so an empty segment never picks an item by id.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal text: an optional "-" and digits, nothing else.
bool IsDecimal(std::string_view text)
{
    // A lone "-" leaves empty text and fails, as does "--5"; "-5" passes.
    return IsDigits(text.starts_with('-') ? text.substr(1) : text);
}

template <typename Integer>
std::optional<Integer> ReadDecimal(std::string_view text)
{
    // from_chars alone would stop at the first non-digit, so "12a" is refused by the end check. A
    // value past the type's range, such as twenty nines for int64_t, gives result_out_of_range and
    // so nullopt.
    Integer number{};
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!IsDecimal(text) || error != std::errc() || end != text.data() + text.size())
    {
        return std::nullopt;
    }
    return number;
}

// The number an "id" stands for: a string of decimal text, or a number taken
// as an integer. Anything else, or a number beyond 64 bits, stands for none.
std::optional<std::int64_t> IDNumber(json const& id)
{
    if (id.is_string())
    {
        // Leading zeros are read, so an id "07" stands for 7 and matches the segment "7".
        return ReadDecimal<std::int64_t>(id.get_ref<std::string const&>());
    }
    if (!id.is_number())
    {
        return std::nullopt;
    }
    try
    {
        // A number that GetNumber cannot give as int64_t throws type_error, which stands for no id
        // here.
        return Serialization::GetNumber<std::int64_t>(id);
    }
    catch (json::type_error const&)
    {
        return std::nullopt;
    }
}

// Whether an integer member equals the filter's decimal text.
bool IntegerEquals(std::string const& name, json const& member, std::string const& value)
{
    // A non-decimal value refuses the whole request once it meets an integer member; a string
    // member compares it as text instead.
    if (!IsDecimal(value))
    {
        throw std::invalid_argument("Filter value '" + value + "' of '" + name + "' is not a decimal number.");
    }
    if (member.is_number_unsigned())
    {
        // An unsigned member may lie past int64_t, so it is compared as uint64_t; "-1" reads as
        // nullopt there and never matches.
        return ReadDecimal<std::uint64_t>(value) == member.get<std::uint64_t>();
    }
    return ReadDecimal<std::int64_t>(value) == member.get<std::int64_t>();
}

bool Passes(json const& element, ConfigurationDocument::Filter const& filter)
{
    // An empty filter passes every element.
    return std::all_of(filter.begin(), filter.end(), [&](auto const& pair) {
        auto const& [name, value] = pair;
        // A non-object element, such as a bare string in a list, fails any non-empty filter.
        if (!element.is_object())
        {
            return false;
        }
        auto const member = element.find(name);
        if (member == element.end())
        {
            return false;
        }
        if (member->is_string())
        {
            return member->template get_ref<std::string const&>() == value;
        }
        // Members of any other type (floating point, bool, object, array) never match.
        return member->is_number_integer() && IntegerEquals(name, *member, value);
    });
}

// The child a path segment names: see the header. JSON is json or json const.
template <typename JSON>
auto FindChild(JSON& node, std::string_view segment)
{
    segment = SegmentName(segment);
    // Only plain digits look up an id, so "-1" in an array falls through to not found.
    if (node.is_array() && IsDigits(segment))
    {
        // Digits past int64_t read as nullopt and end in not found.
        if (auto const number = ReadDecimal<std::int64_t>(segment))
        {
            for (auto item = node.begin(); item != node.end(); ++item)
            {
                if (!item->is_object())
                {
                    continue;
                }
                auto const id = item->find("id");
                // The first item with a matching id wins, even when several share it; an id that
                // stands for none never matches.
                if (id != item->end() && IDNumber(*id) == number)
                {
                    return item;
                }
            }
        }
        // There is no fallback to the item at that position.
        throw URLNotFoundException();
    }
    if (node.is_object())
    {
        auto const member = node.find(std::string(segment));
        if (member != node.end())
        {
            return member;
        }
    }
    throw URLNotFoundException();
}

// A body that must be `expected`: refused otherwise, before anything changes.
void RequireBody(bool fits, char const* expected, json const& body)
{
    if (!fits)
    {
        RefuseBody(expected, body);
    }
}

// A node that takes members: refused otherwise, before anything changes.
// `path` leads to it; the first `count` segments do.
void RequireObjectOrNull(json const& node, ConfigurationDocument::Path const& path, std::size_t count)
{
    if (!node.is_null() && !node.is_object())
    {
        // The member is named by its segment cut at "?", or "configuration" for the root.
        std::string const name = count == 0 ? std::string("configuration") : path[count - 1].substr(0, path[count - 1].find('?'));
        throw std::invalid_argument("Configuration member '" + name + "' is not an object.");
    }
}
} // namespace

ConfigurationDocument::ConfigurationDocument(Common::XMLReadLimits const& limits, std::size_t maxBytes)
    : limits_(limits), maxBytes_(maxBytes), bytes_(ConfigurationShape::DocumentFrameBytes())
{
}

json const& ConfigurationDocument::Resolve(Path const& path, std::size_t count) const
{
    json const* node = &document_;
    for (std::size_t index = 0; index < count; ++index)
    {
        // Passing `count` lets Delete resolve only the parent, with path.size() - 1.
        node = &*FindChild(*node, path[index]);
    }
    return *node;
}

json& ConfigurationDocument::Resolve(Path const& path, std::size_t count)
{
    // The cast is sound because *this is non-const here.
    return const_cast<json&>(std::as_const(*this).Resolve(path, count));
}

std::string ConfigurationDocument::Get(Path const& path) const
{
    json const& node = Resolve(path, path.size());
    return node.is_string() ? node.get<std::string>() : Serialization::DumpJSON(node);
}

std::string ConfigurationDocument::Get(Path const& path, Filter const& filter) const
{
    json const& node = Resolve(path, path.size());
    json kept = json::array();
    auto const keep = [&](json const& element) {
        if (Passes(element, filter))
        {
            kept.push_back(element);
        }
    };
    // An object yields its member values; a scalar that is not null is filtered as a list of one;
    // null gives [].
    if (node.is_structured())
    {
        std::for_each(node.begin(), node.end(), keep);
    }
    else if (!node.is_null())
    {
        keep(node);
    }
    return Serialization::DumpJSON(kept);
}

std::string ConfigurationDocument::Put(Path const& path, std::string const& body)
{
    // The path is resolved before the body is parsed, so a missing node is reported ahead of a bad
    // body.
    json& node = Resolve(path, path.size());
    json const members = Serialization::ParseJSON(body);
    RequireBody(members.is_object(), "an object", members);
    RequireObjectOrNull(node, path, path.size());

    // The root element is level 1, so for the path {"a"} the members sit at level 2.
    std::size_t const level = path.size() + 1; // of the members set
    Size added;
    Size removed;
    // Every member is checked in this first pass, so a refusal leaves the document untouched.
    // added and removed accumulate, so each check sees the total of the members so far, and the
    // message names the member at which a cap is first passed.
    for (auto const& [name, value] : members.items())
    {
        if (node.is_object() && node.contains(name))
        {
            // A member that is replaced or nulled frees its old size.
            removed += ConfigurationShape::Measure(node[name], name);
        }
        if (!value.is_null())
        {
            if (!ConfigurationShape::IsXMLName(name))
            {
                throw std::invalid_argument("Configuration member '" + name + "' is not an XML name.");
            }
            CheckNew(value, level, name);
            added += ConfigurationShape::Measure(value, name);
        }
        CheckGrowth(added, removed, name);
    }

    if (node.is_null())
    {
        node = json::object();
    }
    for (auto const& [name, value] : members.items())
    {
        if (value.is_null())
        {
            node.erase(name);
        }
        else
        {
            // The whole value replaces the old one; there is no deep merge.
            node[name] = value;
        }
    }
    Apply(added, removed);
    return Serialization::DumpJSON(node);
}

std::string ConfigurationDocument::Post(Path const& path, std::string const& body)
{
    json* node = &document_;
    for (std::size_t index = 0; index < path.size(); ++index)
    {
        std::string const& name = path[index];
        // Any non-object on the way takes the not-found branch.
        auto const member = node->is_object() ? node->find(name) : node->end();
        if (!node->is_object() || member == node->end())
        {
            // Only the last segment may name a missing member.
            if (index + 1 < path.size())
            {
                throw URLNotFoundException();
            }
            // A new list: an array body as it is, an object as its first item.
            json value = Serialization::ParseJSON(body);
            // A missing list under an array or a scalar is refused here.
            RequireObjectOrNull(*node, path, index);
            bool const asList = value.is_array();
            if (!asList)
            {
                RequireBody(value.is_object(), "an object or an array", value);
                // The first item gets id 1, over any "id" in the body; an array body keeps its
                // items' ids as they are.
                value["id"] = 1;
                value = json::array({std::move(value)});
            }
            if (!ConfigurationShape::IsXMLName(name))
            {
                throw std::invalid_argument("Configuration member '" + name + "' is not an XML name.");
            }
            CheckNew(value, index + 1, name);
            Size const added(ConfigurationShape::Measure(value, name));
            CheckGrowth(added, Size(), name);
            // operator[] turns a null node into an object first.
            json& stored = (*node)[name] = std::move(value);
            Apply(added, Size());
            return Serialization::DumpJSON(asList ? stored : stored.back());
        }
        node = &*member;
    }
    // An existing member that is no array cannot take an item.
    if (!node->is_array())
    {
        throw URLNotFoundException();
    }
    json item = Serialization::ParseJSON(body);
    RequireBody(item.is_object(), "an object", item);
    // Starting at 0 means an empty list gives id 1. Negative ids and ids that stand for none count
    // as 0, so items with ids 3 and "7" give 8.
    std::int64_t largest = 0;
    for (json const& existing : *node)
    {
        if (existing.is_object() && existing.contains("id"))
        {
            largest = std::max(largest, IDNumber(existing.at("id")).value_or(0));
        }
    }
    std::string const name = path.empty() ? std::string() : path.back();
    if (largest == std::numeric_limits<std::int64_t>::max())
    {
        throw std::invalid_argument("Configuration member '" + name + "' has no further id.");
    }
    // Any "id" in the body is overwritten.
    item["id"] = largest + 1;
    CheckNew(item, path.size() + 1, name);
    // An item is measured under the element name its list gives it.
    Size const added(ConfigurationShape::Measure(item, ConfigurationShape::ItemName(name)));
    CheckGrowth(added, Size(), name);
    node->push_back(item);
    Apply(added, Size());
    return Serialization::DumpJSON(item);
}

std::string ConfigurationDocument::Delete(Path const& path)
{
    if (path.empty())
    {
        if (document_.is_array())
        {
            throw UnsupportedOperationException();
        }
        throw URLNotFoundException();
    }
    // Delete removes the last segment's node from its parent, so the parent is resolved on its own
    // first.
    json& parent = Resolve(path, path.size() - 1);
    auto const found = FindChild(parent, path.back());
    // An item is named after its list, which only the document holds.
    std::string const name = parent.is_object()
                                 ? found.key()
                                 : ConfigurationShape::ItemName(path.size() >= 2 ? SegmentName(path[path.size() - 2]) : "");
    // The node is moved out before erasing it, so its text and size can still be taken.
    json removed = std::move(*found);
    parent.erase(found);
    Apply(Size(), Size(ConfigurationShape::Measure(removed, name)));
    return Serialization::DumpJSON(removed);
}

bool ConfigurationDocument::AppendItem(std::string const& name, json item)
{
    // Both a null document and one that lacks the member count as a missing list.
    bool const listMissing = !document_.is_object() || !document_.contains(name);
    Size added(ConfigurationShape::Measure(item, ConfigurationShape::ItemName(name)));
    if (listMissing)
    {
        // A new list also adds its own element.
        added += ConfigurationShape::Measure(json::array(), name);
    }
    if (CapPassed(added, Size()) != Cap::None)
    {
        return false;
    }
    // On null, operator[] makes an object and a null member; push_back then turns that member into
    // an array.
    document_[name].push_back(std::move(item));
    Apply(added, Size());
    return true;
}

void ConfigurationDocument::Clear()
{
    // The counts return to the bare root element.
    document_ = json();
    elements_ = 1;
    bytes_ = ConfigurationShape::DocumentFrameBytes();
}

bool ConfigurationDocument::ReplaceMembers(json&& lists)
{
    // The size covers the old members that stay plus the new lists; the frame bytes are added
    // apart.
    Size size;
    if (document_.is_object())
    {
        for (auto const& [name, value] : document_.items())
        {
            if (!lists.contains(name))
            {
                size += ConfigurationShape::Measure(value, name);
            }
        }
    }
    for (auto const& [name, value] : lists.items())
    {
        size += ConfigurationShape::Measure(value, name);
    }
    // Only the element cap is checked, so a load may pass the byte cap.
    if (1 + size.elements > limits_.maxElements)
    {
        return false;
    }
    Serialization::MergeMembers(document_, std::move(lists));
    elements_ = 1 + size.elements;
    bytes_ = ConfigurationShape::DocumentFrameBytes() + size.bytes;
    return true;
}

void ConfigurationDocument::CheckNew(json const& value, std::size_t level, std::string const& name) const
{
    ConfigurationShape::Check(value, level, name);
    // For example, at level 2 a value 63 levels deep reaches 65, which a maxDepth of 64 refuses.
    if (level + ConfigurationShape::Measure(value, name).depth > limits_.maxDepth)
    {
        throw std::invalid_argument("Configuration member '" + name + "' nests deeper than " +
                                    std::to_string(limits_.maxDepth) + " XML levels.");
    }
}

ConfigurationDocument::Cap ConfigurationDocument::CapPassed(Size const& added, Size const& removed) const
{
    // A change that shrinks a count always passes it.
    if (added.elements > removed.elements && elements_ + (added.elements - removed.elements) > limits_.maxElements)
    {
        return Cap::Elements;
    }
    if (added.bytes > removed.bytes && bytes_ + (added.bytes - removed.bytes) > maxBytes_)
    {
        return Cap::Bytes;
    }
    return Cap::None;
}

void ConfigurationDocument::CheckGrowth(Size const& added, Size const& removed, std::string const& name) const
{
    switch (CapPassed(added, removed))
    {
    case Cap::None:
        return;
    case Cap::Elements:
        throw std::invalid_argument("Configuration member '" + name + "' takes the configuration past " +
                                    std::to_string(limits_.maxElements) + " XML elements.");
    case Cap::Bytes:
        throw std::invalid_argument("Configuration member '" + name + "' takes the configuration past " +
                                    std::to_string(maxBytes_) + " XML bytes.");
    }
}

void ConfigurationDocument::Apply(Size const& added, Size const& removed)
{
    // Adding before subtracting keeps the unsigned intermediate from going below zero.
    elements_ = elements_ + added.elements - removed.elements;
    bytes_ = bytes_ + added.bytes - removed.bytes;
}
} // namespace NTAL
