/*
 * Rebuilds a package's XML as a reference for comparing the streamed writer's output byte for
 * byte. Helpers append children in order and collect attributes under the tree's "<xmlattr>"
 * child, where write_xml looks for them. Binary blobs become Base64 text nodes with an encoding
 * attribute. WritePackage lays out the header, components and devices in that order under one
 * Package element.
 */
#pragma once

// The project package as it was written through a boost property tree: the
// whole package built as a tree (every blob's Base64 a node's text) and
// written by write_xml with its default settings. The streamed writer
// (Common/src/ProjectPackageWriter.cpp) is held to these bytes.

#include "ProjectPackage.h"
#include "ProjectTimestamp.h"

#include <Logger/Base64.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <string>
#include <utility>

namespace ProjectTesting::PackagePropertyTreeReference
{
using boost::property_tree::ptree;

inline ptree& Append(ptree& parent, std::string const& key, ptree child = ptree())
{
    // push_back keeps insertion order and allows duplicate keys. The returned reference is the
    // child now stored in the parent, not the moved-from argument.
    return parent.push_back(std::make_pair(key, std::move(child)))->second;
}

inline void SetAttribute(ptree& node, std::string const& name, std::string const& value)
{
    auto attributes = node.find("<xmlattr>");
    // All of a node's attributes share one "<xmlattr>" child, created on first use, so they come
    // out in the order they were set.
    ptree& list = attributes == node.not_found() ? Append(node, "<xmlattr>") : attributes->second;
    Append(list, name, ptree(value));
}

inline ptree EncodeBinaryNode(std::vector<std::uint8_t> const& bytes)
{
    // The Base64 text is the node's own data; the attribute sits in a child, so write_xml prints
    // it on the element.
    ptree node(Serialization::Base64Encode(bytes));
    SetAttribute(node, "encoding", "base64");
    return node;
}

inline std::string WritePackage(Common::PackageContent const& content)
{
    ptree package;
    SetAttribute(package, "xmlns", Common::kPackageNamespace);
    SetAttribute(package, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    SetAttribute(package, "xsi:schemaLocation", std::string(Common::kPackageNamespace) + "/PackageV1.0.xsd");

    ptree& header = Append(package, "Header");
    Append(header, "Name", ptree(content.name));
    Append(header, "Description", ptree(content.description));
    Append(header, "Version", ptree(content.version));
    Append(header, "Owner", ptree(content.owner));
    Append(header, "Timestamp", ptree(Common::FormatProjectTimestamp(content.timestamp)));

    // Dependencies and Components are created even with no components, so the output always has
    // both elements.
    ptree& components = Append(Append(package, "Dependencies"), "Components");
    for (auto const& component : content.components)
    {
        ptree& node = Append(components, "Component");
        SetAttribute(node, "name", component.name);
        Append(node, "Settings", EncodeBinaryNode(component.settings));
    }

    ptree& devices = Append(Append(Append(package, "Body"), "System"), "Devices");
    for (auto const& device : content.devices)
    {
        ptree& node = Append(devices, "Device");
        SetAttribute(node, "deviceTypeID", device.typeID);
        SetAttribute(node, "deviceUUID", device.deviceID.ToString());
        Append(node, "Settings", EncodeBinaryNode(device.blob));
    }

    ptree document;
    // The package goes under a Package key in an outer tree, because write_xml writes the root's
    // children as elements and not the root itself.
    Append(document, "Package", std::move(package));
    std::ostringstream stream;
    boost::property_tree::write_xml(stream, document);
    // Moving out of the stream (C++20) takes its buffer instead of copying it.
    return std::move(stream).str();
}
} // namespace ProjectTesting::PackagePropertyTreeReference
