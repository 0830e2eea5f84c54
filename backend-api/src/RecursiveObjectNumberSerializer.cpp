/*
 * Resolves whatever it is handed to a live OCA object of the device instance, records that
 * object's number in the shared set, and passes only first-seen objects on to the base serializer.
 * The base serializer's visitors come back here through serializers made by CreateSerializer.
 * Every serializer of one walk holds the same set and instance by reference, so the set is the one
 * record of what has been visited.
 */
#include "RecursiveObjectNumberSerializer.h"

#include <Serialization/JSONSerializerException.h>

#include <OCAModel/IOcaDevice.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaDescriptors.h>

namespace BackendAPI::Detail
{
RecursiveObjectNumberSerializer::RecursiveObjectNumberSerializer(ObjectNumberSet& collection,
                                                                 OCAModel::IOcaDevice const& instance)
    : collection_(collection), instance_(instance)
{
}

nlohmann::json RecursiveObjectNumberSerializer::GetJSON() const
{
    return nullptr;
}

std::shared_ptr<Common::IJSONSerializer> RecursiveObjectNumberSerializer::CreateSerializer()
{
    // The nested serializer gets the same set, not a copy, so an object seen at any depth is
    // skipped everywhere after.
    return std::make_shared<RecursiveObjectNumberSerializer>(collection_, instance_);
}

void RecursiveObjectNumberSerializer::Serialize(Common::IJSONObject const& value)
{
    auto const* object = dynamic_cast<OCAModel::IOcaRoot const*>(&value);
    std::shared_ptr<OCAModel::IOcaRoot> named;
    if (object == nullptr)
    {
        OCAModel::OcaObjectIdentification identification;
        if (auto const* member = dynamic_cast<OCAModel::OcaObjectIdentification const*>(&value))
        {
            identification = *member;
        }
        else if (auto const* manager = dynamic_cast<OCAModel::OcaManagerDescriptor const*>(&value))
        {
            identification = OCAModel::OcaObjectIdentification(manager->ClassID, manager->ClassVersion,
                                                               manager->ObjectNumber);
        }
        else
        {
            return;
        }
        if (identification.ONo == 0)
        {
            return;
        }
        std::weak_ptr<OCAModel::IOcaRoot> const reference = instance_.GetObject(identification);
        if (reference.expired())
        {
            throw Serialization::JSONSerializerException(Serialization::JSONSerializerException::WrongObject);
        }
        // Locking can still give null if the object goes away between the expiry check and the
        // lock; that case is skipped without throwing.
        named = reference.lock();
        if (!named)
        {
            return;
        }
        object = named.get();
    }

    // The set compares object numbers only, so a second object with the same number but another
    // class or version counts as already seen, and the class ID and version kept are those of the
    // first.
    bool const added =
        collection_
            .insert(OCAModel::OcaObjectIdentification(object->GetClassID(), object->GetClassVersion(),
                                                      object->GetObjectNumber()))
            .second;
    if (added)
    {
        Serialization::JSONSerializer::Serialize(*object);
    }
}
} // namespace BackendAPI::Detail
