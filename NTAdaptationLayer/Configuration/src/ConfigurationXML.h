#pragma once

// The configuration document's XML form, as it is stored in projects:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <configuration><zones><zone><id>1</id>...</zone></zones>...</configuration>
//
// as property_tree's XML writer writes it without indentation or line breaks.
// The root holds one element per member of the document (a list), in key
// order; a list one element per item, named by ConfigurationShape::ItemName;
// an item one element per member, a scalar as its JSON text without quotes,
// an object as one element per member.
//
// Reading gives the members back as lists, each item the JSON that
// property_tree's JSON writer made of it (ElementJSON.h), so every scalar
// comes back as a string. Both directions go through the text once, without
// a property tree: memory stays near what the document itself takes.
//
// Failures of reading: XMLReadException for text the reader refuses; then,
// for a document it reads, the property tree's own exceptions for a missing
// "configuration" root (ptree_bad_path) and for an item element with text of
// its own or an element with both text and children (json_parser_error).

#include <Common/XMLReader.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace NTAL
{
// `expectedBytes`: room to make at once, so that a large document is not
// copied over and over as the text grows.
std::string WriteConfigurationXML(nlohmann::json const& document, std::size_t expectedBytes = 0);

struct ConfigurationMembers
{
    // The lists by name; of two with one name the later wins.
    nlohmann::json lists = nlohmann::json::object();
    // The lists' names in document order, each followed by a line end.
    std::string names;
};
ConfigurationMembers ReadConfigurationXML(std::string_view xml, Common::XMLReadLimits const& limits);
} // namespace NTAL
