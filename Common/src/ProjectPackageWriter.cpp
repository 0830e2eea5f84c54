#include "ProjectPackage.h"
#include "ProjectPackageXML.h"
#include "ProjectTimestamp.h"

#include <Common/ProjectStoreRecallException.h>
#include <Logger/Base64.h>

#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <utility>

namespace Common
{
char const kPackageNamespace[] = "http://schemas.tolvo.com/project/package";

namespace
{
using boost::property_tree::ptree;

// Appends a child under an exact key: keys here are element names, never
// paths, so no '.' inside a value or attribute is ever split.
ptree& Append(ptree& parent, std::string const& key, ptree child = ptree())
{
    return parent.push_back(std::make_pair(key, std::move(child)))->second;
}

void SetAttribute(ptree& node, std::string const& name, std::string const& value)
{
    auto attributes = node.find("<xmlattr>");
    ptree& list = attributes == node.not_found() ? Append(node, "<xmlattr>") : attributes->second;
    Append(list, name, ptree(value));
}
} // namespace

ptree EncodeBinaryNode(std::vector<std::uint8_t> const& bytes)
{
    ptree node(Serialization::Base64Encode(bytes));
    SetAttribute(node, "encoding", "base64");
    return node;
}

std::vector<std::uint8_t> WriteProjectPackage(PackageContent const& content)
{
    ptree package;
    SetAttribute(package, "xmlns", kPackageNamespace);
    SetAttribute(package, "xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    SetAttribute(package, "xsi:schemaLocation", std::string(kPackageNamespace) + "/PackageV1.0.xsd");

    ptree& header = Append(package, "Header");
    Append(header, "Name", ptree(content.name));
    Append(header, "Description", ptree(content.description));
    Append(header, "Version", ptree(content.version));
    Append(header, "Owner", ptree(content.owner));
    Append(header, "Timestamp", ptree(FormatProjectTimestamp(content.timestamp)));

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
    Append(document, "Package", std::move(package));

    std::ostringstream stream;
    try
    {
        boost::property_tree::write_xml(stream, document);
    }
    catch (boost::property_tree::xml_parser_error const& e)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, e.what());
    }
    auto const text = std::move(stream).str();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}
} // namespace Common
