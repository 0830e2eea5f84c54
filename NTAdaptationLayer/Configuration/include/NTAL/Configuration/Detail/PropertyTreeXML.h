#pragma once

// The text rules of property_tree's XML reader (read_xml with
// trim_whitespace) and writer (no indentation, encoding "utf-8"), which the
// configuration's XML form and the older product's project files follow.
// The readers and writers built on them go through the document once,
// without a tree: a property tree costs hundreds of bytes per element.
//
// An element's text, as read_xml makes it: each run of literal text between
// two pieces of markup loses the blanks at its start, has each run of blanks
// (space, tab, line end) made one space, and loses one space at its end;
// references expand as they stand; CDATA is kept as it is; the pieces are
// joined without separator. Comments and processing instructions are markup
// and nothing else.
//
// Attributes: read_xml keeps an element's attributes, in document order, as
// the children of a child "<xmlattr>" made first (only when there are some);
// the writer writes that child's children back as attributes.

#include <Common/XMLReader.h>

#include <string>
#include <string_view>

namespace NTAL::PropertyTreeXML
{
// The child that holds an element's attributes.
constexpr std::string_view kAttributes = "<xmlattr>";

// What the writer puts before the root element.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Gathers an element's text from the reader's pieces into `text`. One per
// reader: a run of text ends at the next piece of markup, whichever element
// it opens or closes, and the caller then calls End with the text of the
// element the run belongs to.
class TextGatherer
{
public:
    void Add(std::string_view piece, Common::XMLTextKind kind, std::string& text);
    // A run of text ends at markup: its last space goes, the rest joins
    // `text`.
    void End(std::string& text);
    // Drops the run that is open, for text nobody keeps.
    void Drop();

private:
    std::string run_;
    bool started_ = false;  // the run's leading blanks are behind it
    bool inBlanks_ = false; // the last character of the run came from blanks
};

// The property tree's failures where a tree would have been built:
// ptree_bad_path for a missing child (as get_child throws it), and the JSON
// writer's json_parser_error for an element it cannot write (text of the
// element written, or text beside children).
[[noreturn]] void ThrowNoSuchNode(std::string_view path);
[[noreturn]] void ThrowJSONWriterRefusal();

// Appends `text` as the writer writes text and attribute values: "<", ">",
// "&", '"' and "'" as entity references; a text of spaces only with its first
// space as "&#32;".
void AppendEscaped(std::string& out, std::string_view text);

// How many bytes AppendEscaped appends for `text`.
std::size_t EscapedSize(std::string_view text);

// The pieces of markup the writer writes: ` name="value"` (the value
// escaped), `<name/>` and `</name>`.
void AppendAttribute(std::string& out, std::string_view name, std::string_view value);
void AppendEmptyElement(std::string& out, std::string_view name);
void AppendEndTag(std::string& out, std::string_view name);
} // namespace NTAL::PropertyTreeXML
