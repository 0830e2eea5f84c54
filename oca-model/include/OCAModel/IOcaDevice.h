#pragma once

// The device side of a device instance: looks up the objects of the
// instance's tree by object number. The class identification in the argument
// takes no part in the match, so a caller that knows only a number passes an
// empty class ID with version 1. The root block has number 100 (class 1.1.3,
// version 1); the managers have fixed numbers (IOcaManager.h).

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaIdentifiers.h>

#include <Common/IJSONDeserializer.h>
#include <Common/IJSONObject.h>
#include <Common/IJSONSerializer.h>

#include <exception>
#include <memory>
#include <utility>

namespace OCAModel
{
class IOcaDevice : public Common::IJSONObject
{
public:
    // No object has the requested number. Carries a copy of the request;
    // what() is the standard library's text.
    class ObjectNotFoundException : public std::exception
    {
    public:
        explicit ObjectNotFoundException(OcaObjectIdentification identification)
            : identification_(std::move(identification))
        {
        }

        OcaObjectIdentification const& GetIdentification() const { return identification_; }

    private:
        OcaObjectIdentification identification_;
    };

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    // The object numbered identification.ONo; throws ObjectNotFoundException
    // when there is none.
    virtual std::weak_ptr<IOcaRoot> GetObject(OcaObjectIdentification identification) const = 0;
};
} // namespace OCAModel
