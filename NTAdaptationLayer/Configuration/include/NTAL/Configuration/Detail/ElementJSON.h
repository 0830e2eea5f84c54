#pragma once

// Builds, from the XML reader's events, the JSON that an element becomes
// when read_xml reads it and property_tree's JSON writer writes it, read
// back: the items of the configuration's lists and the records of older
// project files. No tree is built on the way; the JSON is made in place.
//
// The element itself is an object, even when empty, with one member per
// child; below it, an element without children is a string of its text
// ("" without text), one with children an object of them. Of children with
// one name the last wins. Attributes are one member "<xmlattr>", an object
// of strings, and count as children. Text follows read_xml's rules
// (PropertyTreeXML.h).
//
// What the JSON writer refuses, text of the element itself or an element
// below with both text and children, makes the builder fail: it frees what
// it built and only follows the events to the element's end. The caller
// reports that as the writer did (PropertyTreeXML::ThrowJSONWriterRefusal).

#include <NTAL/Configuration/Detail/PropertyTreeXML.h>

#include <Common/XMLReader.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace NTAL
{
class ElementJSON
{
public:
    // The element starts, with its own attributes.
    explicit ElementJSON(Common::XMLAttributes const& attributes);

    // The events inside the element, and its own end: EndElement is true
    // when the element itself ended.
    void StartElement(std::string_view name, Common::XMLAttributes const& attributes);
    bool EndElement();
    void Text(std::string_view text, Common::XMLTextKind kind);
    void Markup();

    bool Failed() const { return failed_; }
    // The element's JSON, once it ended without failing.
    nlohmann::json Take() { return std::move(value_); }

    // An object of the attributes' values, as strings.
    static nlohmann::json Attributes(Common::XMLAttributes const& attributes);

private:
    struct Open
    {
        nlohmann::json* value;
        std::string text;
        bool hasChildren;
    };

    void Fail(std::size_t openBelowTop);

    nlohmann::json value_;
    std::vector<Open> open_;
    PropertyTreeXML::TextGatherer text_;
    std::size_t failedDepth_ = 0; // once failed: elements open below the element
    bool failed_ = false;
};
} // namespace NTAL
