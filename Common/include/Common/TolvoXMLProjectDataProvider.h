#pragma once

// Reads a project package (the XML document IProjectManager::Store writes).
// The constructor parses the whole document and keeps copies of its Header,
// Dependencies and Body; the root is the first element named "Package", else
// the first named "TolvoPackage" (older packages). Dependencies and Body, and
// below them Components, System and Devices, may be missing: each means none.
//
// Every shape error is a ProjectStoreRecallException of kind Malformed with the
// underlying text: a document that does not parse, a missing root, Header,
// header field or required attribute, a device UUID that is not one. A
// Settings element whose encoding is not "base64" is Malformed "Unknown binary
// encoding"; its text is decoded as it stands, and a Base64 failure leaves as
// Serialization::Base64Exception. Entities are not expanded beyond XML's
// predefined ones and character references (the parser has no DTD support).

#include <Common/IProjectDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Common
{
class TolvoXMLProjectDataProvider final : public IProjectDataProvider
{
public:
    // `package` is the document's text (UTF-8).
    explicit TolvoXMLProjectDataProvider(std::vector<std::uint8_t> const& package);
    explicit TolvoXMLProjectDataProvider(std::string const& package);
    ~TolvoXMLProjectDataProvider();

    TolvoXMLProjectDataProvider(TolvoXMLProjectDataProvider const&) = delete;
    TolvoXMLProjectDataProvider& operator=(TolvoXMLProjectDataProvider const&) = delete;

    ProjectInfo GetProjectInfo() const override;
    std::vector<std::string> GetComponentNames() const override;
    std::vector<std::uint8_t> GetComponentSettings(std::string const& name) const override;
    std::vector<ProjectDeviceEntry> GetDevices() const override;
    std::vector<std::uint8_t> GetDeviceSettings(ProjectDeviceEntry const& entry) const override;

private:
    struct Trees;
    std::unique_ptr<Trees> trees_;
};
} // namespace Common
