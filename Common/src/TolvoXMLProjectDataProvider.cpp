#include <Common/TolvoXMLProjectDataProvider.h>

#include <Common/ProjectStoreRecallException.h>
#include <Logger/Base64.h>

#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <stdexcept>
#include <utility>

namespace Common
{
namespace
{
using boost::property_tree::ptree;

// Runs a lookup and turns the XML library's errors (parse, missing node, bad
// data) and an invalid UUID into kind 1 with their text.
template <typename Function>
auto Checked(Function function)
{
    try
    {
        return function();
    }
    catch (boost::property_tree::ptree_error const& e)
    {
        throw ProjectStoreRecallException(1, e.what());
    }
    catch (std::invalid_argument const& e)
    {
        throw ProjectStoreRecallException(1, e.what());
    }
}

// Children that are elements: the parser keeps attributes and comments as
// children of their own, which are not looked at here.
bool IsElement(ptree::value_type const& child)
{
    return child.first != "<xmlattr>" && child.first != "<xmlcomment>" && child.first != "<xmltext>";
}

std::string Attribute(ptree const& node, char const* name)
{
    return node.get_child("<xmlattr>").get_child(name).data();
}

std::vector<std::uint8_t> DecodeBinary(ptree const& settings)
{
    if (Checked([&] { return Attribute(settings, "encoding"); }) != "base64")
    {
        throw ProjectStoreRecallException(1, "Unknown binary encoding");
    }
    return Serialization::Base64Decode(settings.data());
}

ptree const* OptionalChild(ptree const& node, char const* name)
{
    auto const child = node.find(name);
    return child == node.not_found() ? nullptr : &child->second;
}

// Devices below the body; null when System or Devices is missing.
ptree const* DevicesOf(ptree const& body)
{
    ptree const* system = OptionalChild(body, "System");
    return system ? OptionalChild(*system, "Devices") : nullptr;
}
} // namespace

struct TolvoXMLProjectDataProvider::Trees
{
    ptree header;
    ptree dependencies;
    ptree body;
};

TolvoXMLProjectDataProvider::TolvoXMLProjectDataProvider(std::vector<std::uint8_t> const& package)
    : TolvoXMLProjectDataProvider(std::string(package.begin(), package.end()))
{
}

TolvoXMLProjectDataProvider::TolvoXMLProjectDataProvider(std::string const& package)
    : trees_(std::make_unique<Trees>())
{
    Checked([&] {
        ptree document;
        std::istringstream stream(package);
        // Flags 0: comments and whitespace stay as they are.
        boost::property_tree::read_xml(stream, document, 0);
        ptree const* found = OptionalChild(document, "Package");
        ptree const& root = found ? *found : document.get_child("TolvoPackage");
        trees_->header = root.get_child("Header");
        if (ptree const* dependencies = OptionalChild(root, "Dependencies"))
        {
            trees_->dependencies = *dependencies;
        }
        if (ptree const* body = OptionalChild(root, "Body"))
        {
            trees_->body = *body;
        }
        return 0;
    });
}

TolvoXMLProjectDataProvider::~TolvoXMLProjectDataProvider() = default;

ProjectInfo TolvoXMLProjectDataProvider::GetProjectInfo() const
{
    return Checked([&] {
        auto const& header = trees_->header;
        return ProjectInfo{header.get_child("Name").data(), header.get_child("Description").data(),
                           header.get_child("Owner").data(), header.get_child("Timestamp").data(),
                           header.get_child("Version").data()};
    });
}

std::vector<std::string> TolvoXMLProjectDataProvider::GetComponentNames() const
{
    return Checked([&] {
        std::vector<std::string> names;
        if (ptree const* components = OptionalChild(trees_->dependencies, "Components"))
        {
            for (auto const& child : *components)
            {
                if (child.first == "Component")
                {
                    names.push_back(Attribute(child.second, "name"));
                }
            }
        }
        return names;
    });
}

std::vector<std::uint8_t> TolvoXMLProjectDataProvider::GetComponentSettings(std::string const& name) const
{
    if (ptree const* components = OptionalChild(trees_->dependencies, "Components"))
    {
        for (auto const& child : *components)
        {
            if (IsElement(child) && Checked([&] { return Attribute(child.second, "name"); }) == name)
            {
                return DecodeBinary(*Checked([&] { return &child.second.get_child("Settings"); }));
            }
        }
    }
    throw ProjectStoreRecallException(1, "Component settings not available for '" + name + "'.");
}

std::vector<ProjectDeviceEntry> TolvoXMLProjectDataProvider::GetDevices() const
{
    return Checked([&] {
        std::vector<ProjectDeviceEntry> entries;
        if (ptree const* devices = DevicesOf(trees_->body))
        {
            for (auto const& child : *devices)
            {
                if (child.first == "Device")
                {
                    auto typeID = Attribute(child.second, "deviceTypeID");
                    auto const id = DeviceIDFromString(Attribute(child.second, "deviceUUID"));
                    entries.push_back(ProjectDeviceEntry{std::move(typeID), id});
                }
            }
        }
        return entries;
    });
}

std::vector<std::uint8_t> TolvoXMLProjectDataProvider::GetDeviceSettings(ProjectDeviceEntry const& entry) const
{
    auto const text = entry.deviceID.ToString();
    if (ptree const* devices = DevicesOf(trees_->body))
    {
        for (auto const& child : *devices)
        {
            if (IsElement(child) && Checked([&] { return Attribute(child.second, "deviceUUID"); }) == text)
            {
                return DecodeBinary(*Checked([&] { return &child.second.get_child("Settings"); }));
            }
        }
    }
    throw ProjectStoreRecallException(1, "Device settings not available for [" + text + "].");
}
} // namespace Common
