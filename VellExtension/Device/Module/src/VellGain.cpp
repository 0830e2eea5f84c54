/*
 * Keeps the amplifier's linear gain factor and presents it over OCA in dB. Reads request one
 * processing-unit parameter (unit 6, block 1, parameter 1) and store the float reply. Writes send
 * the stored factor to that same address. SetGain checks the dB range, converts to linear and
 * schedules a write, while GetGain converts the stored factor back.
 */
#include <VellExtension/Module/VellGain.h>

#include <VellExtension/Messages/ModuleMessages.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

namespace
{
constexpr float UnityGain = 1.0F;
constexpr float DecibelsPerDecade = 20.0F;
constexpr float Ten = 10.0F;

// Where the module's gain lives among the processing units' parameters.
void WriteGainAddress(PUParamAddress& address)
{
    // Read and write both fill the address here, so they always name the same parameter.
    address.unit = 6;
    address.block = 1;
    address.parameter = 1;
}
} // namespace

// The property starts at a factor of 1.0 (0 dB), converting with LinearToDB toward OCA and
// DBToLinear back.
VellGain::VellGain(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                   IVellDeviceInstance& device)
    : VellItemWorker(role, objectNumber, owner, device),
      gain_(objectNumber, OCAModel::IOcaGain::Attributes[0], device, UnityGain, &VellGain::LinearToDB,
            &VellGain::DBToLinear)
{
}

VellGain::~VellGain() = default;

float VellGain::DBToLinear(float const& gain)
{
    // For example, -20 dB gives 10^-1 = 0.1, and 15 dB gives about 5.62.
    return std::pow(Ten, gain / DecibelsPerDecade);
}

float VellGain::LinearToDB(float const& linear)
{
    // A factor of 0.0 gives -inf dB and a negative one NaN; nothing here limits the factor.
    return DecibelsPerDecade * std::log10(linear);
}

bool VellGain::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    // The cast fails for an item of another type, which then compares unequal.
    auto const* const gain = dynamic_cast<VellGain const*>(&other);
    return gain != nullptr && gain_.Get() == gain->gain_.Get() && minGain_ == gain->minGain_ &&
           maxGain_ == gain->maxGain_;
}

nlohmann::json VellGain::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    stored["Gain"] = gain_.Get();
    return stored;
}

void VellGain::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    float linear = 0.0F;
    // The factor changes only when "Gain" reads back; otherwise the current one is kept.
    if (Detail::ReadStored(data, "Gain", linear))
    {
        gain_.Set(linear);
    }
}

void VellGain::TransferFromPhysical()
{
    // Sent only while the device allows transfers; the reply's value is stored as it is, with no
    // range check.
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetPUParam, MSG_PUParam1Float>(
        {GetPUParamType, 0}, [](MSG_GetPUParam& request) { WriteGainAddress(request.address); }, PUParam1FloatType,
        [this](MSG_PUParam1Float const& reply) { gain_.Set(reply.value); });
}

void VellGain::TransferToPhysical()
{
    SendDataToPhysicalIfTransferAllowed<MSG_SetPUParam1>({SetPUParamType, 0}, [this](MSG_SetPUParam1& request) {
        WriteGainAddress(request.address);
        request.value = gain_.Get();
    });
}

OCAModel::OcaStatus VellGain::GetGain(float& gain, float& minGain, float& maxGain) const
{
    gain = gain_.ConvertToOCA(gain_.Get());
    minGain = minGain_;
    maxGain = maxGain_;
    return Status::OK;
}

OCAModel::OcaStatus VellGain::SetGain(float const& gain)
{
    // Written so that a NaN, which compares false, is out of range.
    if (!(gain >= minGain_ && gain <= maxGain_))
    {
        return Status::ParameterOutOfRange;
    }
    // The property holds the linear factor: 6 dB becomes about 1.995.
    gain_.Set(gain_.ConvertFromOCA(gain));
    // Setting only changes the stored factor; the schedule is what leads TransferToPhysical to
    // send it.
    ScheduleTransferToPhysical();
    return Status::OK;
}
} // namespace VellExtension
