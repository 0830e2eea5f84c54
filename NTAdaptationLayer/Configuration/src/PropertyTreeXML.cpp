/*
 * Helpers for reading and writing property-tree XML. TextGatherer gathers an element's text piece
 * by piece: it collapses each stretch of blanks to one space, drops leading and trailing blanks,
 * keeps references as given and passes CDATA through unchanged. The Append functions write markup
 * with the five XML entities escaped, and EscapedSize predicts exactly how many characters
 * AppendEscaped writes. The two Throw functions raise the Boost exception types that ptree lookups
 * and its JSON writer throw.
 */
#include <NTAL/Configuration/Detail/PropertyTreeXML.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstddef>

namespace NTAL::PropertyTreeXML
{
namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsSpacesOnly(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// The writer's entity reference for a character, or nothing.
std::string_view Entity(char c)
{
    switch (c)
    {
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '&':
        return "&amp;";
    case '"':
        return "&quot;";
    case '\'':
        return "&apos;";
    default:
        return {};
    }
}

// A value made only of spaces gets its first space as a character reference, so it is not entirely
// literal blanks that a reader collapsing blanks would drop.
constexpr std::string_view kFirstSpace = "&#32;";
} // namespace

// Literal "  a \n b  " leaves "a b " in run_, which End trims to "a b". A reference piece is
// appended as given and counts as non-blank, so blanks after it become one space.
void TextGatherer::Add(std::string_view piece, Common::XMLTextKind kind, std::string& text)
{
    switch (kind)
    {
    case Common::XMLTextKind::CData:
        // Ends the pending run first so text keeps its order; CDATA itself keeps every blank.
        End(text);
        text.append(piece);
        return;
    case Common::XMLTextKind::Reference:
        run_.append(piece);
        started_ = true;
        inBlanks_ = false;
        return;
    case Common::XMLTextKind::Literal:
        if (run_.empty())
        {
            // Most texts come in one piece: no room to spare once it is in.
            run_.reserve(piece.size());
        }
        for (char const c : piece)
        {
            if (!IsBlank(c))
            {
                run_.push_back(c);
                started_ = true;
                inBlanks_ = false;
            }
            else if (started_ && !inBlanks_)
            {
                run_.push_back(' ');
                inBlanks_ = true;
            }
        }
        return;
    }
}

void TextGatherer::End(std::string& text)
{
    if (!run_.empty() && run_.back() == ' ')
    {
        run_.pop_back();
    }
    if (text.empty())
    {
        // Swapping leaves run_ holding the empty string, which Drop then resets anyway.
        text.swap(run_); // the usual case, one run: no copy
    }
    else
    {
        text.append(run_);
    }
    Drop();
}

void TextGatherer::Drop()
{
    run_.clear();
    started_ = false;
    inBlanks_ = false;
}

void ThrowNoSuchNode(std::string_view path)
{
    // Raises the type ptree's own path lookups throw, so one catch covers both.
    throw boost::property_tree::ptree_bad_path("No such node",
                                               boost::property_tree::ptree::path_type(std::string(path)));
}

void ThrowJSONWriterRefusal()
{
    throw boost::property_tree::json_parser::json_parser_error("ptree contains data that cannot be represented in JSON format",
                                                  std::string(), 0);
}

void AppendEscaped(std::string& out, std::string_view text)
{
    if (text.empty())
    {
        return;
    }
    if (IsSpacesOnly(text))
    {
        // "   " becomes "&#32;  ".
        out.append(kFirstSpace);
        out.append(text.size() - 1, ' ');
        return;
    }
    // Runs of plain characters go over at once.
    std::size_t plain = 0;
    for (std::size_t index = 0; index < text.size(); ++index)
    {
        std::string_view const entity = Entity(text[index]);
        if (!entity.empty())
        {
            // Plain characters since the last entity are written before it: "a<b" gives "a",
            // "&lt;", "b".
            out.append(text.substr(plain, index - plain));
            out.append(entity);
            plain = index + 1;
        }
    }
    out.append(text.substr(plain));
}

// Must match AppendEscaped character for character: "a<b" counts 1 + 4 + 1 = 6, "   " counts 5 + 2
// = 7, and an empty text counts 0.
std::size_t EscapedSize(std::string_view text)
{
    if (!text.empty() && IsSpacesOnly(text))
    {
        return kFirstSpace.size() + text.size() - 1;
    }
    std::size_t size = 0;
    for (char const c : text)
    {
        std::size_t const entity = Entity(c).size();
        size += entity == 0 ? 1 : entity;
    }
    return size;
}
void AppendAttribute(std::string& out, std::string_view name, std::string_view value)
{
    // Only the value is escaped; its quotes become &quot;, so the attribute cannot end early.
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    AppendEscaped(out, value);
    out.push_back('"');
}

void AppendEmptyElement(std::string& out, std::string_view name)
{
    out.push_back('<');
    out.append(name);
    out.append("/>");
}

void AppendEndTag(std::string& out, std::string_view name)
{
    out.append("</");
    out.append(name);
    out.push_back('>');
}
} // namespace NTAL::PropertyTreeXML
