/*
 * A channel's gain, exposed as an OCA level sensor and held as the amplifier's raw tenth-dB steps
 * on the amplifier's own offset scale. A read takes the reply's raw value unchanged, and the raw
 * value is stored under "Reading". The reading state is Unknown while network transfer is not
 * allowed. Otherwise it is set by comparing the converted reading with the fixed bounds.
 */
#include <VellExtension/Channel/VellAmpChanGain.h>

#include "AmpChannelTransfer.h"
#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;
using OCAModel::OcaSensorReadingState;

namespace
{
// The amplifier's scale, in the order of operations that gives its exact
// results: dB = 0.1 x raw + 3.20366599323398.
constexpr double ScaleTop = 39.20366599323398;
constexpr double ScaleOffset = 15.0;
constexpr double ScaleBase = -21.0;
constexpr double DbPerStep = 0.1;
} // namespace

VellAmpChanGain::VellAmpChanGain(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                 IVellDeviceInstance& device, float initialDb, short channel)
    : BaseVellAmpChannelItem(channel), VellItemWorker(role, objectNumber, owner, device),
      gain_(objectNumber, OCAModel::IOcaLevelSensor::Attributes[0], device, OCAAmpGainToVell(initialDb),
            &VellAmpChanGain::VellAmpGainToOCA, &VellAmpChanGain::OCAAmpGainToVell)
{
}

VellAmpChanGain::~VellAmpChanGain() = default;

int VellAmpChanGain::OCAAmpGainToVell(float const& gain)
{
    // Only the constructor calls this, with the channel block's fixed
    // initial gain, well inside an int's range.
    return static_cast<int>(OCAAmpGainToVellSteps(gain));
}

// Inverts the scale and rounds to the nearest step; the other scales in these files truncate. For
// example, 13.2 dB gives (13.2 - 3.20366...) / 0.1 = 99.96, which rounds to 100.
double VellAmpChanGain::OCAAmpGainToVellSteps(float const& gain)
{
    double const t = (ScaleTop - static_cast<double>(gain)) + ScaleBase;
    double const x = (ScaleOffset - t) / DbPerStep;
    // Nearest integer, ties to even.
    return x - std::remainder(x, 1.0);
}

float VellAmpChanGain::VellAmpGainToOCA(int const& raw)
{
    // Applies the scale in the amplifier's order of operations. For example, raw 100 gives 39.2037
    // - (-10 + 15) - 21 = 13.2037 dB.
    return static_cast<float>((ScaleTop - (static_cast<double>(raw) * -DbPerStep + ScaleOffset)) + ScaleBase);
}

nlohmann::json VellAmpChanGain::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    // The raw steps are stored, not the dB value.
    stored["Reading"] = gain_.Get();
    return stored;
}

void VellAmpChanGain::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    int raw = 0;
    // The value is applied only when the key yields one; otherwise the held gain stays.
    if (Detail::ReadStoredOrNull(data, "Reading", raw))
    {
        gain_.Set(raw);
    }
}

void VellAmpChanGain::TransferFromPhysical()
{
    Detail::ReadAmpChannelRecord<MSG_GetAmpChGain>(
        *this, [this](MSG_SetAmpChGain const& reply) { gain_.Set(reply.value); });
}

OCAModel::OcaStatus VellAmpChanGain::GetReading(float& reading, float& minReading, float& maxReading) const
{
    reading = gain_.ConvertToOCA(gain_.Get());
    minReading = MinReading;
    maxReading = MaxReading;
    return Status::OK;
}

OCAModel::OcaStatus VellAmpChanGain::GetReadingState(OcaSensorReadingState& state) const
{
    float const reading = gain_.ConvertToOCA(gain_.Get());
    // Checked first, so a blocked network reports Unknown even when the held reading is in range.
    if (!GetParentDevice().IsVellNetworkTransferAllowed())
    {
        state = OcaSensorReadingState::Unknown;
    }
    else if (reading < MinReading)
    {
        state = OcaSensorReadingState::UnderRange;
    }
    else if (reading > MaxReading)
    {
        state = OcaSensorReadingState::OverRange;
    }
    else
    {
        state = OcaSensorReadingState::Valid;
    }
    return Status::OK;
}
} // namespace VellExtension
