#pragma once

// The one way the server reads XML from outside: project packages and the
// adaptation layer's configuration documents. Expat reads the text in one
// pass and hands what it finds to a content handler; nothing is kept here.
//
// Bounds are enforced by the parser while it reads, before the element past
// a bound costs anything: the nesting depth and the number of elements. No
// recursion follows the document's depth, so a deep document cannot exhaust a
// thread's stack.
//
// DOCTYPE: a declaration without an external identifier (SYSTEM or PUBLIC)
// is accepted and has no effect: its internal subset may declare elements and
// attribute lists, but no attribute default reaches the handler (only the
// attributes the document itself specifies do). Any entity or notation
// declaration, an external identifier, and a reference to an entity that
// was never declared but might have been outside the document are refused.
// So nothing is expanded beyond the five predefined entities and character
// references, and nothing outside the document is ever read.
//
// The document is UTF-8 whatever its declaration says. Every failure of the
// document is XMLReadException: the parser's text with the line and column,
// or one of the refusals ("XML nesting deeper than 64 levels.", "XML with
// more than 100000 elements.", "DOCTYPE declarations are not allowed.").
// Whatever a handler throws ends the read and leaves unchanged.

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace Common
{
struct XMLReadLimits
{
    std::size_t maxDepth = 64;
    std::size_t maxElements = 100000;
};

class XMLReadException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The attributes an element specifies, in document order.
class XMLAttributes
{
public:
    // `pairs` holds name, value, name, value ...; `count` the number of pairs.
    XMLAttributes(char const* const* pairs, std::size_t count) : pairs_(pairs), count_(count) {}

    std::size_t Count() const { return count_; }
    std::string_view Name(std::size_t index) const { return pairs_[2 * index]; }
    std::string_view Value(std::size_t index) const { return pairs_[2 * index + 1]; }

private:
    char const* const* pairs_;
    std::size_t count_;
};

// Where a piece of character data came from. Literal text is as the document
// spells it (line ends made "\n"); a reference is one character or predefined
// entity reference, expanded; CDATA is the content of a CDATA section.
enum class XMLTextKind
{
    Literal,
    Reference,
    CData,
};

class IXMLContentHandler
{
public:
    virtual void StartElement(std::string_view name, XMLAttributes const& attributes) = 0;
    virtual void EndElement() = 0;
    // Character data, in pieces: one run of text may arrive in several.
    virtual void Text(std::string_view text, XMLTextKind kind) = 0;
    // A comment or processing instruction: markup between two runs of text.
    virtual void Markup() {}

protected:
    ~IXMLContentHandler() = default;
};

void ReadXML(std::string_view xml, XMLReadLimits const& limits, IXMLContentHandler& handler);

// Whether valid UTF-8 text holds only characters XML 1.0 allows in character
// data, so that a writer's escaped text reads back: tab, line feed, carriage
// return, U+0020 to U+D7FF, U+E000 to U+FFFD and above U+FFFF. A control
// character, U+FFFE or U+FFFF makes the document unreadable.
bool IsXMLText(std::string_view text);
} // namespace Common
