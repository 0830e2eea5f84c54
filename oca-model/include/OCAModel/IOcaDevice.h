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
#include <string>
#include <utility>

namespace OCAModel
{
class IOcaDevice : public Common::IJSONObject
{
public:
    // No object has the requested number. Carries a copy of the request;
    // what() names the number, for catchers that report any std::exception
    // (the update worker, the faces' catch boundaries).
    class ObjectNotFoundException : public std::exception
    {
    public:
        explicit ObjectNotFoundException(OcaObjectIdentification identification)
            : identification_(std::move(identification)),
              text_("Object " + std::to_string(identification_.ONo) + " not found.")
        {
        }

        OcaObjectIdentification const& GetIdentification() const { return identification_; }
        char const* what() const noexcept override { return text_.c_str(); }

    private:
        OcaObjectIdentification identification_;
        std::string text_;
    };

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    // The object numbered identification.ONo; throws ObjectNotFoundException
    // when there is none.
    virtual std::weak_ptr<IOcaRoot> GetObject(OcaObjectIdentification identification) const = 0;
};
} // namespace OCAModel
