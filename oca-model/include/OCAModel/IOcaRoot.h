#pragma once

// The OCA object model: the device objects of a device instance form a tree of
// blocks, workers (actuators and sensors) and managers, modelled on AES70.
// These are pure interfaces that both deliverables compile: the extension
// implements them in its device items, the server holds them through shared
// and weak pointers, tests their types and calls them.
//
// IOcaRoot is the only interface with data: the object's class identity (class
// ID and class version), fixed at construction. Each leaf interface has a
// default constructor that supplies its own identity; every interface also
// takes (class ID, class version) and passes them up unchanged, so an object's
// identity is exactly the one its leaf supplies.
//
// Operations return an OcaStatus and hand results back through out-parameters,
// written only on success (OcaStatus.h). The interfaces take no locks; calls
// on the objects of one device instance are made under that device's lock.
// The identity getters read immutable data and may be called from any thread.
//
// Attributes tables hold the property IDs of each interface's properties in
// order; the items take their properties' IDs from them by position, and
// property-changed events carry them. Events holds the property-changed event
// (1.1) that every object can emit.

#include <OCAModel/OcaIdentifiers.h>
#include <OCAModel/OcaStatus.h>

#include <Common/IJSONDeserializer.h>
#include <Common/IJSONObject.h>
#include <Common/IJSONSerializer.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaRoot : public Common::IJSONObject
{
public:
    static std::array<OcaPropertyID, 2> const Attributes;
    static std::array<OcaEventID, 1> const Events;

    IOcaRoot(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : classID_(std::move(classID)), classVersion_(classVersion)
    {
    }
    ~IOcaRoot() override = default;

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    // A copy of the class ID: changing it does not change the object.
    virtual std::vector<std::uint16_t> GetClassID() const { return classID_; }
    virtual std::uint16_t GetClassVersion() const { return classVersion_; }
    virtual std::uint32_t GetObjectNumber() const = 0;
    virtual OcaStatus GetLockable(bool* lockable) const = 0;
    virtual OcaStatus Lock() = 0;
    virtual OcaStatus Unlock() = 0;
    // The object's role path, for example "Dev.DeviceManager".
    virtual OcaStatus GetRole(std::string& role) const = 0;

private:
    std::vector<std::uint16_t> classID_;
    std::uint16_t classVersion_;
};
} // namespace OCAModel
