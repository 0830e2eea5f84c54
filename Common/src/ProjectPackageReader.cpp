#include "ProjectPackageReader.h"

#include <Common/ProjectStoreRecallException.h>

#include <expat.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace Common::Package
{
std::array<char const*, HeaderFieldCount> const kHeaderFieldNames = {"Name", "Description", "Owner", "Timestamp",
                                                                     "Version"};

namespace
{
// What an open element is to the reader.
enum class Role : std::uint8_t
{
    Ignored,
    Root,
    Header,
    HeaderField,
    Dependencies,
    Components,
    Component,
    Body,
    System,
    Devices,
    Device,
    Settings,
    Count,
};

// Sections below the root: each is entered for the first element of its name
// only, below the first of its parent.
struct Section
{
    Role parent;
    std::string_view name;
    Role role;
};

constexpr Section kSections[] = {
    {Role::Root, "Header", Role::Header},
    {Role::Root, "Dependencies", Role::Dependencies},
    {Role::Root, "Body", Role::Body},
    {Role::Dependencies, "Components", Role::Components},
    {Role::Body, "System", Role::System},
    {Role::System, "Devices", Role::Devices},
};

// The children of a list section become entries; which of their attributes
// are kept.
struct ListSection
{
    Role list;
    Role entry;
    std::string_view listedName;
    std::string_view keyAttribute;
    std::string_view typeAttribute; // empty: none
};

constexpr ListSection kLists[] = {
    {Role::Components, Role::Component, "Component", "name", ""},
    {Role::Devices, Role::Device, "Device", "deviceUUID", "deviceTypeID"},
};

constexpr std::string_view kRootNames[] = {"Package", "TolvoPackage"};

// Small slices keep expat's own buffer small: it copies what it is given.
constexpr std::size_t kChunkBytes = 64 * 1024;

struct OpenElement
{
    Role role = Role::Ignored;
    std::size_t field = 0;    // HeaderField: which one
    Entry* entry = nullptr; // Component, Device and their Settings
};

class Reader
{
public:
    explicit Reader(PackageReadLimits const& limits) : limits_(limits) {}

    Document Read(std::string_view xml)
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
        XML_SetStartDoctypeDeclHandler(parser_, &Reader::OnDoctype);

        std::size_t offset = 0;
        do
        {
            std::size_t const length = std::min(kChunkBytes, xml.size() - offset);
            bool const final = offset + length == xml.size();
            if (XML_Parse(parser_, xml.data() + offset, static_cast<int>(length), final) != XML_STATUS_OK)
            {
                Fail();
            }
            offset += length;
        } while (offset < xml.size());
        return std::move(document_);
    }

private:
    static_assert(kChunkBytes <= INT_MAX);

    [[noreturn]] void Fail()
    {
        if (error_)
        {
            std::rethrow_exception(error_);
        }
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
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

    void Refuse(std::string message) { Stop(std::make_exception_ptr(ProjectStoreRecallException(ProjectFailureKind::Malformed, std::move(message)))); }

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

    static void XMLCALL OnStart(void* self, XML_Char const* name, XML_Char const** attributes)
    {
        auto& reader = *static_cast<Reader*>(self);
        reader.Guarded([&] { reader.Start(name, attributes); });
    }

    static void XMLCALL OnEnd(void* self, XML_Char const*)
    {
        auto& reader = *static_cast<Reader*>(self);
        reader.Guarded([&] { reader.open_.pop_back(); });
    }

    static void XMLCALL OnText(void* self, XML_Char const* text, int length)
    {
        auto& reader = *static_cast<Reader*>(self);
        reader.Guarded([&] { reader.Text(std::string_view(text, static_cast<std::size_t>(length))); });
    }

    static void XMLCALL OnDoctype(void* self, XML_Char const*, XML_Char const*, XML_Char const*, int)
    {
        auto& reader = *static_cast<Reader*>(self);
        reader.Guarded([&] { reader.Refuse("DOCTYPE declarations are not allowed."); });
    }

    void Start(std::string_view name, XML_Char const** attributes)
    {
        if (open_.size() >= limits_.maxDepth)
        {
            Refuse("XML nesting deeper than " + std::to_string(limits_.maxDepth) + " levels.");
            return;
        }
        if (++elements_ > limits_.maxElements)
        {
            Refuse("XML with more than " + std::to_string(limits_.maxElements) + " elements.");
            return;
        }
        open_.push_back(Classify(name, attributes));
    }

    OpenElement Classify(std::string_view name, XML_Char const** attributes)
    {
        if (open_.empty())
        {
            if (std::find(std::begin(kRootNames), std::end(kRootNames), name) == std::end(kRootNames))
            {
                return {};
            }
            document_.rootName = name;
            return {Role::Root};
        }
        OpenElement const& parent = open_.back();
        switch (parent.role)
        {
        case Role::Header:
            return HeaderField(name);
        case Role::Components:
        case Role::Devices:
            return ListEntry(parent.role, name, attributes);
        case Role::Component:
        case Role::Device:
            return EntrySettings(*parent.entry, name, attributes);
        default:
            return EnterSection(parent.role, name);
        }
    }

    OpenElement EnterSection(Role parent, std::string_view name)
    {
        for (Section const& section : kSections)
        {
            if (section.parent == parent && section.name == name && !entered_.test(static_cast<std::size_t>(section.role)))
            {
                entered_.set(static_cast<std::size_t>(section.role));
                document_.hasHeader = document_.hasHeader || section.role == Role::Header;
                return {section.role};
            }
        }
        return {};
    }

    OpenElement HeaderField(std::string_view name)
    {
        for (std::size_t field = 0; field < HeaderFieldCount; ++field)
        {
            if (name == kHeaderFieldNames[field] && !document_.header[field])
            {
                document_.header[field].emplace();
                return {Role::HeaderField, field};
            }
        }
        return {};
    }

    OpenElement ListEntry(Role list, std::string_view name, XML_Char const** attributes)
    {
        ListSection const& section = *std::find_if(std::begin(kLists), std::end(kLists),
                                                   [&](ListSection const& s) { return s.list == list; });
        auto& entries = list == Role::Components ? document_.components : document_.devices;
        Entry& entry = entries.emplace_back();
        entry.listed = name == section.listedName;
        for (XML_Char const** attribute = attributes; *attribute; attribute += 2)
        {
            std::string_view const attributeName = attribute[0];
            if (attributeName == section.keyAttribute)
            {
                entry.key = Keep(attribute[1]);
                entry.hasKey = true;
            }
            else if (!section.typeAttribute.empty() && attributeName == section.typeAttribute)
            {
                entry.typeID = Keep(attribute[1]);
                entry.hasTypeID = true;
            }
        }
        return {section.entry, 0, &entry};
    }

    OpenElement EntrySettings(Entry& entry, std::string_view name, XML_Char const** attributes)
    {
        if (name != "Settings" || entry.hasSettings)
        {
            return {};
        }
        entry.hasSettings = true;
        entry.settings.offset = document_.texts.size();
        for (XML_Char const** attribute = attributes; *attribute; attribute += 2)
        {
            if (std::strcmp(attribute[0], "encoding") == 0)
            {
                entry.encoding = std::strcmp(attribute[1], "base64") == 0 ? Encoding::Base64 : Encoding::Other;
            }
        }
        return {Role::Settings, 0, &entry};
    }

    Span Keep(std::string_view text)
    {
        Span const span{document_.texts.size(), text.size()};
        document_.texts.append(text);
        return span;
    }

    // Only an element's own text is kept; everything below a kept element is
    // ignored, so its pieces land next to each other in the buffer.
    void Text(std::string_view text)
    {
        if (open_.empty())
        {
            return;
        }
        OpenElement const& element = open_.back();
        if (element.role == Role::HeaderField)
        {
            document_.header[element.field]->append(text);
        }
        else if (element.role == Role::Settings)
        {
            document_.texts.append(text);
            element.entry->settings.length += text.size();
        }
    }

    PackageReadLimits const limits_;
    XML_Parser parser_ = nullptr;
    std::exception_ptr error_;
    std::vector<OpenElement> open_;
    std::bitset<static_cast<std::size_t>(Role::Count)> entered_;
    std::size_t elements_ = 0;
    Document document_;
};
} // namespace

Document ReadDocument(std::string_view xml, PackageReadLimits const& limits)
{
    return Reader(limits).Read(xml);
}
} // namespace Common::Package
