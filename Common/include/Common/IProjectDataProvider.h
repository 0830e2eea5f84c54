#pragma once

// A read-only source of one project for IProjectManager::Recall: the header,
// the components with their settings and the devices with their data blobs.
// The package reader (TolvoXMLProjectDataProvider) is one; an importer of
// older projects is another. Only the recalling thread uses a provider.
//
// Providers are destroyed by their creator through their own type, so the
// interface has no virtual destructor. Failures of malformed data are
// ProjectStoreRecallException of kind Malformed.

#include <Common/DeviceID.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Common
{
// The header of a project. The timestamp is the text as stored.
struct ProjectInfo
{
    std::string name;
    std::string description;
    std::string owner;
    std::string timestamp;
    std::string version;
};

struct ProjectDeviceEntry
{
    std::string deviceTypeID;
    DeviceID deviceID;
};

class IProjectDataProvider
{
public:
    virtual ProjectInfo GetProjectInfo() const = 0;
    // In package order.
    virtual std::vector<std::string> GetComponentNames() const = 0;
    virtual std::vector<std::uint8_t> GetComponentSettings(std::string const& name) const = 0;
    // In package order.
    virtual std::vector<ProjectDeviceEntry> GetDevices() const = 0;
    virtual std::vector<std::uint8_t> GetDeviceSettings(ProjectDeviceEntry const& entry) const = 0;

protected:
    IProjectDataProvider() = default;
    IProjectDataProvider(IProjectDataProvider const&) = default;
    IProjectDataProvider& operator=(IProjectDataProvider const&) = default;
    ~IProjectDataProvider() = default;
};
} // namespace Common
