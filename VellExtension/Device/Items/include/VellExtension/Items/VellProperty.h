#pragma once

// The cached value of one OCA property of one item, kept by value as a member
// of the item. Every change goes through Set, from the amplifier's replies
// and from OCA setters alike, so clients see one property-changed event (1.1,
// change type 1) per real change, whoever made it. The event carries the
// owning object's number as emitter, the property ID given at construction
// and the value as GetAsAny gives it, and goes out synchronously through the
// device's subscription manager (PropertyChangedEvent.h).
//
// A property either knows its value or not. Set emits when the value differs
// from the stored one or none was known (so the first value always emits);
// equality is the type's own ==, exact for floats (NaN never equals, so it
// emits every time; -0 equals +0). Clear forgets the value and emits the
// last one known. An unchanged Set costs one comparison and no allocation; an
// emitted event costs one allocation for the event and one for the value.
//
// The type held by GetAsAny is exactly T (VellOCAConvertedProperty: exactly
// U): the server turns event values into JSON by their exact type.
//
// No lock: every caller holds the device's lock. The property reports no
// errors; an exception from a handler leaves Set or Clear after the value has
// been stored.
//
// Instantiated for std::string, int, bool, float, unsigned char, unsigned
// short, unsigned long long and OCAModel::OcaPowerState; converted for
// <int, float> and <float, float>.

#include <VellExtension/Items/PropertyChangedEvent.h>

#include <OCAModel/OcaEnums.h>
#include <OCAModel/OcaIdentifiers.h>

#include <boost/any.hpp>

#include <cstdint>
#include <utility>

namespace VellExtension
{
class IVellDeviceInstance;

template <typename T>
class VellProperty
{
public:
    // A property whose value is not known yet: it holds T{} and emits on
    // the first Set whatever the value.
    VellProperty(std::uint32_t emitterONo, OCAModel::OcaPropertyID const& propertyID, IVellDeviceInstance& device)
        : emitterONo_(emitterONo), propertyID_(propertyID), device_(device), value_(), hasValue_(false)
    {
    }

    // A property that holds `initial`.
    VellProperty(std::uint32_t emitterONo, OCAModel::OcaPropertyID const& propertyID, IVellDeviceInstance& device,
                 T initial)
        : emitterONo_(emitterONo), propertyID_(propertyID), device_(device), value_(std::move(initial)),
          hasValue_(true)
    {
    }

    virtual ~VellProperty() = default;

    VellProperty(VellProperty const&) = delete;
    VellProperty& operator=(VellProperty const&) = delete;

    // The stored value, also while it is not known.
    virtual T const& Get() const { return value_; }
    virtual bool HasValue() const { return hasValue_; }

    virtual void Set(T const& value)
    {
        if (hasValue_ && value_ == value)
        {
            return;
        }
        value_ = value;
        hasValue_ = true;
        EmitPropertyChangedEvent();
    }

    // The stored value stays, so the event carries the last one known.
    virtual void Clear()
    {
        if (!hasValue_)
        {
            return;
        }
        hasValue_ = false;
        EmitPropertyChangedEvent();
    }

    // Two unknown values are equal; a known one never equals an unknown one.
    virtual bool Equals(VellProperty const& other) const
    {
        if (!hasValue_ || !other.hasValue_)
        {
            return hasValue_ == other.hasValue_;
        }
        return value_ == other.value_;
    }

    virtual bool NotEquals(VellProperty const& other) const { return !Equals(other); }

    virtual boost::any GetAsAny() const { return boost::any(value_); }

    virtual void EmitPropertyChangedEvent()
    {
        PublishPropertyChangedEvent(device_, emitterONo_, propertyID_, GetAsAny(),
                                    OCAModel::OcaPropertyChangeType::CurrentChanged);
    }

private:
    std::uint32_t const emitterONo_;
    OCAModel::OcaPropertyID const propertyID_;
    IVellDeviceInstance& device_;
    T value_;
    bool hasValue_;
};

// A property stored in device units (T) and shown to OCA clients in OCA units
// (U) through the owning item's two conversion functions: equality is decided
// on the device value, events carry ConvertToOCA of it.
template <typename T, typename U>
class VellOCAConvertedProperty : public VellProperty<T>
{
public:
    using ToOCA = U (*)(T const&);
    using FromOCA = T (*)(U const&);

    VellOCAConvertedProperty(std::uint32_t emitterONo, OCAModel::OcaPropertyID const& propertyID,
                             IVellDeviceInstance& device, T initial, ToOCA toOCA, FromOCA fromOCA)
        : VellProperty<T>(emitterONo, propertyID, device, std::move(initial)), toOCA_(toOCA), fromOCA_(fromOCA)
    {
    }

    ~VellOCAConvertedProperty() override = default;

    U ConvertToOCA(T const& value) const { return toOCA_(value); }
    T ConvertFromOCA(U const& value) const { return fromOCA_(value); }

    boost::any GetAsAny() const override { return boost::any(ConvertToOCA(this->Get())); }

private:
    ToOCA const toOCA_;
    FromOCA const fromOCA_;
};
} // namespace VellExtension
