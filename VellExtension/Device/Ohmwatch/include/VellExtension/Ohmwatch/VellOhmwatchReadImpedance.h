#pragma once

// The load impedance that a channel's load monitoring measured at one pilot
// tone (role + ".ReadImpedance" of a tone block), as a float sensor of 0 to
// 10000.1 without a reading at first.
//
// Every monitor record of the device schedules a read (the device holds this
// listener weakly and calls it only while the firmware is compatible): 372
// with the channel at 28, answered by 373, whose float at 32 (Low tone) or 36
// (High tone) becomes the reading when it is above 0; 0, a negative value or
// NaN clear the reading, as does an acknowledge in place of the 373 (the
// amplifier has no measurement) and a pass in which the device allows no
// transfers. Any other failed reply fails as the default error handler does,
// keeping the reading. The reply's channel is not examined.
//
// Stored form: the float sensor's plus "ReadImpedance", the reading, only
// while the reading state is valid (present, transfers allowed, within the
// range). A recall restores the sensor's keys, then takes "ReadImpedance"
// as the reading or, without it (or null), clears the reading.
//
// No lock of its own: every call holds the device's lock.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Items/IVellMonitorDataListener.h>
#include <VellExtension/Ohmwatch/VellOhmwatchTone.h>

#include <Vell/Message.h>

#include <cstdint>
#include <string>

namespace VellExtension
{
class VellOhmwatchReadImpedance : public BaseVellAmpChannelItem,
                                  public VellNumericalSensor<float, OCAModel::IOcaFloat32Sensor>,
                                  public IVellMonitorDataListener
{
public:
    static constexpr float MinReading = 0.0F;
    static constexpr float MaxReading = 10000.1F;

    VellOhmwatchReadImpedance(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                              IVellDeviceInstance& device, short channel, VellOhmwatchTone::PilotToneType tone);
    ~VellOhmwatchReadImpedance() override;

    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;

    void MonitorDataUpdate(tagMonitorData_t const& data) override;

private:
    void OnReadingsFailed(std::string const& text, Vell::Command<MSG_CmdHdr> reply);

    VellOhmwatchTone::PilotToneType const tone_;
};
} // namespace VellExtension
