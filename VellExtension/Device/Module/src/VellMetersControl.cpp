/*
 * Sets how often the amplifier sends meter broadcasts. SetFrequency range-checks a frequency,
 * stores it and schedules a transfer to physical. TransferToPhysical then sends a stop for
 * frequency 0, or a start carrying an interval derived from the frequency. Each message is sent
 * twice, once to the frame and once to its second unit. The rate cannot be read back, so
 * TransferFromPhysical only clears its schedule, and the stored form adds the frequency under
 * "Frequency".
 */
#include <VellExtension/Module/VellMetersControl.h>

#include <VellExtension/Messages/ModuleMessages.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

#include <limits>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

namespace
{
// Frequency 0 means metering is stopped; it is also the starting value.
constexpr float Stopped = 0.0F;
// The interval counts fifteenths of a second.
constexpr float IntervalsPerSecond = 15.0F;
constexpr std::uint16_t MaxInterval = std::numeric_limits<std::uint16_t>::max();
// Set in the destination's low word, it addresses the frame's second unit.
constexpr std::uint32_t SecondUnitBit = 1;
} // namespace

VellMetersControl::VellMetersControl(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                     IVellDeviceInstance& device)
    : VellItemWorker(role, objectNumber, owner, device),
      frequency_(objectNumber, OCAModel::IOcaFrequencyActuator::Attributes[0], device, Stopped)
{
}

VellMetersControl::~VellMetersControl() = default;

std::uint16_t VellMetersControl::MeterInterval(float frequency)
{
    // Worked example: 5 Hz gives 15 / 5 = 3 fifteenths. A frequency of 0 gives infinity and clamps
    // to the maximum, and a negative frequency ends up as 0.
    float const interval = IntervalsPerSecond / frequency;
    // Compared before the conversion, which is undefined for a float beyond
    // the integer's range; a NaN fails the first test.
    if (!(interval < static_cast<float>(MaxInterval)))
    {
        return MaxInterval;
    }
    if (interval <= 0.0F)
    {
        return 0;
    }
    // The conversion truncates, so 4 Hz gives 3.75 and then 3.
    return static_cast<std::uint16_t>(interval);
}

bool VellMetersControl::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    auto const* const control = dynamic_cast<VellMetersControl const*>(&other);
    // Equality compares the allowed range and the frequency attribute.
    return control != nullptr && minFrequency_ == control->minFrequency_ &&
           maxFrequency_ == control->maxFrequency_ && frequency_.Equals(control->frequency_);
}

nlohmann::json VellMetersControl::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    stored["Frequency"] = frequency_.Get();
    return stored;
}

void VellMetersControl::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    float frequency = Stopped;
    // The frequency changes only when ReadStored reports a value, and nothing is scheduled here.
    if (Detail::ReadStored(data, "Frequency", frequency))
    {
        frequency_.Set(frequency);
    }
}

void VellMetersControl::TransferFromPhysical()
{
    // The amplifier cannot tell its rate.
    ClearScheduledTransfer();
}

void VellMetersControl::TransferToPhysical()
{
    float const frequency = frequency_.Get();
    if (frequency == Stopped)
    {
        // The stop carries interval 0.
        SendToBothUnits<MSG_StopMeter>(0);
    }
    else
    {
        SendToBothUnits<MSG_StartMeter>(MeterInterval(frequency));
    }
}

template <typename Record>
void VellMetersControl::SendToBothUnits(std::uint16_t interval)
{
    // The two sends are independent; each goes through the transfer-allowed check on its own.
    for (auto const token : {Frame, SecondUnit})
    {
        SendDataToPhysicalIfTransferAllowed<Record>(token, [token, interval](Record& request) {
            request.selector = MeterSelector;
            request.interval = interval;
            if (token == SecondUnit)
            {
                // Only the second unit's copy gets the bit OR-ed into the destination's low word;
                // the frame's copy keeps the header as filled.
                request.header.destinationIdLow = request.header.destinationIdLow | SecondUnitBit;
            }
        });
    }
}

OCAModel::OcaStatus VellMetersControl::GetFrequency(float& frequency, float& minFrequency,
                                                    float& maxFrequency) const
{
    frequency = frequency_.Get();
    minFrequency = minFrequency_;
    maxFrequency = maxFrequency_;
    return Status::OK;
}

OCAModel::OcaStatus VellMetersControl::SetFrequency(float const& frequency)
{
    // Written so that a NaN, which compares false, is out of range.
    if (!(frequency >= minFrequency_ && frequency <= maxFrequency_))
    {
        return Status::ParameterOutOfRange;
    }
    frequency_.Set(frequency);
    // The message goes out later, in TransferToPhysical, not in this call.
    ScheduleTransferToPhysical();
    return Status::OK;
}
} // namespace VellExtension
