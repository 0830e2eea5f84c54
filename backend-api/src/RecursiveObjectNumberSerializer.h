#pragma once

// Collects the objects of a device instance that the object list answers:
// run on the device manager and on the root block, it records every object it
// is handed and follows, depth first, what the visitors hand to the nested
// serializers it makes: the manager descriptors of the device manager and the
// members of every block. Ports, versions and owners are not followed. Each
// object is followed once (the set is keyed by object number), so members
// shared between blocks and blocks listing themselves end the walk. A member
// numbered 0 names no object and is skipped.
//
// The JSON the visitors build on the way is not used. The set and the
// instance belong to the caller and outlive every serializer of the walk; the
// caller holds the device's mutex throughout.

#include <Serialization/JSONSerializer.h>

#include <OCAModel/OcaIdentifiers.h>

#include <memory>
#include <set>

namespace OCAModel
{
class IOcaDevice;
}

namespace BackendAPI::Detail
{
struct ByObjectNumber
{
    bool operator()(OCAModel::OcaObjectIdentification const& a, OCAModel::OcaObjectIdentification const& b) const
    {
        return a.ONo < b.ONo;
    }
};

using ObjectNumberSet = std::set<OCAModel::OcaObjectIdentification, ByObjectNumber>;

class RecursiveObjectNumberSerializer : public Serialization::JSONSerializer
{
public:
    RecursiveObjectNumberSerializer(ObjectNumberSet& collection, OCAModel::IOcaDevice const& instance);

    // Null: the walk's JSON is never used, so the visitors are not handed
    // copies of whole subtrees to nest (which would make the walk quadratic in
    // the depth of the tree).
    nlohmann::json GetJSON() const override;
    std::shared_ptr<Common::IJSONSerializer> CreateSerializer() override;
    // Records an OCA object, or the object an object identification or
    // manager descriptor names, and follows it when it is new. A named object
    // whose reference has expired throws JSONSerializerException WrongObject;
    // a number no object has throws the instance's ObjectNotFoundException.
    void Serialize(Common::IJSONObject const& value) override;

private:
    ObjectNumberSet& collection_;
    OCAModel::IOcaDevice const& instance_;
};
} // namespace BackendAPI::Detail
