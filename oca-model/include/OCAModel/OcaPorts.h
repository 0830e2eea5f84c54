#pragma once

// Ports and signal paths of OCA workers and blocks. No device object of the
// program reports any; the types exist for the interface signatures.

#include <Common/IJSONDeserializer.h>
#include <Common/IJSONObject.h>
#include <Common/IJSONSerializer.h>

#include <cstdint>
#include <string>

namespace OCAModel
{
class OcaPortID : public Common::IJSONObject
{
public:
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    // 1 input, 2 output.
    std::uint8_t Mode = 0;
    std::uint16_t Index = 0;
};

class OcaPort : public Common::IJSONObject
{
public:
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    // Object number of the owning object.
    std::uint32_t Owner = 0;
    OcaPortID ID;
    std::string Name;
};

struct OcaSignalPath
{
    OcaPort SourcePort;
    OcaPort SinkPort;
};
} // namespace OCAModel
