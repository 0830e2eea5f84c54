#pragma once

// The amplifier's temperature record: 24 bytes with the level of the power
// supply at 0, of the amplifier at 4 and of channel c at 8 + 4 x c, the other
// bytes carried as they come. It is no OCA object (GetID 0, no role) and
// sits outside the item tree: the device instance holds it, updates it before
// its root items and hands it to the status blocks, which read the levels.
//
// Every monitor record schedules a new read (330 -> 331, exactly 56 bytes,
// message bytes 28 to 51 kept unchanged), as does the first update. An
// amplifier with no readings to give may answer with an acknowledge of code
// -7 instead: that ends the read quietly, neither success nor failure, and
// the record stays as it was (zero until the first reply). Every other bad
// answer fails as the default error handler fails it; an acknowledge too
// short to hold its code is never taken for -7.
//
// Not stored. No lock of its own: every call holds the device's lock, the
// monitor record's delivery on the frame-event thread too.

#include <VellExtension/Items/BaseVellItem.h>
#include <VellExtension/Items/IVellDeviceTemperatureDataItem.h>
#include <VellExtension/Items/IVellMonitorDataListener.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
// The acknowledge code of an amplifier that has no temperature readings.
constexpr std::int32_t AckNoTemperatures = -7;

class VellDeviceTemperatureDataItem : public BaseVellItem,
                                      public IVellDeviceTemperatureDataItem,
                                      public IVellMonitorDataListener
{
public:
    explicit VellDeviceTemperatureDataItem(IVellDeviceInstance& device);
    ~VellDeviceTemperatureDataItem() override;

    std::uint32_t GetID() const override;
    std::string GetVellClassID() const override;
    void TransferFromPhysical() override;

    TemperatureData GetData() const override;
    // Ignores the record: any change may have changed the temperatures.
    void MonitorDataUpdate(tagMonitorData_t const& data) override;

private:
    TemperatureData data_{};
};
} // namespace VellExtension
