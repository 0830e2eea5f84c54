/*
 * Checks that a JSON configuration document has a shape its XML form can hold, and estimates the
 * size of that form. Check walks the document by level: the document is an object, its members are
 * lists of objects, and the members of each item sit at level 3 and deeper. Every key must pass
 * IsXMLName, which applies ASCII rules itself and passes names with other bytes to the XML reader.
 * Measure sums elements, depth and bytes over the same tree, and uses ItemName to name array
 * items.
 */
#include "ConfigurationShape.h"

#include <NTAL/Configuration/Detail/PropertyTreeXML.h>

#include <Common/XMLReader.h>
#include <Serialization/JSONText.h>

#include <algorithm>
#include <stdexcept>

namespace NTAL::ConfigurationShape
{
namespace
{
// ASCII letters, '_' and ':' may start a name; IsASCIIName adds digits, '-' and '.' for later
// characters.
bool IsASCIINameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool IsASCIIName(char c)
{
    return IsASCIINameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Reads back the one element of "<name/>": expat's own rules decide names
// beyond ASCII, so the writer never writes a name the reader refuses.
class NameProbe final : public Common::IXMLContentHandler
{
public:
    void StartElement(std::string_view name, Common::XMLAttributes const&) override { name_ = name; }
    void EndElement() override {}
    void Text(std::string_view, Common::XMLTextKind) override {}

    std::string const& Name() const { return name_; }

private:
    std::string name_;
};

bool ExpatReadsName(std::string_view name)
{
    NameProbe probe;
    try
    {
        Common::ReadXML("<" + std::string(name) + "/>", Common::XMLReadLimits{1, 1}, probe);
    }
    catch (Common::XMLReadException const&)
    {
        return false;
    }
    // Parsing is not enough: the name read back must equal the whole input.
    return probe.Name() == name;
}

[[noreturn]] void Refuse(std::string const& name, char const* what)
{
    throw std::invalid_argument("Configuration member '" + name + "' " + what);
}

// Each key is checked before its value, so the exception names the first bad key in the object's
// iteration order.
void CheckMembers(nlohmann::json const& object, std::size_t level)
{
    for (auto const& [key, member] : object.items())
    {
        if (!IsXMLName(key))
        {
            Refuse(key, "is not an XML name.");
        }
        Check(member, level, key);
    }
}
} // namespace

// Example: {"zones":[{"id":1,"geo":{"x":"a"}}]} is an object at 0; "zones" is an array of objects
// at 1; "id" and "geo" are at 3; "x" is at 4 and its string must pass IsXMLText.
void Check(nlohmann::json const& value, std::size_t level, std::string const& name)
{
    switch (level)
    {
    case 0:
        if (!value.is_object())
        {
            Refuse(name, "is not an object.");
        }
        CheckMembers(value, kListLevel);
        return;
    case kListLevel:
        if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](auto const& item) { return item.is_object(); }))
        {
            Refuse(name, "is not a list of objects.");
        }
        for (auto const& item : value)
        {
            // Item members go straight to level 3, so the kItemLevel case below runs only when a
            // caller passes level 2 itself.
            CheckMembers(item, kItemLevel + 1);
        }
        return;
    case kItemLevel:
        if (!value.is_object())
        {
            Refuse(name, "is not a list of objects.");
        }
        CheckMembers(value, kItemLevel + 1);
        return;
    // Numbers, booleans and null pass at level 3 and deeper without any check.
    default:
        if (value.is_array())
        {
            Refuse(name, "holds an array inside an item.");
        }
        if (value.is_object())
        {
            CheckMembers(value, level + 1);
        }
        else if (value.is_string() && !Common::IsXMLText(value.get_ref<std::string const&>()))
        {
            Refuse(name, "holds a character that XML does not allow.");
        }
        return;
    }
}

// Example: Measure({"id":1}, "zone") gives 13 bytes for the zone tags, plus 9 for the id tags and
// 1 for "1". That is 2 elements, depth 2 and 23 bytes, the length of "<zone><id>1</id></zone>".
Extent Measure(nlohmann::json const& value, std::string_view name)
{
    // "<name>" and "</name>".
    Extent extent{1, 1, 2 * name.size() + 5};
    auto const add = [&](Extent const& inner) {
        extent.elements += inner.elements;
        // Each child subtree sits one level below this element, so its depth counts one more.
        extent.depth = std::max(extent.depth, inner.depth + 1);
        extent.bytes += inner.bytes;
    };
    switch (value.type())
    {
    case nlohmann::json::value_t::object:
        for (auto const& [key, member] : value.items())
        {
            add(Measure(member, key));
        }
        break;
    case nlohmann::json::value_t::array: {
        std::string const itemName = ItemName(name);
        for (auto const& item : value)
        {
            add(Measure(item, itemName));
        }
        break;
    }
    case nlohmann::json::value_t::string:
        extent.bytes += PropertyTreeXML::EscapedSize(value.get_ref<std::string const&>());
        break;
    default:
        // Other scalars count as their JSON text, for example null as the 4 bytes of "null".
        extent.bytes += Serialization::DumpJSON(value).size();
        break;
    }
    return extent;
}

std::size_t DocumentFrameBytes()
{
    // An empty object measured as the root counts 2 × 13 + 5 = 31 bytes, the length of
    // "<configuration></configuration>".
    return PropertyTreeXML::kDeclaration.size() + Measure(nlohmann::json::object(), kRootName).bytes;
}

bool IsXMLName(std::string_view name)
{
    if (name.empty())
    {
        return false;
    }
    bool ascii = true;
    // Every ASCII byte is checked here, even when the name also has non-ASCII bytes. For example
    // "1zone" fails, "zone1" passes, and "zöne" goes to the reader.
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        char const c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80)
        {
            ascii = false;
        }
        else if (!(i == 0 ? IsASCIINameStart(c) : IsASCIIName(c)))
        {
            return false;
        }
    }
    return ascii || ExpatReadsName(name);
}

std::string ItemName(std::string_view key)
{
    // For example, "zones" gives "zone" and "ss" gives "s". "Zones", "s" and "impedance_sweeps"
    // all give "entry", because of upper case, length or '_'.
    bool const plural = key.size() >= 2 && key.back() == 's' &&
                        std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return plural ? std::string(key.substr(0, key.size() - 1)) : "entry";
}
} // namespace NTAL::ConfigurationShape
