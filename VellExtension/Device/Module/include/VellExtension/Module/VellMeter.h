#pragma once

// One meter of a module, an OcaLevelSensor in dB (value property 4.1) from
// -70 to 25 dB. Its value is never requested: the frame's top-level broadcast
// reaches the device instance, which hands it to every registered meter
// (TakeTopLevel); a meter of the broadcast's module takes the linear level of
// its point and kind (UpdateFromTopLevel). Point 1 and points above 7 are not
// in the broadcast: such a meter takes nothing. A level that differs from the last one (a NaN always
// does) schedules one read of the meter; levels that arrive before the next
// update pass overwrite each other, and that pass converts the latest to
// 10 log10(level) dB and publishes it when it changed. So a broadcast costs a
// meter one comparison and at most one schedule per pass.
//
// A new meter shows -1000 dB over a linear level of 0.0 and has nothing
// scheduled, so a first level of 0.0 changes nothing. The reading is not
// clamped; GetReadingState says Valid only while the device allows transfers
// and the reading lies within -70 to 25 dB, and Unknown otherwise.
//
// Stored form: the worker's {"Label"} plus "Reading", the linear level; a null
// "Reading" (how a NaN level is written) reads as absent. Recalling schedules
// a read, which shows the recalled level.
//
// TakeTopLevel runs on the network's frame-event thread, everything else
// on update workers and request threads, all under the device's lock: the
// level needs no lock of its own.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaLevelSensor.h>

struct MSG_TopLevelMeters;

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellMeter : public VellItemWorker<OCAModel::IOcaLevelSensor>
{
public:
    static constexpr float MinReading = -70.0F;
    static constexpr float MaxReading = 25.0F;
    static constexpr float InitialReading = -1000.0F;

    enum Kind : std::uint32_t
    {
        Peak = 0,
        RMS = 1,
    };

    struct VellMeterID
    {
        std::uint8_t moduleIndex;
        std::uint32_t point;
        std::uint32_t kind; // Kind; anything but RMS reads the peak level
    };

    VellMeter(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
              VellMeterID const& meterID);
    ~VellMeter() override;

    VellMeterID GetMeterID() const;
    // The meter's level from a broadcast of its module; nothing from another
    // module's.
    void TakeTopLevel(MSG_TopLevelMeters const& meters);
    // Virtual so that tests of the device instance can record what it hands.
    virtual void UpdateFromTopLevel(float value);
    float ReadPhysical() const;
    static float ConvertPhysLinLevelToOcaLevel(float level);

    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;

    OCAModel::OcaStatus GetReading(float& reading, float& minReading, float& maxReading) const override;
    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) const override;

private:
    VellMeterID const meterID_;
    float const minReading_ = MinReading;
    float const maxReading_ = MaxReading;
    VellProperty<float> reading_;
    float level_ = 0.0F;
};
} // namespace VellExtension
