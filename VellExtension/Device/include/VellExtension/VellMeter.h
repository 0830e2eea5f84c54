#pragma once

// One meter of a module, fed by the frame's top-level broadcast: the device
// instance hands every registered meter whose module index matches the value
// of its point and kind (UpdateFromTopLevel, a linear value). How the meter
// shows the value, and its OCA operations, belong to the device's item
// classes and are left open here. Used under the device's lock.

#include <VellExtension/VellItemWorker.h>

#include <OCAModel/IOcaLevelSensor.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellMeter : public VellItemWorker<OCAModel::IOcaLevelSensor>
{
public:
    enum Kind : std::uint32_t
    {
        Peak = 0,
        RMS = 1,
    };

    struct VellMeterID
    {
        std::uint8_t moduleIndex;
        std::uint32_t point;
        std::uint32_t kind; // Kind
    };

    VellMeter(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
              VellMeterID const& meterID);
    ~VellMeter() override;

    VellMeterID GetMeterID() const;
    virtual void UpdateFromTopLevel(float value) = 0;

private:
    VellMeterID const meterID_;
};
} // namespace VellExtension
