#include <Common/XMLReader.h>

#include <expat.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace Common
{
namespace
{
// Small slices keep expat's own buffer small: it copies what it is given.
constexpr std::size_t kChunkBytes = 64 * 1024;
static_assert(kChunkBytes <= INT_MAX);

constexpr char const* kDoctypeRefused = "DOCTYPE declarations are not allowed.";

class Reader
{
public:
    Reader(std::string_view xml, XMLReadLimits const& limits, IXMLContentHandler& handler)
        : xml_(xml), limits_(limits), handler_(handler)
    {
    }

    void Read()
    {
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> const parser(XML_ParserCreate("UTF-8"),
                                                                                  &XML_ParserFree);
        if (!parser)
        {
            throw std::bad_alloc();
        }
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
        XML_SetCharacterDataHandler(parser_, &Reader::OnText);
        XML_SetCdataSectionHandler(parser_, &Reader::OnCDataStart, &Reader::OnCDataEnd);
        XML_SetCommentHandler(parser_, &Reader::OnComment);
        XML_SetProcessingInstructionHandler(parser_, &Reader::OnInstruction);
        XML_SetStartDoctypeDeclHandler(parser_, &Reader::OnDoctype);
        XML_SetEntityDeclHandler(parser_, &Reader::OnEntity);
        XML_SetNotationDeclHandler(parser_, &Reader::OnNotation);
        XML_SetSkippedEntityHandler(parser_, &Reader::OnSkippedEntity);

        std::size_t offset = 0;
        do
        {
            std::size_t const length = std::min(kChunkBytes, xml_.size() - offset);
            bool const final = offset + length == xml_.size();
            if (XML_Parse(parser_, xml_.data() + offset, static_cast<int>(length), final) != XML_STATUS_OK)
            {
                Fail();
            }
            offset += length;
        } while (offset < xml_.size());
    }

private:
    [[noreturn]] void Fail()
    {
        if (error_)
        {
            std::rethrow_exception(error_);
        }
        throw XMLReadException(std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                               std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                               std::to_string(XML_GetCurrentColumnNumber(parser_) + 1));
    }

    // Ends the parse; XML_Parse then returns an error and Fail throws this.
    void Stop(std::exception_ptr error)
    {
        if (!error_)
        {
            error_ = std::move(error);
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    void Refuse(std::string message) { Stop(std::make_exception_ptr(XMLReadException(std::move(message)))); }

    // Handlers run inside expat: nothing may leave them.
    template <typename Function>
    void Guarded(Function function) noexcept
    {
        if (error_)
        {
            return; // expat may still report what it had in hand
        }
        try
        {
            function();
        }
        catch (...)
        {
            Stop(std::current_exception());
        }
    }

    static Reader& Of(void* self) { return *static_cast<Reader*>(self); }

    static void XMLCALL OnStart(void* self, XML_Char const* name, XML_Char const** attributes)
    {
        auto& reader = Of(self);
        reader.Guarded([&] { reader.Start(name, attributes); });
    }

    static void XMLCALL OnEnd(void* self, XML_Char const*)
    {
        auto& reader = Of(self);
        reader.Guarded([&] {
            --reader.depth_;
            reader.handler_.EndElement();
        });
    }

    static void XMLCALL OnText(void* self, XML_Char const* text, int length)
    {
        auto& reader = Of(self);
        reader.Guarded([&] {
            reader.handler_.Text(std::string_view(text, static_cast<std::size_t>(length)), reader.Kind());
        });
    }

    static void XMLCALL OnCDataStart(void* self) { Of(self).inCData_ = true; }
    static void XMLCALL OnCDataEnd(void* self) { Of(self).inCData_ = false; }

    static void XMLCALL OnComment(void* self, XML_Char const*)
    {
        auto& reader = Of(self);
        reader.Guarded([&] { reader.handler_.Markup(); });
    }

    static void XMLCALL OnInstruction(void* self, XML_Char const*, XML_Char const*)
    {
        auto& reader = Of(self);
        reader.Guarded([&] { reader.handler_.Markup(); });
    }

    // An internal subset alone changes nothing that reaches the handler; an
    // external identifier would name text outside the document.
    static void XMLCALL OnDoctype(void* self, XML_Char const*, XML_Char const* systemID, XML_Char const* publicID, int)
    {
        auto& reader = Of(self);
        if (systemID != nullptr || publicID != nullptr)
        {
            reader.Guarded([&] { reader.Refuse(kDoctypeRefused); });
        }
    }

    static void XMLCALL OnEntity(void* self, XML_Char const*, int, XML_Char const*, int, XML_Char const*,
                                 XML_Char const*, XML_Char const*, XML_Char const*)
    {
        auto& reader = Of(self);
        reader.Guarded([&] { reader.Refuse(kDoctypeRefused); });
    }

    static void XMLCALL OnNotation(void* self, XML_Char const*, XML_Char const*, XML_Char const*, XML_Char const*)
    {
        auto& reader = Of(self);
        reader.Guarded([&] { reader.Refuse(kDoctypeRefused); });
    }

    // A reference expat leaves unexpanded: its declaration may be outside
    // the document, so the text is not what the document means.
    static void XMLCALL OnSkippedEntity(void* self, XML_Char const*, int)
    {
        auto& reader = Of(self);
        reader.Guarded([&] { reader.Refuse(kDoctypeRefused); });
    }

    void Start(XML_Char const* name, XML_Char const** attributes)
    {
        if (depth_ >= limits_.maxDepth)
        {
            Refuse("XML nesting deeper than " + std::to_string(limits_.maxDepth) + " levels.");
            return;
        }
        if (++elements_ > limits_.maxElements)
        {
            Refuse("XML with more than " + std::to_string(limits_.maxElements) + " elements.");
            return;
        }
        ++depth_;
        // Defaulted attributes follow the specified ones; they are left out.
        auto const specified = static_cast<std::size_t>(XML_GetSpecifiedAttributeCount(parser_));
        handler_.StartElement(name, XMLAttributes(attributes, specified / 2));
    }

    // Inside a CDATA section everything is its content; outside, expat hands
    // every reference over as a piece of its own, which starts at the "&".
    XMLTextKind Kind() const
    {
        if (inCData_)
        {
            return XMLTextKind::CData;
        }
        auto const index = XML_GetCurrentByteIndex(parser_);
        bool const reference = index >= 0 && static_cast<std::size_t>(index) < xml_.size() &&
                               xml_[static_cast<std::size_t>(index)] == '&';
        return reference ? XMLTextKind::Reference : XMLTextKind::Literal;
    }

    std::string_view const xml_;
    XMLReadLimits const limits_;
    IXMLContentHandler& handler_;
    XML_Parser parser_ = nullptr;
    std::exception_ptr error_;
    std::size_t depth_ = 0;
    std::size_t elements_ = 0;
    bool inCData_ = false;
};
} // namespace

void ReadXML(std::string_view xml, XMLReadLimits const& limits, IXMLContentHandler& handler)
{
    Reader(xml, limits, handler).Read();
}

// The text is valid UTF-8 (surrogates cannot occur), so only the control
// characters and U+FFFE and U+FFFF (EF BF BE, EF BF BF) remain to be refused.
bool IsXMLText(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        {
            return false;
        }
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
        {
            return false;
        }
    }
    return true;
}
} // namespace Common
