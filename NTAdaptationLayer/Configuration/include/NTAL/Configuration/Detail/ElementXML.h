#pragma once

// Writes elements, from the XML reader's events, as property_tree's XML
// writer writes what read_xml read of them (PropertyTreeXML.h): the start
// tag with the element's attributes in document order; then, unless the
// element has neither text nor children (an empty-element tag), its text
// escaped, before its children even where it came after them, the children,
// and the end tag. Comments and processing instructions are left out.
//
// The caller may change an element's text (OpenText) before it ends. Text
// goes straight into the output, except where an element's text follows its
// children: it is put in front of them when the element ends.

#include <NTAL/Configuration/Detail/PropertyTreeXML.h>

#include <Common/XMLReader.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace NTAL
{
class ElementXML
{
public:
    explicit ElementXML(std::string& out) : out_(out) {}

    // An element without text of its own (`keepsText` false) ignores what
    // text it has, as the root of a tree made afresh would.
    void StartElement(std::string_view name, Common::XMLAttributes const& attributes, bool keepsText = true);
    void EndElement();
    void Text(std::string_view text, Common::XMLTextKind kind);
    void Markup();

    // The open element's text so far; all of it once its last child ended.
    std::string& OpenText();

private:
    struct Open
    {
        std::string name;
        std::string text;
        std::size_t contentAt = 0; // where its content starts, once it has children
        bool keepsText = true;
        bool hasChildren = false;
    };

    std::string& out_;
    std::vector<Open> open_;
    PropertyTreeXML::TextGatherer text_;
};
} // namespace NTAL
