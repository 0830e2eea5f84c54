#pragma once

// The device's overall status block ("Dev.Status"): a status word
// ("Unknown", "OK", "Warning", "Fault") with a reason text, and the
// amplifier's temperature level (0 to 100, byte 4 of the temperature
// record). The verdict combines three 16-bit words: A (the monitor record's
// device status at 0, bit 0 the on bit), C (its power-supply status at 48)
// and B, the hardware status word that the platform class fetches from the
// amplifier on every run (805 -> 806, a blocking request; 0 without a
// request while the device allows no transfers). The tables are in
// VellDeviceStatus.cpp.
//
// A run writes ".Status" and ".StatusReason" only when their text changes.
// A failed request ends the run before anything is written, so the read
// stays scheduled: the run logs "[<frame>] Transfer from physical failed:
// '<text>'" at Error and throws VellNetworkErrorException with the text (the
// base class, whatever was caught); other exceptions pass unchanged.
//
// Threads and locks: the run holds the update worker and the device's lock
// for the whole request, its retries included. Stored form: that of
// BaseVellStatus.

#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Status/BaseVellStatus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace VellExtension
{
class VellDeviceStatus : public BaseVellStatus
{
public:
    using TempLevelSensor = VellNumericalSensor<unsigned char, OCAModel::IOcaUint8Sensor>;
    static constexpr unsigned char MaxTempLevel = 100;

    VellDeviceStatus(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                     std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device);
    ~VellDeviceStatus() override;

    void TransferFromPhysical() override;

    // The hardware status word B: blocking; 0 without a request while the
    // device allows no transfers; VellNetworkErrorException when the request
    // fails or the reply has the wrong size.
    virtual std::uint16_t GetHWStatus() = 0;

    // Null when the child is gone or of another class.
    std::shared_ptr<TempLevelSensor> GetTempParam() const;

private:
    std::uint32_t tempLevelNumber_ = 0;
};
} // namespace VellExtension
