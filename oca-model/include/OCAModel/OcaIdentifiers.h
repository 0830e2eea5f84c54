#pragma once

// Identifiers of OCA properties, events and objects.
//
// OcaEvent is the key of a subscription: the emitter's object number and the
// event ID. Two events are equal when all three numbers are; OcaEventHash
// folds them into 64 bits (emitter, definition level, event index, in that
// order) as h ^= v + 0x9e3779b9 + (h << 6) + (h >> 2), starting from 0.

#include <Common/IJSONDeserializer.h>
#include <Common/IJSONObject.h>
#include <Common/IJSONSerializer.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace OCAModel
{
class OcaEventID : public Common::IJSONObject
{
public:
    constexpr OcaEventID() = default;
    constexpr OcaEventID(std::uint16_t defLevel, std::uint16_t eventIndex)
        : DefLevel(defLevel), EventIndex(eventIndex)
    {
    }

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    friend constexpr bool operator==(OcaEventID const& a, OcaEventID const& b)
    {
        return a.DefLevel == b.DefLevel && a.EventIndex == b.EventIndex;
    }

    std::uint16_t DefLevel = 0;
    std::uint16_t EventIndex = 0;
};

struct OcaPropertyID
{
    std::uint16_t DefLevel = 0;
    std::uint16_t PropertyIndex = 0;

    friend constexpr bool operator==(OcaPropertyID const&, OcaPropertyID const&) = default;
};

struct OcaEvent
{
    std::uint32_t EmitterONo = 0;
    OcaEventID EventID;

    friend constexpr bool operator==(OcaEvent const& a, OcaEvent const& b)
    {
        return a.EmitterONo == b.EmitterONo && a.EventID == b.EventID;
    }
};

constexpr std::uint64_t HashValue(OcaEvent const& event)
{
    std::uint64_t h = 0;
    for (std::uint64_t const v : {std::uint64_t{event.EmitterONo}, std::uint64_t{event.EventID.DefLevel},
                                  std::uint64_t{event.EventID.EventIndex}})
    {
        h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2);
    }
    return h;
}

struct OcaEventHash
{
    std::size_t operator()(OcaEvent const& event) const noexcept
    {
        return static_cast<std::size_t>(HashValue(event));
    }
};

class OcaClassIdentification : public Common::IJSONObject
{
public:
    OcaClassIdentification() = default;
    OcaClassIdentification(std::vector<std::uint16_t> classID, std::uint16_t classVersion)
        : ClassID(std::move(classID)), ClassVersion(classVersion)
    {
    }

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    friend bool operator==(OcaClassIdentification const& a, OcaClassIdentification const& b)
    {
        return a.ClassID == b.ClassID && a.ClassVersion == b.ClassVersion;
    }

    std::vector<std::uint16_t> ClassID;
    std::uint16_t ClassVersion = 0;
};

// An object's class identity and number, as blocks list their members and as
// callers name an object to look up (the lookup compares the number only).
class OcaObjectIdentification : public Common::IJSONObject
{
public:
    OcaObjectIdentification() = default;
    OcaObjectIdentification(std::vector<std::uint16_t> const& classID, std::uint16_t classVersion,
                            std::uint32_t oNo)
        : ClassIdentification(classID, classVersion), ONo(oNo)
    {
    }

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    friend bool operator==(OcaObjectIdentification const& a, OcaObjectIdentification const& b)
    {
        return a.ClassIdentification == b.ClassIdentification && a.ONo == b.ONo;
    }

    OcaClassIdentification ClassIdentification;
    std::uint32_t ONo = 0;
};
} // namespace OCAModel

template <>
struct std::hash<OCAModel::OcaEvent> : OCAModel::OcaEventHash
{
};
