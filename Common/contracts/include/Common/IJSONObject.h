#pragma once

// Base of every object that maps to JSON. The mapping itself lives in the
// serializer and deserializer, which choose a visitor by the object's dynamic
// type; an implementation of Serialize or Deserialize only hands the object
// over, so it is written inline once per class hierarchy:
//
//   void Serialize(Common::IJSONSerializer& serializer) const override
//   {
//       serializer.Serialize(*this);
//   }
//   void Deserialize(Common::IJSONDeserializer& deserializer) override
//   {
//       deserializer.Put(*this);
//   }

namespace Common
{
class IJSONSerializer;
class IJSONDeserializer;

class IJSONObject
{
public:
    virtual void Serialize(IJSONSerializer& serializer) const = 0;
    virtual void Deserialize(IJSONDeserializer& deserializer) = 0;

    // Virtual, so that an object deleted through this base is destroyed whole.
    constexpr virtual ~IJSONObject() = default;

protected:
    constexpr IJSONObject() = default;
    constexpr IJSONObject(IJSONObject const&) = default;
    constexpr IJSONObject(IJSONObject&&) = default;
    constexpr IJSONObject& operator=(IJSONObject const&) = default;
    constexpr IJSONObject& operator=(IJSONObject&&) = default;
};
} // namespace Common
