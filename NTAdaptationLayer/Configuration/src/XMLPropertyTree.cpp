/*
 * ReadXMLTree turns XML text into a Boost ptree. Common::ReadXML streams the content into a
 * TreeBuilder, which appends each element as a child of the innermost open one, in document order.
 * Attributes go under a "<xmlattr>" child, as with read_xml. Text is gathered in runs with blanks
 * collapsed, and each run ends at markup. open_ is the stack of elements being filled, with the
 * root at its bottom.
 */
#include <NTAL/Configuration/XMLPropertyTree.h>

#include <string>
#include <vector>

namespace NTAL
{
namespace
{
using boost::property_tree::ptree;

// The child under which read_xml, and the XML writer, keep attributes.
constexpr char const* kAttributes = "<xmlattr>";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class TreeBuilder final : public Common::IXMLContentHandler
{
public:
    // Moves the root out, so the builder holds an empty tree afterwards.
    ptree Take() { return std::move(root_); }

    void StartElement(std::string_view name, Common::XMLAttributes const& attributes) override
    {
        // Text before a child belongs to the parent: "<a>x<b/>y</a>" gives a the data "xy".
        EndRun();
        ptree& element = open_.back()->push_back({std::string(name), ptree()})->second;
        if (attributes.Count() > 0)
        {
            // The attribute child is added only when there is at least one attribute.
            ptree& list = element.push_back({kAttributes, ptree()})->second;
            for (std::size_t index = 0; index < attributes.Count(); ++index)
            {
                list.push_back({std::string(attributes.Name(index)), ptree(std::string(attributes.Value(index)))});
            }
        }
        open_.push_back(&element);
    }

    void EndElement() override
    {
        EndRun();
        open_.pop_back();
    }

    void Text(std::string_view text, Common::XMLTextKind kind) override
    {
        switch (kind)
        {
        case Common::XMLTextKind::CData:
            EndRun();
            // CDATA goes straight into the element's data, blanks and all, after any pending run.
            open_.back()->data().append(text);
            return;
        case Common::XMLTextKind::Reference:
            run_.append(text);
            started_ = true;
            inBlanks_ = false;
            return;
        case Common::XMLTextKind::Literal:
            for (char const c : text)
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

    // Other markup also splits text: "a <!--c--> b" gives "ab", because the run "a " loses its
    // trailing space and " b" starts afresh without its leading blank.
    void Markup() override { EndRun(); }

private:
    // A run of text ends at markup: its last space goes, the rest joins the
    // element's text.
    void EndRun()
    {
        if (!run_.empty() && run_.back() == ' ')
        {
            run_.pop_back();
        }
        if (!run_.empty())
        {
            open_.back()->data().append(run_);
            run_.clear();
        }
        started_ = false;
        inBlanks_ = false;
    }

    ptree root_;
    // Starts with the root so the first element has a parent to attach to.
    std::vector<ptree*> open_{&root_};
    std::string run_;
    bool started_ = false;  // the run's leading blanks are behind it
    bool inBlanks_ = false; // the last character of the run came from blanks
};
} // namespace

ptree ReadXMLTree(std::string_view xml, Common::XMLReadLimits const& limits)
{
    TreeBuilder builder;
    Common::ReadXML(xml, limits, builder);
    return builder.Take();
}
} // namespace NTAL
