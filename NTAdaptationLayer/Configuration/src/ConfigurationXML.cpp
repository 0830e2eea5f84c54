#include "ConfigurationXML.h"

#include "ConfigurationShape.h"

#include <NTAL/Configuration/XMLPropertyTree.h>

#include <Serialization/JSONText.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>

namespace NTAL
{
namespace
{
using boost::property_tree::ptree;

// Fills `tree` as property_tree's JSON reader would from the value's JSON
// text: members and array items become children (items with empty names), a
// string its characters, any other scalar its JSON text. Children are made in
// place: a property tree copies what it is given.
void FillTree(ptree& tree, nlohmann::json const& value)
{
    switch (value.type())
    {
    case nlohmann::json::value_t::object:
        for (auto const& [key, member] : value.items())
        {
            FillTree(tree.push_back({key, ptree()})->second, member);
        }
        return;
    case nlohmann::json::value_t::array:
        for (auto const& item : value)
        {
            FillTree(tree.push_back({std::string(), ptree()})->second, item);
        }
        return;
    case nlohmann::json::value_t::string:
        tree.data() = value.get_ref<std::string const&>();
        return;
    default:
        tree.data() = Serialization::DumpJSON(value);
        return;
    }
}
} // namespace

std::string WriteConfigurationXML(nlohmann::json const& document)
{
    ptree root;
    ptree& configuration = root.push_back({"configuration", ptree()})->second;
    if (document.is_object())
    {
        for (auto const& [key, list] : document.items())
        {
            std::string const itemName = ConfigurationShape::ItemName(key);
            ptree& items = configuration.push_back({key, ptree()})->second;
            if (list.is_structured())
            {
                for (auto const& item : list)
                {
                    FillTree(items.push_back({itemName, ptree()})->second, item);
                }
            }
        }
    }
    std::ostringstream text;
    boost::property_tree::write_xml(text, root, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return std::move(text).str();
}

ConfigurationMembers ReadConfigurationXML(std::string_view xml, Common::XMLReadLimits const& limits)
{
    ptree const tree = ReadXMLTree(xml, limits);
    ConfigurationMembers members;
    for (auto const& [name, list] : tree.get_child("configuration"))
    {
        nlohmann::json items = nlohmann::json::array();
        for (auto const& item : list)
        {
            std::ostringstream text;
            boost::property_tree::write_json(text, item.second, true);
            items.push_back(nlohmann::json::parse(std::move(text).str()));
        }
        members.emplace_back(name, std::move(items));
    }
    return members;
}
} // namespace NTAL
