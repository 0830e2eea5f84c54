/*
 * A power-supply status block with one temperature-level sensor, numbered from the generator when
 * the status is built and ranging over 0..MaxTempLevel. A read takes entry PowerSupplyLevel of the
 * temperature list that ReadPhysicalTemperature returns, shows it on the sensor, and then clears
 * the block's scheduled transfer itself, because no reply handler does it.
 */
#include <VellExtension/Status/VellPSUStatus.h>

#include <VellExtension/Items/Detail/ParentManagedChild.h>

namespace VellExtension
{
namespace
{
constexpr std::size_t PowerSupplyLevel = 0;
} // namespace

VellPSUStatus::VellPSUStatus(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                             std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device)
    : BaseVellStatus(numbers, role, objectNumber, owner, device),
      tempLevelNumber_(Detail::AddParentManagedChild<TempLevelSensor>(*this, numbers, role + ".TempLevel",
                                                                      static_cast<unsigned char>(0), MaxTempLevel))
{
}

VellPSUStatus::~VellPSUStatus() = default;

void VellPSUStatus::TransferFromPhysical()
{
    auto const temperatures = ReadPhysicalTemperature();
    if (auto const level = GetTempParam())
    {
        level->SetReadingProperty(temperatures[PowerSupplyLevel]);
    }
    // Cleared even when the sensor is missing, so a scheduled read never stays pending.
    ClearScheduledTransfer();
}

std::shared_ptr<VellPSUStatus::TempLevelSensor> VellPSUStatus::GetTempParam() const
{
    return Detail::ChildAs<TempLevelSensor>(*this, tempLevelNumber_);
}
} // namespace VellExtension
