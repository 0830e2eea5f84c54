#pragma once

// The configuration document with its child operations, as NeskConfiguration
// serves them; no lock, no flag and no log of its own (the owner holds its
// mutex around every call).
//
// Paths. A path is the list of segments after "ntal". Get, Put and Delete
// resolve one segment at a time from the root: the segment is cut at its
// first "?"; in an array, a segment of decimal digits picks the first item
// whose "id" equals it (a number, or a string of decimal text), never an item
// by position; in an object, the member of that name. Anything else is
// URLNotFoundException. Post walks object members by name only.
//
// Bounds. The document always stays within what its XML form can be read
// back with: the shape of ConfigurationShape.h, the reader's depth, and its
// element cap; and its XML form within a byte cap, so no client grows it
// without end (running counts of the XML's elements and of its bytes, as
// ConfigurationShape::Measure counts them, are kept here). Put and Post
// refuse a body that would break one of them with std::invalid_argument
// naming the member and the cap, before anything changes; AppendItem
// declines an item past a cap. A change that shrinks a count passes its cap,
// so a document loaded past the byte cap can still be trimmed.
//
// Failures that leave the document unchanged: URLNotFoundException and
// UnsupportedOperationException (RequestExceptions.h); the JSON library's
// parse error for a body that is not JSON; std::invalid_argument as above,
// for a body of the wrong type (BadRequestException, MemberRefusal.h), a node
// that takes no members, and a filter value that is not decimal text met by
// an integer member.

#include "ConfigurationShape.h"

#include <Common/XMLReader.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace NTAL
{
class ConfigurationDocument
{
public:
    using Path = std::vector<std::string>;
    using Filter = std::vector<std::pair<std::string, std::string>>;

    ConfigurationDocument(Common::XMLReadLimits const& limits, std::size_t maxBytes);

    nlohmann::json const& Value() const { return document_; }
    Common::XMLReadLimits const& Limits() const { return limits_; }
    // The bytes of the XML form as the byte cap counts them: never fewer
    // than the writer writes.
    std::size_t XMLBytes() const { return bytes_; }

    // The node's JSON text; a string node gives its characters.
    std::string Get(Path const& path) const;
    // The JSON text of the array of the node's elements that pass the filter.
    std::string Get(Path const& path, Filter const& filter) const;
    // Sets or, for null, removes each member of the body in the node (no deep
    // merge); returns the node's JSON text.
    std::string Put(Path const& path, std::string const& body);
    // Appends the body to the list with the next "id", or creates the list;
    // returns the JSON text of what was added.
    std::string Post(Path const& path, std::string const& body);
    // Removes the node; returns its JSON text.
    std::string Delete(Path const& path);

    // Appends `item` to the list `name`, made when missing; false, and
    // nothing changed, when it would take the document past a cap.
    bool AppendItem(std::string const& name, nlohmann::json item);

    // Back to the document of a fresh server: no member at all.
    void Clear();

    // Replaces the members `lists` (an object) holds, moving them over; the
    // others stay. False, and nothing changed, when the result would pass the
    // element cap (the byte cap bounds growth only).
    bool ReplaceMembers(nlohmann::json&& lists);

private:
    nlohmann::json const& Resolve(Path const& path, std::size_t count) const;
    nlohmann::json& Resolve(Path const& path, std::size_t count);
    // Refuses `value` at `level`, held by member `name`, when it breaks the
    // shape or nests past the reader's depth.
    void CheckNew(nlohmann::json const& value, std::size_t level, std::string const& name) const;
    // What a change adds or removes: elements and bytes of the XML form.
    struct Size
    {
        Size() = default;
        explicit Size(ConfigurationShape::Extent const& extent) : elements(extent.elements), bytes(extent.bytes) {}
        Size& operator+=(ConfigurationShape::Extent const& extent) { return *this += Size(extent); }
        Size& operator+=(Size const& other)
        {
            elements += other.elements;
            bytes += other.bytes;
            return *this;
        }
        std::size_t elements = 0;
        std::size_t bytes = 0;
    };
    enum class Cap
    {
        None,
        Elements,
        Bytes,
    };
    // The cap a change by `added` - `removed` would pass, if any.
    Cap CapPassed(Size const& added, Size const& removed) const;
    // Refuses such a change, for member `name`.
    void CheckGrowth(Size const& added, Size const& removed, std::string const& name) const;
    void Apply(Size const& added, Size const& removed);

    Common::XMLReadLimits const limits_;
    std::size_t const maxBytes_;
    nlohmann::json document_;
    std::size_t elements_ = 1; // the root element "configuration"
    std::size_t bytes_;
};
} // namespace NTAL
