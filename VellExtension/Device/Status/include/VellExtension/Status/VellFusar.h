#pragma once

// The power supply's current limiter ("Dev.PSU.Fusar"): a nominal current
// and a limiter characteristic that clients set, and the current and
// characteristic that the amplifier reports, as four parent-managed
// children in this order:
//   ".NomCurrent"     float actuator, 0 to 32 A
//   ".DesiredType"    switch actuator: "Conservative", "Fast", "Universal"
//   ".ActualCurrent"  float sensor, 0 to 32 A, no reading at first
//   ".ActualType"     switch sensor with the same names
// The amplifier counts currents in int32 tenths of an ampere: shown as the
// int as float x 0.1f; sent as the amperes x 10f in single precision,
// truncated toward zero and saturated to int32 (NaN sends 0), so that no
// value, a recalled one near the int32 limit included, converts undefined.
//
// A client's change of either actuator schedules a write of the block: 252
// with the nominal current and the characteristic, sent through the read
// template with the acknowledge as its reply, so that any acknowledge code,
// accepted or not, brings a read-back and no warning. The reads belong to
// the platform classes. Values from the amplifier are shown as they come:
// a current above 32 A on the actuator, any characteristic on the desired
// one (the sensor ignores a position it has no name for).
//
// Stored form: the block's plus "NominalCurrent", "FuseType" and
// "ActualCurrent" (integers in the amplifier's units). A recall shows them
// without scheduling a write or read of the block; a missing or null key
// leaves its child as it is, and a number the field cannot hold fails with
// the JSON library's type error. Invalidate invalidates the block alone.
//
// No lock of its own: every call holds the device's lock; replies are stored
// by the network's threads in the block's transfer state.

#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Items/VellBlock.h>

#include <cstdint>
#include <memory>
#include <string>

struct MSG_SetDravikFuseData;

namespace OCAModel
{
class SequentialOcaONoGenerator;
}

namespace VellExtension
{
class VellFloat32Actuator;
class VellSwitchActuator;
class VellSwitchSensor;

class VellFusar : public VellBlock
{
public:
    using CurrentSensor = VellNumericalSensor<float, OCAModel::IOcaFloat32Sensor>;
    static constexpr float MaxCurrent = 32.0F;

    // The block's values in the amplifier's units.
    struct FuseData
    {
        std::int32_t NominalCurrent = 0;
        std::uint32_t FuseType = 0;
        std::int32_t ActualCurrent = 0;
    };

    VellFusar(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, std::uint32_t objectNumber,
              std::uint32_t owner, IVellDeviceInstance& device);
    ~VellFusar() override;

    void Invalidate() override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferToPhysical() override;

    virtual FuseData TransferFromChildren() const = 0;

    // Tenths of an ampere to amperes and back.
    static float CurrentFromDevice(std::int32_t tenths);
    static std::int32_t CurrentToDevice(float amperes);

    // Null when the child is gone or of another class.
    std::shared_ptr<VellFloat32Actuator> GetNominalCurrent() const;
    std::shared_ptr<VellSwitchActuator> GetFuseType() const;
    std::shared_ptr<CurrentSensor> GetActualCurrent() const;
    std::shared_ptr<VellSwitchSensor> GetActualType() const;

protected:
    enum class ActualCurrentSource : std::uint8_t
    {
        LimitedCurrent,  // a read of its own (261 -> 262)
        NominalCurrent,  // the fuse data's nominal current
    };

    // One step of the fuse data read (251 -> 252): the nominal current and
    // both characteristics, and the actual current if it is the nominal.
    void ReadFuseData(ActualCurrentSource actual);
    // NominalCurrent and FuseType from the actuators.
    FuseData DesiredFromChildren() const;

private:
    void ShowFuseData(MSG_SetDravikFuseData const& reply, ActualCurrentSource actual);

    std::uint32_t nominalCurrentNumber_ = 0;
    std::uint32_t desiredTypeNumber_ = 0;
    std::uint32_t actualCurrentNumber_ = 0;
    std::uint32_t actualTypeNumber_ = 0;
};
} // namespace VellExtension
