#pragma once

// An amplifier number shown to OCA clients as a typed sensor I with a fixed
// range (value property 5.1): the temperature levels (u8), a current reading
// (float), the time of the last calibration (u64). The reading is unknown
// until the amplifier sends one; only the message readers change it
// (SetReadingProperty, ClearReadingProperty), publishing each change and
// scheduling nothing. A sensor has nothing to write, so its write transfer
// only clears the mark.
//
// Reading state: unknown while the device allows no network transfers or no
// reading is known; else under or over range by comparison in T (a NaN float
// reading is valid); else valid. GetReading gives 0 while no reading is known.
//
// Stored form: the worker's {"Label"} plus "Reading", "MinReading" and
// "MaxReading" (unsigned numbers, floats for the float sensor; a reading
// that is not known is written as 0), which an item whose parent manages its
// transfers leaves out (and does not read). A stored number that the field
// cannot hold fails with the JSON library's type error and changes nothing;
// the float sensor reads a null number (the JSON form of NaN) as absent.
// Equality is the worker's (class and label): readings are never compared.
//
// Instantiated for <unsigned char, IOcaUint8Sensor>, <float,
// IOcaFloat32Sensor> and <unsigned long long, IOcaUint64Sensor>. No lock of
// its own: every call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaFloat32Sensor.h>
#include <OCAModel/IOcaUint64Sensor.h>
#include <OCAModel/IOcaUint8Sensor.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace VellExtension
{
namespace Detail
{
// The interfaces declare their reading getter const or not, and with their
// own value type (std::uint64_t, not unsigned long long); this layer
// overrides whichever I has and hands it to one const implementation.
template <typename Getter>
struct ReadingGetter;

template <typename C, typename V>
struct ReadingGetter<OCAModel::OcaStatus (C::*)(V&, V&, V&)>
{
    using Value = V;
    static constexpr bool IsConst = false;
};

template <typename C, typename V>
struct ReadingGetter<OCAModel::OcaStatus (C::*)(V&, V&, V&) const>
{
    using Value = V;
    static constexpr bool IsConst = true;
};

template <typename I>
using ReadingGetterOf = ReadingGetter<decltype(&I::GetReading)>;

template <typename I, typename V = typename ReadingGetterOf<I>::Value, bool Const = ReadingGetterOf<I>::IsConst>
class NumericalReadingGetter;

template <typename I, typename V>
class NumericalReadingGetter<I, V, true> : public VellItemWorker<I>
{
public:
    using VellItemWorker<I>::VellItemWorker;
    OCAModel::OcaStatus GetReading(V& reading, V& minReading, V& maxReading) const override
    {
        return ReadReading(reading, minReading, maxReading);
    }

protected:
    virtual OCAModel::OcaStatus ReadReading(V& reading, V& minReading, V& maxReading) const = 0;
};

template <typename I, typename V>
class NumericalReadingGetter<I, V, false> : public VellItemWorker<I>
{
public:
    using VellItemWorker<I>::VellItemWorker;
    OCAModel::OcaStatus GetReading(V& reading, V& minReading, V& maxReading) override
    {
        return ReadReading(reading, minReading, maxReading);
    }

protected:
    virtual OCAModel::OcaStatus ReadReading(V& reading, V& minReading, V& maxReading) const = 0;
};
} // namespace Detail

template <typename T, typename I>
class VellNumericalSensor : public Detail::NumericalReadingGetter<I>
{
    using OcaValue = typename Detail::ReadingGetterOf<I>::Value;
    static_assert(std::is_same_v<T, OcaValue> ||
                      (std::is_integral_v<T> && std::is_integral_v<OcaValue> && sizeof(T) == sizeof(OcaValue) &&
                       std::is_signed_v<T> == std::is_signed_v<OcaValue>),
                  "the reading has the interface's value type");

public:
    VellNumericalSensor(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                        IVellDeviceInstance& device, T minReading, T maxReading);
    ~VellNumericalSensor() override;

    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferToPhysical() override;

    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) const override;

    virtual void SetReadingProperty(T const& reading);
    virtual void ClearReadingProperty();

protected:
    OCAModel::OcaStatus ReadReading(OcaValue& reading, OcaValue& minReading, OcaValue& maxReading) const override;

private:
    VellProperty<T> reading_;
    T minReading_;
    T maxReading_;
};

extern template class VellNumericalSensor<unsigned char, OCAModel::IOcaUint8Sensor>;
extern template class VellNumericalSensor<float, OCAModel::IOcaFloat32Sensor>;
extern template class VellNumericalSensor<unsigned long long, OCAModel::IOcaUint64Sensor>;
} // namespace VellExtension
