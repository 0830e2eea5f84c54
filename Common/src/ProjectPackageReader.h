#pragma once

// Reads a package document with expat in one pass and keeps only what the
// package provider looks at: the first Header's five fields, every child of
// the first Dependencies/Components and every child of the first
// Body/System/Devices. Everything else (unknown elements, comments,
// processing instructions, the root's attributes) is checked for
// well-formedness and counted, then dropped.
//
// Text is taken as XML gives it: character data and CDATA of the element
// itself, concatenated, whitespace unchanged (line ends are XML's, "\n");
// text inside child elements is not part of it. Where an element occurs more
// than once among its siblings, the first one counts.
//
// The document is read by the shared XML reader (Common/XMLReader.h), which
// enforces the limits while it reads (nesting depth, number of elements) and
// refuses every DOCTYPE that could declare an entity or name anything outside
// the document. Any failure of the document is ProjectStoreRecallException of
// kind Malformed with the reader's text: the parser's text with the line and
// column, or one of the reader's refusals.
//
// Memory: the texts kept live in one buffer; a child of Components or
// Devices costs one fixed-size entry besides its texts, so the whole stays a
// small multiple of the document's size.

#include <Common/TolvoXMLProjectDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace Common::Package
{
// A text kept in Document::texts.
struct Span
{
    std::size_t offset = 0;
    std::size_t length = 0;
};

enum class Encoding : std::uint8_t
{
    Missing,
    Base64,
    Other,
};

// One child element of Components or Devices.
struct Entry
{
    Span key;      // the "name" of a component, the "deviceUUID" of a device
    Span typeID;   // the "deviceTypeID" of a device
    Span settings; // the text of the first Settings child
    bool listed = false; // named "Component" (below Components) or "Device" (below Devices)
    bool hasKey = false;
    bool hasTypeID = false;
    bool hasSettings = false;
    Encoding encoding = Encoding::Missing; // of the first Settings child
};

// Indices into Document::header, in the order their absence is reported.
enum HeaderField : std::size_t
{
    Name,
    Description,
    Owner,
    Timestamp,
    Version,
    HeaderFieldCount,
};

extern std::array<char const*, HeaderFieldCount> const kHeaderFieldNames;

struct Document
{
    // "Package", "TolvoPackage" or empty when the root has neither name.
    std::string rootName;
    bool hasHeader = false;
    std::array<std::optional<std::string>, HeaderFieldCount> header;
    std::deque<Entry> components;
    std::deque<Entry> devices;
    std::string texts;

    std::string_view Text(Span span) const { return std::string_view(texts).substr(span.offset, span.length); }
};

Document ReadDocument(std::string_view xml, PackageReadLimits const& limits);
} // namespace Common::Package
