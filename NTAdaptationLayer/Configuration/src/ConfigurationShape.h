#pragma once

// What the configuration document may hold so that its XML form can always
// be read again, and what that form costs the XML reader.
//
// Levels of the document: 0 the document (an object), 1 its members, the
// lists (arrays), 2 their items (objects), 3 and deeper the members of an
// item and of the objects inside it. A value at level L is an element at
// depth L + 1 of the XML (the root element "configuration" is depth 1).
// Inside an item there is no array: the XML writer would give its elements
// empty names. Member names become element names, so they must be XML names;
// strings become element text, so they may hold only characters XML allows
// (Common::IsXMLText).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace NTAL::ConfigurationShape
{
// The root element of the XML form.
constexpr std::string_view kRootName = "configuration";

constexpr std::size_t kListLevel = 1;
constexpr std::size_t kItemLevel = 2;

// Throws std::invalid_argument, naming the member at fault, when `value`
// cannot stand at `level`. `name` is the member that holds it.
void Check(nlohmann::json const& value, std::size_t level, std::string const& name);

// The XML form of `value` as the element `name`: its elements (one per
// object member, array item and the value itself), the depth of that
// subtree, and its bytes, counted as if every element had a start and an end
// tag and attributes were elements (an empty-element tag and an attribute
// take less), so the count is never below what the writer writes. Items of
// an array count under the item name of `name`.
struct Extent
{
    std::size_t elements = 0;
    std::size_t depth = 0;
    std::size_t bytes = 0;
};
Extent Measure(nlohmann::json const& value, std::string_view name);

// What the XML form takes besides the lists: the declaration and the root's
// tags.
std::size_t DocumentFrameBytes();

bool IsXMLName(std::string_view name);

// The element name of an item of list `key`: the singular of a key of
// lower-case letters a to z ending in "s" ("zones" gives "zone"), "entry"
// for any other key.
std::string ItemName(std::string_view key);
} // namespace NTAL::ConfigurationShape
