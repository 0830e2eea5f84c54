/*
 * Parses a package once, at construction, into a Package::Document, and refuses it unless it has a
 * root element and a header. Content then owns that document together with two EntryIndex lookups
 * over it: components keyed by "name" and devices keyed by "deviceUUID". The getters either walk
 * the listed entries or look one up by key and Base64-decode its settings. Each failure they
 * report is a ProjectStoreRecallException of kind Malformed.
 */
#include <Common/TolvoXMLProjectDataProvider.h>

#include "ProjectPackageReader.h"

#include <Common/ProjectStoreRecallException.h>
#include <Logger/Base64.h>

#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace Common
{
namespace
{
// Serves as "no index": it is larger than any real index, so in Find a key with no match counts as
// lying after every child.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

[[noreturn]] void ThrowMissing(std::string_view node)
{
    throw ProjectStoreRecallException(ProjectFailureKind::Malformed, "No such node (" + std::string(node) + ")");
}

// The children of Components or of Devices, looked up by the attribute that
// names them. A lookup walks the children in order and needs that attribute
// on every child it passes, so a child without it before the match (or
// anywhere, when nothing matches) fails the lookup.
class EntryIndex
{
public:
    EntryIndex(Package::Document const& document, std::deque<Package::Entry> const& entries,
               std::string_view keyAttribute)
        : entries_(entries), keyAttribute_(keyAttribute)
    {
        byKey_.reserve(entries.size());
        for (std::size_t index = 0; index < entries.size(); ++index)
        {
            Package::Entry const& entry = entries[index];
            if (entry.hasKey)
            {
                // try_emplace keeps the first index when two children share a key, so Find returns
                // the earliest of them.
                byKey_.try_emplace(document.Text(entry.key), index);
            }
            else if (firstWithoutKey_ == kNone)
            {
                firstWithoutKey_ = index;
            }
        }
    }

    // The first entry whose key equals `key`; null when there is none.
    Package::Entry const* Find(std::string_view key) const
    {
        auto const found = byKey_.find(key);
        std::size_t const index = found == byKey_.end() ? kNone : found->second;
        // Example: with children [A "x", B without key, C "y"], firstWithoutKey_ is 1. Find("x")
        // gets index 0 and returns A. Find("y") gets 2 and throws, and Find("z") gets kNone and
        // throws too.
        if (firstWithoutKey_ != kNone && firstWithoutKey_ < index)
        {
            ThrowMissing(keyAttribute_);
        }
        return index == kNone ? nullptr : &entries_[index];
    }

private:
    // Refers to the deque inside Content::document. It stays valid because Content is reached only
    // through content_ and is never moved.
    std::deque<Package::Entry> const& entries_;
    std::string_view keyAttribute_;
    // The keys are views of document text, so they live exactly as long as the document.
    std::unordered_map<std::string_view, std::size_t> byKey_;
    std::size_t firstWithoutKey_ = kNone;
};
} // namespace

struct TolvoXMLProjectDataProvider::Content
{
    // The index members are initialized after document because they are declared after it, so each
    // one indexes the moved-in document.
    explicit Content(Package::Document read)
        : document(std::move(read)), components(document, document.components, "name"),
          devices(document, document.devices, "deviceUUID")
    {
    }

    std::vector<std::uint8_t> DecodeSettings(Package::Entry const& entry) const
    {
        if (!entry.hasSettings)
        {
            ThrowMissing("Settings");
        }
        switch (entry.encoding)
        {
        case Package::Encoding::Missing:
            // ThrowMissing never returns, so this case cannot fall into the next one.
            ThrowMissing("encoding");
        case Package::Encoding::Other:
            throw ProjectStoreRecallException(ProjectFailureKind::Malformed, "Unknown binary encoding");
        case Package::Encoding::Base64:
            break;
        }
        return Serialization::Base64Decode(std::string(document.Text(entry.settings)));
    }

    Package::Document document;
    EntryIndex components;
    EntryIndex devices;
};

TolvoXMLProjectDataProvider::TolvoXMLProjectDataProvider(std::vector<std::uint8_t> const& package,
                                                         PackageReadLimits limits)
    : TolvoXMLProjectDataProvider(
          std::string_view(reinterpret_cast<char const*>(package.data()), package.size()), limits)
{
}

TolvoXMLProjectDataProvider::TolvoXMLProjectDataProvider(std::string_view package, PackageReadLimits limits)
{
    Package::Document document = Package::ReadDocument(package, limits);
    if (document.rootName.empty())
    {
        ThrowMissing("TolvoPackage");
    }
    if (!document.hasHeader)
    {
        ThrowMissing("Header");
    }
    // Content is held behind a pointer so that the references and views in its indexes keep a
    // fixed address.
    content_ = std::make_unique<Content>(std::move(document));
}

TolvoXMLProjectDataProvider::~TolvoXMLProjectDataProvider() = default;

ProjectInfo TolvoXMLProjectDataProvider::GetProjectInfo() const
{
    auto const& header = content_->document.header;
    // Each header field is checked before any of them is dereferenced below, and the first absent
    // field is the one named in the error.
    for (std::size_t field = 0; field < Package::HeaderFieldCount; ++field)
    {
        if (!header[field])
        {
            ThrowMissing(Package::kHeaderFieldNames[field]);
        }
    }
    return ProjectInfo{*header[Package::Name], *header[Package::Description], *header[Package::Owner],
                       *header[Package::Timestamp], *header[Package::Version]};
}

std::vector<std::string> TolvoXMLProjectDataProvider::GetComponentNames() const
{
    auto const& document = content_->document;
    std::vector<std::string> names;
    for (Package::Entry const& entry : document.components)
    {
        // Unlisted entries are left out of the names but are still indexed, so
        // GetComponentSettings can still find them by key.
        if (entry.listed)
        {
            if (!entry.hasKey)
            {
                ThrowMissing("name");
            }
            names.emplace_back(document.Text(entry.key));
        }
    }
    return names;
}

std::vector<std::uint8_t> TolvoXMLProjectDataProvider::GetComponentSettings(std::string const& name) const
{
    Package::Entry const* const entry = content_->components.Find(name);
    if (!entry)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, "Component settings not available for '" + name + "'.");
    }
    return content_->DecodeSettings(*entry);
}

