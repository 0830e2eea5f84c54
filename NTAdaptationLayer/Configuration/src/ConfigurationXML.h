#pragma once

// The configuration document's XML form, as it is stored in projects:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <configuration><zones><zone><id>1</id>...</zone></zones>...</configuration>
//
// written by property_tree's XML writer without indentation or line breaks.
// The root holds one element per member of the document (a list), in key
// order; a list one element per item, named by ConfigurationShape::ItemName;
// an item one element per member, a scalar as its JSON text without quotes,
// an object as one element per member.
//
// Reading gives the members back as lists in document order, each item made
// JSON through property_tree's JSON writer, so every scalar comes back as a
// string. Failures: XMLReadException for text the reader refuses; the
// property tree's own exceptions for a missing "configuration" root
// (ptree_bad_path) and an item element with text of its own or an element
// with both text and children (json_parser_error).

#include <Common/XMLReader.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace NTAL
{
std::string WriteConfigurationXML(nlohmann::json const& document);

using ConfigurationMembers = std::vector<std::pair<std::string, nlohmann::json>>;
ConfigurationMembers ReadConfigurationXML(std::string_view xml, Common::XMLReadLimits const& limits);
} // namespace NTAL
