/*
 * Implements ReadDocument as an event handler over the shared XML reader. Each start tag is
 * classified from its parent's role into an OpenElement, which is pushed on a stack and popped at
 * its end tag. The stack therefore mirrors the open path, and text is routed by the top element
 * alone. Two tables drive the classification: kSections says which named child enters which
 * section under which parent, and kLists says which attributes of a list child are kept. A bitset
 * records sections already entered, and per-entry flags record a first Settings child, which is
 * how later duplicates fall back to Ignored.
 */
#include "ProjectPackageReader.h"

#include <Common/ProjectStoreRecallException.h>

#include <Common/XMLReader.h>

#include <algorithm>
#include <bitset>
#include <utility>
#include <vector>

namespace Common::Package
{
// The order must match the HeaderField enum, because HeaderField values index this array.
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
    // Count is not a role; it only sizes the entered_ bitset.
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

// Entry goes by parent role, so a Components under a second, ignored Dependencies is never
// entered. No row has Ignored as its parent, so everything below an ignored element stays ignored.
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

// Any other root leaves rootName empty and is pushed as Ignored, so nothing below it is kept.
constexpr std::string_view kRootNames[] = {"Package", "TolvoPackage"};

struct OpenElement
{
    Role role = Role::Ignored;
    std::size_t field = 0;    // HeaderField: which one
    // Points into a deque element, which stays in place while further entries are appended at the
    // back.
    Entry* entry = nullptr; // Component, Device and their Settings
};

class Reader final : public IXMLContentHandler
{
public:
    Document Read(std::string_view xml, PackageReadLimits const& limits)
    {
        try
        {
            ReadXML(xml, XMLReadLimits{limits.maxDepth, limits.maxElements}, *this);
        }
        catch (XMLReadException const& e)
        {
            // Only XMLReadException is translated; other exceptions pass through unchanged.
            throw ProjectStoreRecallException(ProjectFailureKind::Malformed, e.what());
        }
        // document_ is moved out, so one Reader reads one document.
        return std::move(document_);
    }

private:
    void StartElement(std::string_view name, XMLAttributes const& attributes) override
    {
        // Classify treats open_.back() as the parent, so it must run before the push.
        open_.push_back(Classify(name, attributes));
    }

    void EndElement() override { open_.pop_back(); }

    OpenElement Classify(std::string_view name, XMLAttributes const& attributes)
    {
        if (open_.empty())
        {
            if (std::find(std::begin(kRootNames), std::end(kRootNames), name) == std::end(kRootNames))
            {
                // An unrecognized root is still pushed, as Ignored, so the pop in EndElement stays
                // paired with it.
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
            // For these roles parent.entry was set by ListEntry, so it points at the entry being
            // read.
            return EntrySettings(*parent.entry, name, attributes);
        default:
            // HeaderField and Settings parents also land here; no section lists them as parent, so
            // their children are ignored.
            return EnterSection(parent.role, name);
        }
    }

    OpenElement EnterSection(Role parent, std::string_view name)
    {
        for (Section const& section : kSections)
        {
            // A section already entered is skipped, so for example a second Header is Ignored and
            // its fields are never read.
            if (section.parent == parent && section.name == name && !entered_.test(static_cast<std::size_t>(section.role)))
            {
                entered_.set(static_cast<std::size_t>(section.role));
                // Entering a Header sets hasHeader, even when the Header turns out to be empty.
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
            // A repeated field name is Ignored, so only the first occurrence's text is kept.
            // emplace marks the field present even when its element has no text.
            if (name == kHeaderFieldNames[field] && !document_.header[field])
            {
                document_.header[field].emplace();
                return {Role::HeaderField, field};
            }
        }
        return {};
    }

    OpenElement ListEntry(Role list, std::string_view name, XMLAttributes const& attributes)
    {
        // Dereferenced without a check: only Components and Devices reach here, and both have a
        // row in kLists.
        ListSection const& section = *std::find_if(std::begin(kLists), std::end(kLists),
                                                   [&](ListSection const& s) { return s.list == list; });
        auto& entries = list == Role::Components ? document_.components : document_.devices;
        // Every child becomes an entry, whatever its name; for example an Item element under
        // Components gives an entry with listed false.
        Entry& entry = entries.emplace_back();
        entry.listed = name == section.listedName;
        for (std::size_t index = 0; index < attributes.Count(); ++index)
        {
            std::string_view const attributeName = attributes.Name(index);
            // Attribute values go through Keep into texts, so key and typeID are spans into the
            // same buffer as the settings text.
            if (attributeName == section.keyAttribute)
            {
                entry.key = Keep(attributes.Value(index));
                entry.hasKey = true;
            }
            else if (!section.typeAttribute.empty() && attributeName == section.typeAttribute)
            {
                entry.typeID = Keep(attributes.Value(index));
                entry.hasTypeID = true;
            }
        }
        return {section.entry, 0, &entry};
    }

    OpenElement EntrySettings(Entry& entry, std::string_view name, XMLAttributes const& attributes)
    {
        if (name != "Settings" || entry.hasSettings)
        {
            return {};
        }
        entry.hasSettings = true;
        // The offset is fixed now and the length grows in Text. Nothing else is appended
        // meanwhile, because the attributes are already kept and the children of Settings are
        // Ignored.
        entry.settings.offset = document_.texts.size();
        for (std::size_t index = 0; index < attributes.Count(); ++index)
        {
            if (attributes.Name(index) == "encoding")
            {
                // Only the exact value "base64" counts; "Base64" becomes Other, and no encoding
                // attribute leaves Missing.
                entry.encoding = attributes.Value(index) == "base64" ? Encoding::Base64 : Encoding::Other;
            }
        }
        return {Role::Settings, 0, &entry};
    }

    Span Keep(std::string_view text)
    {
        // With 10 bytes already kept, Keep("abc") returns {10, 3} and texts grows to 13.
        Span const span{document_.texts.size(), text.size()};
        document_.texts.append(text);
        return span;
    }

    // Only an element's own text is kept; everything below a kept element is
    // ignored, so its pieces land next to each other in the buffer.
    void Text(std::string_view text, XMLTextKind) override
    {
        if (open_.empty())
        {
            return;
        }
        OpenElement const& element = open_.back();
        if (element.role == Role::HeaderField)
        {
            // The optional was emplaced when the field element opened, so it holds a value here.
            document_.header[element.field]->append(text);
        }
        else if (element.role == Role::Settings)
        {
            document_.texts.append(text);
            // Text may arrive in several pieces for one element, so the length accumulates over
            // them.
            element.entry->settings.length += text.size();
        }
    }

    std::vector<OpenElement> open_;
    // One bit per Role, set when its section is entered, so each section is entered at most once
    // per document.
    std::bitset<static_cast<std::size_t>(Role::Count)> entered_;
    Document document_;
};
} // namespace

Document ReadDocument(std::string_view xml, PackageReadLimits const& limits)
{
    // A fresh Reader per call, so no handler state carries over between documents.
    return Reader().Read(xml, limits);
}
} // namespace Common::Package
