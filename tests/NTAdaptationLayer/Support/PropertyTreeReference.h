#pragma once

// The configuration's XML form and the older product's project files as
// boost's property tree reads and writes them, built the long way: the tree
// of read_xml (whitespace trimmed, comments dropped), write_json of its
// elements, write_xml of a tree. The one-pass readers and writers of the
// layer are held to what these give.

#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace NTALTesting::PropertyTreeReference
{
using boost::property_tree::ptree;
using nlohmann::json;

inline ptree ReadTree(std::string const& xml)
{
    std::istringstream stream(xml);
    ptree tree;
    boost::property_tree::read_xml(stream, tree,
                                   boost::property_tree::xml_parser::trim_whitespace |
                                       boost::property_tree::xml_parser::no_comments);
    return tree;
}

// write_json of the element, read back.
inline json ElementJSON(ptree const& element)
{
    std::ostringstream text;
    boost::property_tree::write_json(text, element, true);
    return json::parse(text.str());
}

inline std::string WriteTree(ptree const& tree)
{
    std::ostringstream text;
    boost::property_tree::write_xml(text, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return text.str();
}

// The members a configuration document reads from its XML form, in order.
inline std::vector<std::pair<std::string, json>> ConfigurationMembers(std::string const& xml)
{
    std::vector<std::pair<std::string, json>> members;
    ptree const tree = ReadTree(xml);
    for (auto const& [name, list] : tree.get_child("configuration"))
    {
        json items = json::array();
        for (auto const& item : list)
        {
            items.push_back(ElementJSON(item.second));
        }
        members.emplace_back(name, std::move(items));
    }
    return members;
}

// The singular of a list name of lower-case letters ending in "s", else
// "entry".
inline std::string ItemName(std::string const& key)
{
    bool plural = key.size() >= 2 && key.back() == 's';
    for (char const c : key)
    {
        plural = plural && c >= 'a' && c <= 'z';
    }
    return plural ? key.substr(0, key.size() - 1) : "entry";
}

// The tree a JSON value fills: members and items as children (items
// unnamed), a string its text, another scalar its JSON text.
inline void FillTree(ptree& tree, json const& value)
{
    if (value.is_object())
    {
        for (auto const& [key, member] : value.items())
        {
            FillTree(tree.push_back({key, ptree()})->second, member);
        }
    }
    else if (value.is_array())
    {
        for (auto const& item : value)
        {
            FillTree(tree.push_back({std::string(), ptree()})->second, item);
        }
    }
    else
    {
        tree.data() = value.is_string() ? value.get<std::string>() : value.dump();
    }
}

// The configuration's XML form of a document.
inline std::string WriteConfiguration(json const& document)
{
    ptree root;
    ptree& configuration = root.push_back({"configuration", ptree()})->second;
    if (document.is_object())
    {
        for (auto const& [key, list] : document.items())
        {
            ptree& items = configuration.push_back({key, ptree()})->second;
            if (list.is_structured())
            {
                for (auto const& item : list)
                {
                    FillTree(items.push_back({ItemName(key), ptree()})->second, item);
                }
            }
        }
    }
    return WriteTree(root);
}

// What an older project file gives: the records of its frames and channels
// (before any conversion) and its configuration's XML form, each sweep's
// first "timestamp" converted, and the project name.
struct OlderProject
{
    json frames = json::array();
    json channels = json::array();
    std::string configuration;
    std::string projectName;
};

inline OlderProject ReadOlderProject(std::string const& xml)
{
    OlderProject project;
    ptree configuration;
    ptree const file = ReadTree(xml);
    for (auto const& [name, child] : file.get_child("configuration"))
    {
        if (name == "frames" || name == "channels")
        {
            for (auto const& element : child)
            {
                (name == "frames" ? project.frames : project.channels).push_back(ElementJSON(element.second));
            }
        }
        else
        {
            configuration.push_back({name, child});
        }
    }
    if (auto sweeps = configuration.get_child_optional("impedance_sweeps"))
    {
        for (auto& [name, sweep] : *sweeps)
        {
            auto timestamp = sweep.get_child_optional("timestamp");
            if (name == "impedance_sweep" && timestamp)
            {
                timestamp->data() = std::to_string(NTAL::ParseLocalTime(timestamp->data()));
            }
        }
    }
    project.projectName = configuration.get("settings.setting.project", std::string());
    ptree document;
    document.push_back({"configuration", std::move(configuration)});
    project.configuration = WriteTree(document);
    return project;
}
} // namespace NTALTesting::PropertyTreeReference
