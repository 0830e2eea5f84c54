#include "ConfigurationXML.h"

#include "ConfigurationShape.h"

#include <NTAL/Configuration/Detail/ElementJSON.h>
#include <NTAL/Configuration/Detail/PropertyTreeXML.h>

#include <Serialization/JSONText.h>

#include <optional>
#include <utility>

namespace NTAL
{
namespace
{
using nlohmann::json;
using PropertyTreeXML::AppendAttribute;
using PropertyTreeXML::AppendEmptyElement;
using PropertyTreeXML::AppendEndTag;
using PropertyTreeXML::AppendEscaped;

using ConfigurationShape::kRootName;

// Calls `use` with the text a value's element holds: a string its
// characters, any other scalar its JSON text, an object or array none.
template <typename Use>
void WithData(json const& value, Use&& use)
{
    if (value.is_string())
    {
        use(std::string_view(value.get_ref<std::string const&>()));
    }
    else if (value.is_structured())
    {
        use(std::string_view());
    }
    else
    {
        use(std::string_view(Serialization::DumpJSON(value)));
    }
}

// The children an element gets. Of a value: a member per object member, named
// by its key, and an unnamed one per array item. Of a list: every item of an
// array or object, under the list's item name (`listItems`).
template <typename Visit>
void ForEachChild(json const& value, std::optional<std::string_view> listItems, Visit&& visit)
{
    if (!value.is_structured())
    {
        return;
    }
    if (listItems)
    {
        for (json const& item : value)
        {
            visit(*listItems, item);
        }
    }
    else if (value.is_object())
    {
        for (auto const& [key, member] : value.items())
        {
            visit(std::string_view(key), member);
        }
    }
    else
    {
        for (json const& item : value)
        {
            visit(std::string_view(), item);
        }
    }
}

// The attributes the writer takes from a child "<xmlattr>" of an element:
// that child's own children.
void AppendAttributes(std::string& out, json const& attributes, std::optional<std::string_view> listItems)
{
    ForEachChild(attributes, listItems, [&](std::string_view name, json const& value) {
        WithData(value, [&](std::string_view data) { AppendAttribute(out, name, data); });
    });
}

// An element made from a value, as the property tree the store built of it
// was written: a scalar as text, a structured value as children, a member
// "<xmlattr>" as attributes.
void AppendValue(std::string& out, std::string_view name, json const& value)
{
    if (!value.is_structured())
    {
        WithData(value, [&](std::string_view data) {
            if (data.empty())
            {
                AppendEmptyElement(out, name);
                return;
            }
            out.push_back('<');
            out.append(name);
            out.push_back('>');
            AppendEscaped(out, data);
            AppendEndTag(out, name);
        });
        return;
    }
    if (value.empty())
    {
        AppendEmptyElement(out, name);
        return;
    }
    out.push_back('<');
    out.append(name);
    auto const attributes = value.is_object() ? value.find(PropertyTreeXML::kAttributes) : value.end();
    if (attributes != value.end())
    {
        AppendAttributes(out, *attributes, std::nullopt);
        if (value.size() == 1)
        {
            out.append("/>");
            return;
        }
    }
    out.push_back('>');
    ForEachChild(value, std::nullopt, [&](std::string_view child, json const& member) {
        if (child != PropertyTreeXML::kAttributes)
        {
            AppendValue(out, child, member);
        }
    });
    AppendEndTag(out, name);
}

void AppendList(std::string& out, std::string const& key, json const& list)
{
    std::string const itemName = ConfigurationShape::ItemName(key);
    if (!list.is_structured() || list.empty())
    {
        AppendEmptyElement(out, key);
        return;
    }
    out.push_back('<');
    out.append(key);
    out.push_back('>');
    for (json const& item : list)
    {
        AppendValue(out, itemName, item);
    }
    AppendEndTag(out, key);
}

// Reads the document: the root's children become the lists, their children
// the items; text of the root and of the lists is not looked at. Faults of
// the content are kept until the document has been read whole, so a document
// that does not parse is refused as such, whatever it holds before the fault.
class ConfigurationReader final : public Common::IXMLContentHandler
{
public:
    ConfigurationMembers Read(std::string_view xml, Common::XMLReadLimits const& limits)
    {
        Common::ReadXML(xml, limits, *this);
        if (!rootFound_)
        {
            PropertyTreeXML::ThrowNoSuchNode(kRootName);
        }
        if (failed_)
        {
            PropertyTreeXML::ThrowJSONWriterRefusal();
        }
        return std::move(members_);
    }

private:
    void StartElement(std::string_view name, Common::XMLAttributes const& attributes) override
    {
        ++depth_;
        if (depth_ == 1)
        {
            rootFound_ = name == kRootName;
            if (rootFound_ && attributes.Count() > 0)
            {
                RootAttributes(attributes);
            }
            return;
        }
        if (!rootFound_ || failed_)
        {
            return;
        }
        if (depth_ == 2)
        {
            list_ = &StartList(name);
            if (attributes.Count() > 0)
            {
                list_->push_back(ElementJSON::Attributes(attributes));
            }
        }
        else if (depth_ == 3)
        {
            item_.emplace(attributes);
        }
        else
        {
            item_->StartElement(name, attributes);
        }
    }

