/*
 * Writes elements back as XML while the reader's callbacks arrive. A start tag is left unclosed
 * until the element's first child or its end, so an element with neither children nor text becomes
 * "<name/>". Text is kept only for elements started with keepsText, and it is collected into the
 * open element's own string.
 */
#include <NTAL/Configuration/Detail/ElementXML.h>

namespace NTAL
{
using PropertyTreeXML::AppendEscaped;

void ElementXML::StartElement(std::string_view name, Common::XMLAttributes const& attributes, bool keepsText)
{
    if (!open_.empty())
    {
        Open& parent = open_.back();
        OpenText();
        // The parent's start tag is closed on its first child. contentAt marks where the parent's
        // content begins, for text that comes in later.
        if (!parent.hasChildren)
        {
            out_.push_back('>');
            parent.contentAt = out_.size();
            parent.hasChildren = true;
        }
    }
    out_.push_back('<');
    out_.append(name);
    for (std::size_t index = 0; index < attributes.Count(); ++index)
    {
        PropertyTreeXML::AppendAttribute(out_, attributes.Name(index), attributes.Value(index));
    }
    open_.push_back({std::string(name), {}, 0, keepsText, false});
}

void ElementXML::EndElement()
{
    std::string const& text = OpenText();
    Open const& element = open_.back();
    if (!element.hasChildren)
    {
        if (text.empty())
        {
            out_.append("/>");
        }
        else
        {
            out_.push_back('>');
            AppendEscaped(out_, text);
            PropertyTreeXML::AppendEndTag(out_, element.name);
        }
    }
    else
    {
        if (!text.empty())
        {
            std::string escaped;
            AppendEscaped(escaped, text);
            // Text of an element with children goes in at contentAt, right after its start tag, so
            // it comes out ahead of every child.
            out_.insert(element.contentAt, escaped);
        }
        PropertyTreeXML::AppendEndTag(out_, element.name);
    }
    open_.pop_back();
}

void ElementXML::Text(std::string_view text, Common::XMLTextKind kind)
{
    if (!open_.empty() && open_.back().keepsText)
    {
        text_.Add(text, kind, open_.back().text);
    }
}

void ElementXML::Markup()
{
    if (!open_.empty())
    {
        OpenText();
    }
}

std::string& ElementXML::OpenText()
{
    Open& element = open_.back();
    if (element.keepsText)
    {
        text_.End(element.text);
    }
    return element.text;
}
} // namespace NTAL
