/*
 * Follows one point of a module's top-level meter broadcast as a level sensor. TakeTopLevel keeps
 * only broadcasts for this meter's module and point and picks the peak or rms value.
 * UpdateFromTopLevel caches that linear level and schedules a transfer from physical only when it
 * changed. TransferFromPhysical then converts the cached level to decibels into the reading
 * attribute. GetReadingState reports Valid only while network transfers are allowed and the
 * reading lies within its bounds.
 */
#include <VellExtension/Module/VellMeter.h>

#include <VellExtension/Items/Detail/StoredValue.h>
#include <VellExtension/Messages/ModuleMessages.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;
using OCAModel::OcaSensorReadingState;

namespace
{
constexpr float PowerDecibelsPerDecade = 10.0F;
// A point that the broadcast carries but no meter shows.
constexpr std::uint32_t UnusedPoint = 1;
} // namespace

VellMeter::VellMeter(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                     IVellDeviceInstance& device, VellMeterID const& meterID)
    : VellItemWorker(role, objectNumber, owner, device), meterID_(meterID),
      reading_(objectNumber, OCAModel::IOcaLevelSensor::Attributes[0], device, InitialReading)
{
    // Nothing to read until a broadcast brings a level.
    ClearScheduledTransfer();
}

VellMeter::~VellMeter() = default;

VellMeter::VellMeterID VellMeter::GetMeterID() const
{
    return meterID_;
}

void VellMeter::TakeTopLevel(MSG_TopLevelMeters const& meters)
{
    // Drops broadcasts for other modules, the unused point and any index past the points array, so
    // the indexing on the next line stays in bounds.
    if (meterID_.moduleIndex != std::int16_t{meters.moduleIndex} || meterID_.point == UnusedPoint ||
        meterID_.point >= MSG_TopLevelMeters::Points)
    {
        return;
    }
    auto const& point = meters.points[meterID_.point];
    // Any kind other than RMS takes the peak value.
    UpdateFromTopLevel(meterID_.kind != RMS ? point.peak : point.rms);
}

void VellMeter::UpdateFromTopLevel(float value)
{
    float const previous = level_;
    // The level is stored even when unchanged; only the scheduling depends on a change.
    level_ = value;
    // Negated so that a NaN counts as a change.
    if (!(value == previous))
    {
        ScheduleTransferFromPhysical();
    }
}

float VellMeter::ReadPhysical() const
{
    return level_;
}

float VellMeter::ConvertPhysLinLevelToOcaLevel(float level)
{
    // Power scale, so a linear 100 gives 10 × 2 = 20 dB and 0.01 gives -20 dB; a level of 0 gives
    // minus infinity and a negative one gives NaN.
    return PowerDecibelsPerDecade * std::log10(level);
}

bool VellMeter::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    auto const* const meter = dynamic_cast<VellMeter const*>(&other);
    // Equality compares all three parts of the meter id, never the level.
    return meter != nullptr && meterID_.moduleIndex == meter->meterID_.moduleIndex &&
           meterID_.point == meter->meterID_.point && meterID_.kind == meter->meterID_.kind;
}

nlohmann::json VellMeter::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    stored["Reading"] = level_;
    return stored;
}

void VellMeter::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    // This does not itself schedule a transfer, so the restored level reaches reading_ only at the
    // next TransferFromPhysical.
    Detail::ReadStored(data, "Reading", level_);
}

void VellMeter::TransferFromPhysical()
{
    // ReadPhysical returns the cached broadcast level, so no request goes to the device here.
    reading_.Set(ConvertPhysLinLevelToOcaLevel(ReadPhysical()));
    ClearScheduledTransfer();
}

OCAModel::OcaStatus VellMeter::GetReading(float& reading, float& minReading, float& maxReading) const
{
    reading = reading_.Get();
    minReading = minReading_;
    maxReading = maxReading_;
    return Status::OK;
}

OCAModel::OcaStatus VellMeter::GetReadingState(OcaSensorReadingState& state) const
{
    float const reading = reading_.Get();
    // A NaN reading fails both comparisons and so shows as Unknown.
    bool const inRange = reading >= minReading_ && reading <= maxReading_;
    state = GetParentDevice().IsVellNetworkTransferAllowed() && inRange ? OcaSensorReadingState::Valid
                                                                        : OcaSensorReadingState::Unknown;
    return Status::OK;
}
} // namespace VellExtension
