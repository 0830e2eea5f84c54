/*
 * A channel's attenuation, exposed as an OCA gain actuator and held as the amplifier's raw
 * quarter-dB steps. SetGain checks the OCA range, stores the converted raw value and schedules a
 * write. Reads and writes pass the raw number through the channel transfer helpers unchanged. The
 * raw value is stored under "Attenuation", and equality also compares it.
 */
#include <VellExtension/Channel/VellAmpChanAttenuation.h>

#include "AmpChannelTransfer.h"
#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

namespace
{
constexpr double StepsPerDb = 4.0;
} // namespace

VellAmpChanAttenuation::VellAmpChanAttenuation(std::string const& role, std::uint32_t objectNumber,
                                               std::uint32_t owner, IVellDeviceInstance& device, float initialDb,
                                               short channel)
    : BaseVellAmpChannelItem(channel), VellItemWorker(role, objectNumber, owner, device),
      attenuation_(objectNumber, OCAModel::IOcaGain::Attributes[0], device, OCAAttenuationToVell(initialDb),
                   &VellAmpChanAttenuation::VellAttenuationToOCA, &VellAmpChanAttenuation::OCAAttenuationToVell)
{
}

VellAmpChanAttenuation::~VellAmpChanAttenuation() = default;

int VellAmpChanAttenuation::OCAAttenuationToVell(float const& gain)
{
    // Callers keep the gain within -100 to 0 dB, so the product fits an int.
    return static_cast<int>(OCAAttenuationToVellSteps(gain));
}

// Attenuation becomes a positive step count, truncated toward zero. For example, -10.3 dB gives
// 10.3 × 4 = 41.2, which becomes 41 steps.
double VellAmpChanAttenuation::OCAAttenuationToVellSteps(float const& gain)
{
    return std::trunc(static_cast<double>(gain) * -StepsPerDb);
}

// The inverse of the conversion above: raw 41 gives -10.25 dB. So a gain set to -10.3 reads back
// as -10.25.
float VellAmpChanAttenuation::VellAttenuationToOCA(int const& raw)
{
    return static_cast<float>(-static_cast<double>(raw) * (1.0 / StepsPerDb));
}

bool VellAmpChanAttenuation::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    // The base comparison runs first. The dynamic_cast then makes an item of any other type
    // compare unequal.
    auto const* const attenuation = dynamic_cast<VellAmpChanAttenuation const*>(&other);
    return attenuation != nullptr && attenuation_.Equals(attenuation->attenuation_);
}

nlohmann::json VellAmpChanAttenuation::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    // The raw steps are stored, so a recall restores the amplifier's number exactly.
    stored["Attenuation"] = attenuation_.Get();
    return stored;
}

void VellAmpChanAttenuation::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    int raw = 0;
    // The value is applied only when the key yields one; otherwise the held attenuation stays.
    if (Detail::ReadStoredOrNull(data, "Attenuation", raw))
    {
        attenuation_.Set(raw);
    }
}

void VellAmpChanAttenuation::TransferFromPhysical()
{
    // The reply of a read is the write's record. Its value is raw steps, taken as they are.
    Detail::ReadAmpChannelRecord<MSG_GetAmpChAttenuation>(
        *this, [this](MSG_SetAmpChAttenuation const& reply) { attenuation_.Set(reply.value); });
}

void VellAmpChanAttenuation::TransferToPhysical()
{
    // The channel address is set by the helper; this filler adds only the raw steps.
    Detail::WriteAmpChannelRecord<MSG_SetAmpChAttenuation>(
        *this, [this](MSG_SetAmpChAttenuation& request) { request.value = attenuation_.Get(); });
}

OCAModel::OcaStatus VellAmpChanAttenuation::GetGain(float& gain, float& minGain, float& maxGain) const
{
    gain = attenuation_.ConvertToOCA(attenuation_.Get());
    minGain = MinGain;
    maxGain = MaxGain;
    return Status::OK;
}

OCAModel::OcaStatus VellAmpChanAttenuation::SetGain(float const& gain)
{
    // Written so that a NaN is out of range too.
    if (!(gain >= MinGain && gain <= MaxGain))
    {
        // NaN fails both comparisons in the check above, so it is rejected here like any
        // out-of-range gain.
        return Status::ParameterOutOfRange;
    }
    attenuation_.Set(OCAAttenuationToVell(gain));
    // Scheduled only after the raw value is set, so the write sends the new attenuation.
    ScheduleTransferToPhysical();
    return Status::OK;
}
} // namespace VellExtension
