#pragma once

// The power supply's status block ("Dev.PSU.Status"): the status base's
// ".Status" and ".StatusReason", which keep the empty texts they are built
// with, and ".TempLevel", the power supply's temperature level (0 to 3)
// from byte 0 of the device's temperature record. Each monitor record
// schedules a run; the run shows the record as the block finds it, so a
// newer record shows after the next monitor change. A level above 3 is shown
// as it comes, its reading state over range.
//
// Stored form and locks: those of BaseVellStatus.

#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Status/BaseVellStatus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace VellExtension
{
class VellPSUStatus : public BaseVellStatus
{
public:
    using TempLevelSensor = VellNumericalSensor<unsigned char, OCAModel::IOcaUint8Sensor>;
    static constexpr unsigned char MaxTempLevel = 3;

    VellPSUStatus(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role, std::uint32_t objectNumber,
                  std::uint32_t owner, IVellDeviceInstance& device);
    ~VellPSUStatus() override;

    void TransferFromPhysical() override;

    // Null when the child is gone or of another class.
    std::shared_ptr<TempLevelSensor> GetTempParam() const;

private:
    std::uint32_t tempLevelNumber_ = 0;
};
} // namespace VellExtension
