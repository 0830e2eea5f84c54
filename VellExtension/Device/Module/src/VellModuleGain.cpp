/*
 * Mirrors a module's gain parameter, stored as a linear factor and offered to OCA through the two
 * converters handed to gain_. SetGain checks the OCA value against the range, converts it to
 * linear, stores it and schedules a write. TransferToPhysical sends the stored value to the
 * address from WriteGainAddress. TransferFromPhysical requests the same address and stores the
 * reply's value unconverted.
 */
#include <VellExtension/Module/VellModuleGain.h>

#include <VellExtension/Messages/ModuleMessages.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

namespace
{
// A linear 1.0 is 0 dB.
constexpr float UnityGain = 1.0F;
// Amplitude scale: 20 dB per factor of ten.
constexpr float DecibelsPerDecade = 20.0F;
constexpr float Ten = 10.0F;

// Where the module's gain lives among the processing units' parameters.
void WriteGainAddress(PUParamAddress& address)
{
    address.unit = 6;
    address.block = 1;
    address.parameter = 1;
}
} // namespace

VellModuleGain::VellModuleGain(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                   IVellDeviceInstance& device)
    : VellItemWorker(role, objectNumber, owner, device),
      gain_(objectNumber, OCAModel::IOcaGain::Attributes[0], device, UnityGain, &VellModuleGain::LinearToDB,
            &VellModuleGain::DBToLinear)
{
}

VellModuleGain::~VellModuleGain() = default;

float VellModuleGain::DBToLinear(float const& gain)
{
    // Worked example: 6 dB gives 10^(6 / 20), about 1.995, and -20 dB gives 0.1.
    return std::pow(Ten, gain / DecibelsPerDecade);
}

float VellModuleGain::LinearToDB(float const& linear)
{
    // Worked example: 0.5 gives about -6.02 dB; 0 gives minus infinity.
    return DecibelsPerDecade * std::log10(linear);
}

bool VellModuleGain::Equals(IVellItem const& other) const
{
    if (!VellItemWorker::Equals(other))
    {
        return false;
    }
    auto const* const gain = dynamic_cast<VellModuleGain const*>(&other);
    // Compares the stored linear gains and both range bounds.
    return gain != nullptr && gain_.Get() == gain->gain_.Get() && minGain_ == gain->minGain_ &&
           maxGain_ == gain->maxGain_;
}

nlohmann::json VellModuleGain::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    stored["Gain"] = gain_.Get();
    return stored;
}

void VellModuleGain::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    float linear = 0.0F;
    if (Detail::ReadStored(data, "Gain", linear))
    {
        // The stored number is taken as linear, without conversion, and nothing is scheduled here.
        gain_.Set(linear);
    }
}

void VellModuleGain::TransferFromPhysical()
{
    // Token 0. The reply's value replaces the linear gain as it comes.
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetPUParam>(
        0, [](MSG_GetPUParam& request) { WriteGainAddress(request.address); },
        [this](MSG_PUParam1Float const& reply) { gain_.Set(reply.value); });
}

void VellModuleGain::TransferToPhysical()
{
    // The value sent is the stored linear gain.
    SendDataToPhysicalIfTransferAllowed<MSG_SetPUParam1>(0, [this](MSG_SetPUParam1& request) {
        WriteGainAddress(request.address);
        request.value = gain_.Get();
    });
}

OCAModel::OcaStatus VellModuleGain::GetGain(float& gain, float& minGain, float& maxGain) const
{
    // The range bounds are returned as they are; only the gain passes through the converter.
    gain = gain_.ConvertToOCA(gain_.Get());
    minGain = minGain_;
    maxGain = maxGain_;
    return Status::OK;
}

OCAModel::OcaStatus VellModuleGain::SetGain(float const& gain)
{
    // Written so that a NaN, which compares false, is out of range.
    if (!(gain >= minGain_ && gain <= maxGain_))
    {
        return Status::ParameterOutOfRange;
    }
    // The range check above runs on the value as given, before it is converted for storage.
    gain_.Set(gain_.ConvertFromOCA(gain));
    ScheduleTransferToPhysical();
    return Status::OK;
}
} // namespace VellExtension