    void EndElement() override
    {
        if (item_ && item_->EndElement())
        {
            if (item_->Failed())
            {
                Fail();
            }
            else
            {
                list_->push_back(item_->Take());
            }
            item_.reset();
        }
        --depth_;
    }

    void Text(std::string_view text, Common::XMLTextKind kind) override
    {
        if (item_)
        {
            item_->Text(text, kind);
        }
    }

    void Markup() override
    {
        if (item_)
        {
            item_->Markup();
        }
    }

    json& StartList(std::string_view name)
    {
        members_.names.append(name);
        members_.names.push_back('\n');
        return members_.lists[std::string(name)] = json::array();
    }

    // The root's attributes are a list "<xmlattr>" of one item per
    // attribute, each an element holding the value as text: the item is
    // empty, or it has text and the JSON writer refuses it.
    void RootAttributes(Common::XMLAttributes const& attributes)
    {
        json& list = StartList(PropertyTreeXML::kAttributes);
        for (std::size_t index = 0; index < attributes.Count(); ++index)
        {
            if (!attributes.Value(index).empty())
            {
                Fail();
                return;
            }
            list.push_back(json::object());
        }
    }

    void Fail()
    {
        failed_ = true;
        members_ = ConfigurationMembers();
        list_ = nullptr;
    }

    ConfigurationMembers members_;
    json* list_ = nullptr;
    std::optional<ElementJSON> item_;
    std::size_t depth_ = 0;
    bool rootFound_ = false;
    bool failed_ = false;
};
} // namespace

std::string WriteConfigurationXML(json const& document, std::size_t expectedBytes)
{
    std::string out;
    out.reserve(expectedBytes);
    out.append(PropertyTreeXML::kDeclaration);
    if (!document.is_object() || document.empty())
    {
        AppendEmptyElement(out, kRootName);
        return out;
    }
    out.push_back('<');
    out.append(kRootName);
    auto const attributes = document.find(PropertyTreeXML::kAttributes);
    if (attributes != document.end())
    {
        AppendAttributes(out, *attributes, ConfigurationShape::ItemName(PropertyTreeXML::kAttributes));
        if (document.size() == 1)
        {
            out.append("/>");
            return out;
        }
    }
    out.push_back('>');
    for (auto const& [key, list] : document.items())
    {
        if (key != PropertyTreeXML::kAttributes)
        {
            AppendList(out, key, list);
        }
    }
    AppendEndTag(out, kRootName);
    return out;
}

ConfigurationMembers ReadConfigurationXML(std::string_view xml, Common::XMLReadLimits const& limits)
{
    return ConfigurationReader().Read(xml, limits);
}
} // namespace NTAL
