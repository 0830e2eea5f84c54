/*
 * Pure interface with one const query, GetComponentVersions, which fills a vector of OcaVersion
 * through its out-parameter. The other seven operations are non-const and carry component details,
 * image bytes and verification bytes for an update sequence.
 */
#pragma once

// Reports the versions of the device's firmware components. The update
// operations are not used by the program; implementations answer
// NotImplemented.

#include <OCAModel/IOcaManager.h>
#include <OCAModel/OcaDescriptors.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaFirmwareManager : public IOcaManager
{
public:
    // One property ID, which items take by position.
    static std::array<OcaPropertyID, 1> const Attributes;

    // Class 1.3.3, version 1.
    IOcaFirmwareManager() : IOcaManager({1, 3, 3}, 1) {}
    IOcaFirmwareManager(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaManager(std::move(classID), classVersion)
    {
    }

    virtual OcaStatus GetComponentVersions(std::vector<OcaVersion>& versions) const = 0;
    virtual OcaStatus StartUpdateProcess() = 0;
    // Takes the component by non-const reference, unlike BeginPassiveComponentUpdate, so an
    // implementation may write to it.
    virtual OcaStatus BeginActiveImageUpdate(OcaComponent& component) = 0;
    virtual OcaStatus AddImageData(unsigned int id, std::vector<std::uint8_t> const& imageData) = 0;
    virtual OcaStatus VerifyImage(std::vector<std::uint8_t> const& verifyData) = 0;
    virtual OcaStatus EndActiveImageUpdate() = 0;
    // The server address is passed as raw bytes rather than a string, and the file name as text;
    // the interface checks neither.
    virtual OcaStatus BeginPassiveComponentUpdate(OcaComponent const& component,
                                                  std::vector<std::uint8_t> const& serverAddress,
                                                  std::string const& updateFileName) = 0;
    virtual OcaStatus EndUpdateProcess() = 0;
};
} // namespace OCAModel
