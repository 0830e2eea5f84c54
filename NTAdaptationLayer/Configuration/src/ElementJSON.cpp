/*
 * Builds the JSON of one item element as the reader's callbacks arrive: child elements become
 * object members keyed by name, leaf text becomes a string, and attributes go under the attributes
 * key. open_ is a stack of the open elements, with the item at its bottom, and text_ collects text
 * into the top one. EndElement returns true once the item's own end tag passes. After a fault,
 * everything built is dropped and the elements still open are counted, so that the item's end is
 * still found.
 */
#include <NTAL/Configuration/Detail/ElementJSON.h>

#include <utility>

namespace NTAL
{
ElementJSON::ElementJSON(Common::XMLAttributes const& attributes) : value_(nlohmann::json::object())
{
    if (attributes.Count() > 0)
    {
        value_[std::string(PropertyTreeXML::kAttributes)] = Attributes(attributes);
    }
    // An element with attributes counts as having children: its value is already an object, so
    // text in it fails instead of replacing the attributes.
    open_.push_back({&value_, {}, attributes.Count() > 0});
}

nlohmann::json ElementJSON::Attributes(Common::XMLAttributes const& attributes)
{
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t index = 0; index < attributes.Count(); ++index)
    {
        object[std::string(attributes.Name(index))] = attributes.Value(index);
    }
    return object;
}

void ElementJSON::StartElement(std::string_view name, Common::XMLAttributes const& attributes)
{
    if (failed_)
    {
        ++failedDepth_;
        return;
    }
    Open& parent = open_.back();
    text_.End(parent.text);
    // A fresh child starts as null and becomes an object on its first own child.
    if (!parent.hasChildren && !parent.value->is_object())
    {
        *parent.value = nlohmann::json::object();
    }
    parent.hasChildren = true;
    // A later child of the same name replaces the earlier one.
    nlohmann::json& child = (*parent.value)[std::string(name)];
    child = attributes.Count() > 0
                ? nlohmann::json::object({{std::string(PropertyTreeXML::kAttributes), Attributes(attributes)}})
                : nlohmann::json();
    open_.push_back({&child, {}, attributes.Count() > 0});
}

bool ElementJSON::EndElement()
{
    if (failed_)
    {
        if (failedDepth_ == 0)
        {
            return true;
        }
        --failedDepth_;
        return false;
    }
    Open& element = open_.back();
    text_.End(element.text);
    bool const top = open_.size() == 1;
    if (!element.text.empty() && (element.hasChildren || top))
    {
        // Example: for item > a > b, where b has both text and children, open_ holds 3. One
        // element (a) stays open besides the item, so failedDepth_ is 1 and the item's end tag
        // returns true.
        Fail(top ? 0 : open_.size() - 2); // the elements open between this one and the top
        return top;
    }
    // A leaf below the item becomes its text as a string, so an empty leaf reads as "".
    if (!element.hasChildren && !top)
    {
        *element.value = std::move(element.text);
    }
    open_.pop_back();
    return top;
}

void ElementJSON::Text(std::string_view text, Common::XMLTextKind kind)
{
    if (!failed_)
    {
        text_.Add(text, kind, open_.back().text);
    }
}

void ElementJSON::Markup()
{
    if (!failed_)
    {
        text_.End(open_.back().text);
    }
}

void ElementJSON::Fail(std::size_t openBelowTop)
{
    failed_ = true;
    failedDepth_ = openBelowTop;
    // The built tree is dropped now rather than when the item ends, so memory is freed as soon as
    // the item is known to fail.
    open_.clear();
    open_.shrink_to_fit();
    value_ = nullptr;
    text_.Drop();
}
} // namespace NTAL
