/*
 * Pure interface the server uses to read the device's name, model data, serial number, state and
 * manager list, and to change its name, enabled flag and message. Every operation except GetBusy
 * answers with an OcaStatus and hands its data back through out-parameters. The getters are const,
 * so reading never changes the manager.
 */
#pragma once

// Describes the device.

#include <OCAModel/IOcaManager.h>
#include <OCAModel/OcaDescriptors.h>
#include <OCAModel/OcaEnums.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaDeviceManager : public IOcaManager
{
public:
    // Thirteen property IDs in order; items take their properties' IDs from it by position.
    static std::array<OcaPropertyID, 13> const Attributes;

    // Class 1.3.1, version 1.
    IOcaDeviceManager() : IOcaManager({1, 3, 1}, 1) {}
    IOcaDeviceManager(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaManager(std::move(classID), classVersion)
    {
    }

    // Filled only when the status is success.
    virtual OcaStatus GetDeviceName(std::string& name) const = 0;
    virtual OcaStatus GetEnabled(bool& enabled) const = 0;
    // One descriptor per manager of the device.
    virtual OcaStatus GetManagers(std::vector<OcaManagerDescriptor>& managers) const = 0;
    virtual OcaStatus GetMessage(std::string& message) const = 0;
    virtual OcaStatus GetModelDescription(OcaModelDescription& description) const = 0;
    virtual OcaStatus GetModelGUID(OcaModelGUID& guid) const = 0;
    virtual OcaStatus GetSerialNumber(std::string& serialNumber) const = 0;
    virtual OcaStatus GetState(OcaDeviceState& state) const = 0;
    // Not a status: the busy flag itself.
    virtual int GetBusy() = 0;
    virtual OcaStatus SetDeviceName(std::string const& name) = 0;
    virtual OcaStatus SetEnabled(bool const& enabled) = 0;
    virtual OcaStatus SetMessage(std::string const& message) = 0;
};
} // namespace OCAModel
