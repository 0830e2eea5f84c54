#pragma once

// Reads a project package (the XML document IProjectManager::Store writes).
// The constructor parses the whole document once and keeps what the lookups
// need: the header's fields and the children of Components and of Devices,
// each indexed by its name or UUID, so every lookup costs the same however
// large the package. The root is the element "Package" or, in older
// packages, "TolvoPackage". Dependencies and Body, and below them Components,
// System and Devices, may be missing: each means none. Unknown elements are
// ignored; where an element occurs twice among its siblings the first counts.
//
// A package is refused while it is parsed, at the first element past a
// limit, when it nests deeper or holds more elements than the limits allow,
// holds a DOCTYPE with an entity declaration or an external identifier (so
// no entity is ever declared or fetched; a bare DOCTYPE changes nothing) or
// is not well-formed UTF-8 XML (Common/XMLReader.h).
//
// Every shape error is a ProjectStoreRecallException of kind Malformed with
// the underlying text: a document that does not parse or breaks a limit, a
// missing root ("No such node (TolvoPackage)"), Header, header field or
// required attribute ("No such node (<name>)"), a device UUID that is not one
// ("Invalid UUID"). A Settings element whose encoding is not "base64" is
// Malformed "Unknown binary encoding"; its text is decoded as it stands, and a
// Base64 failure leaves as Serialization::Base64Exception.

#include <Common/IProjectDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Common
{
// How far a package may go. Packages as Store writes them are six levels
// deep and hold two or three elements per component and per device.
struct PackageReadLimits
{
    std::size_t maxDepth = 64;
    std::size_t maxElements = 100000;
};

class TolvoXMLProjectDataProvider final : public IProjectDataProvider
{
public:
    // `package` is the document's text (UTF-8).
    explicit TolvoXMLProjectDataProvider(std::vector<std::uint8_t> const& package, PackageReadLimits limits = {});
    explicit TolvoXMLProjectDataProvider(std::string_view package, PackageReadLimits limits = {});
    ~TolvoXMLProjectDataProvider();

    TolvoXMLProjectDataProvider(TolvoXMLProjectDataProvider const&) = delete;
    TolvoXMLProjectDataProvider& operator=(TolvoXMLProjectDataProvider const&) = delete;

    ProjectInfo GetProjectInfo() const override;
    std::vector<std::string> GetComponentNames() const override;
    std::vector<std::uint8_t> GetComponentSettings(std::string const& name) const override;
    std::vector<ProjectDeviceEntry> GetDevices() const override;
    std::vector<std::uint8_t> GetDeviceSettings(ProjectDeviceEntry const& entry) const override;

private:
    struct Content;
    std::unique_ptr<Content> content_;
};
} // namespace Common
