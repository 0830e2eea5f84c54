#include <Common/TolvoXMLProjectDataProvider.h>

#include <Common/ProjectStoreRecallException.h>
#include <Logger/Base64.h>

#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>
#include <stdexcept>
#include <utility>

namespace Common
{
namespace
{
using boost::property_tree::ptree;

// Runs a lookup and turns the XML library's errors (parse, missing node, bad
// data) and an invalid UUID into Malformed failures with their text.
template <typename Function>
auto Checked(Function function)
{
    try
    {
        return function();
    }
    catch (boost::property_tree::ptree_error const& e)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, e.what());
    }
    catch (std::invalid_argument const& e)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, e.what());
    }
}

// The parser, the tree builder and the tree itself recurse once per element
// level, so a deeply nested upload would exhaust the stack. Packages are six
// levels deep; anything beyond this is refused before parsing.
constexpr int kMaxNesting = 64;

// Skips to just after `end` (or to the end of the text).
std::size_t SkipPast(std::string const& text, std::size_t pos, char const* end)
{
    auto const found = text.find(end, pos);
    return found == std::string::npos ? text.size() : found + std::char_traits<char>::length(end);
}

// The deepest element nesting of the text, counted the way the parser reads
// markup: comments, CDATA sections, processing instructions and declarations
// (a DOCTYPE with its bracketed internal subset) hold no elements;
// quoted attribute values may hold ">" and "/>". It never counts less than
// the parser would build; malformed text is left for the parser to reject.
int NestingDepth(std::string const& text)
{
    int depth = 0;
    int deepest = 0;
    std::size_t pos = text.find('<');
    while (pos != std::string::npos && pos < text.size())
    {
        auto const rest = std::string_view(text).substr(pos);
        if (rest.starts_with("<!--"))
        {
            pos = SkipPast(text, pos + 4, "-->");
        }
        else if (rest.starts_with("<![CDATA["))
        {
            pos = SkipPast(text, pos + 9, "]]>");
        }
        else if (rest.starts_with("<?"))
        {
            pos = SkipPast(text, pos + 2, "?>");
        }
        else if (rest.starts_with("<!DOCTYPE") && rest.size() > 9 && std::isspace(static_cast<unsigned char>(rest[9])))
        {
            // Ends at the first ">" outside brackets; a "]" outside them is
            // plain text.
            int brackets = 0;
            for (pos += 9; pos < text.size() && (text[pos] != '>' || brackets > 0); ++pos)
            {
                brackets = text[pos] == '[' ? brackets + 1 : text[pos] == ']' ? std::max(0, brackets - 1) : brackets;
            }
            ++pos;
        }
        else if (rest.starts_with("<!"))
        {
            // Any other declaration ends at the first ">".
            pos = SkipPast(text, pos + 2, ">");
        }
        else if (rest.starts_with("</"))
        {
            depth = std::max(0, depth - 1);
            pos = SkipPast(text, pos + 2, ">");
        }
        else
        {
            bool selfClosing = false;
            for (++pos; pos < text.size() && text[pos] != '>'; ++pos)
            {
                if (text[pos] == '"' || text[pos] == '\'')
                {
                    pos = std::min(text.find(text[pos], pos + 1), text.size() - 1);
                }
                selfClosing = text[pos] == '/';
            }
            ++pos;
            if (!selfClosing)
            {
                deepest = std::max(deepest, ++depth);
            }
        }
        pos = text.find('<', pos);
    }
    return deepest;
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
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, "Unknown binary encoding");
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
    if (NestingDepth(package) > kMaxNesting)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed,
                                          "XML nesting deeper than " + std::to_string(kMaxNesting) + " levels.");
    }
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
    throw ProjectStoreRecallException(ProjectFailureKind::Malformed,
                                      "Component settings not available for '" + name + "'.");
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
    throw ProjectStoreRecallException(ProjectFailureKind::Malformed,
                                      "Device settings not available for [" + text + "].");
}
} // namespace Common