std::vector<ProjectDeviceEntry> TolvoXMLProjectDataProvider::GetDevices() const
{
    auto const& document = content_->document;
    std::vector<ProjectDeviceEntry> entries;
    for (Package::Entry const& entry : document.devices)
    {
        if (!entry.listed)
        {
            continue;
        }
        // The type ID is checked before the UUID, so an entry that lacks both reports
        // "deviceTypeID".
        if (!entry.hasTypeID)
        {
            ThrowMissing("deviceTypeID");
        }
        if (!entry.hasKey)
        {
            ThrowMissing("deviceUUID");
        }
        try
        {
            entries.push_back(ProjectDeviceEntry{std::string(document.Text(entry.typeID)),
                                                 DeviceIDFromString(std::string(document.Text(entry.key)))});
        }
        catch (std::invalid_argument const& e)
        {
            // DeviceIDFromString's std::invalid_argument is rethrown as Malformed, so callers see
            // a single kind of exception.
            throw ProjectStoreRecallException(ProjectFailureKind::Malformed, e.what());
        }
    }
    return entries;
}

std::vector<std::uint8_t> TolvoXMLProjectDataProvider::GetDeviceSettings(ProjectDeviceEntry const& entry) const
{
    // The lookup compares the ID's ToString text with the stored deviceUUID text byte for byte. A
    // UUID stored in any other textual form is therefore not found.
    auto const text = entry.deviceID.ToString();
    Package::Entry const* const device = content_->devices.Find(text);
    if (!device)
    {
        throw ProjectStoreRecallException(ProjectFailureKind::Malformed, "Device settings not available for [" + text + "].");
    }
    return content_->DecodeSettings(*device);
}
} // namespace Common
