#pragma once

// Descriptions the managers report: the device's managers, its model, the
// versions of its firmware components.

#include <Common/IJSONDeserializer.h>
#include <Common/IJSONObject.h>
#include <Common/IJSONSerializer.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OCAModel
{
class OcaManagerDescriptor : public Common::IJSONObject
{
public:
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    std::uint32_t ObjectNumber = 0;
    std::string Name;
    std::vector<std::uint16_t> ClassID;
    std::uint16_t ClassVersion = 0;
};

class OcaVersion : public Common::IJSONObject
{
public:
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Build = 0;
    std::uint16_t ComponentID = 0;
    std::string ComponentName;
};

struct OcaModelDescription
{
    std::string Manufacturer;
    std::string Name;
    std::string Version;
};

// Only in signatures whose implementations answer "not implemented".
struct OcaModelGUID
{
    std::uint8_t Reserved = 0;
    std::array<std::uint8_t, 3> MfrCode{};
    std::array<std::uint8_t, 4> ModelCode{};
};

// Only in signatures whose implementations answer "not implemented".
struct OcaComponent
{
    std::uint16_t ComponentID = 0;
};
} // namespace OCAModel
