/*
 * Shared base of the limiter threshold sensors. It holds the threshold as the amplifier's raw
 * steps and converts them to volts only for OCA readers: raw 0 is 17.8 V, and each step is a tenth
 * of a volt. A derived item supplies its starting raw value and the JSON key its raw value is
 * stored under. It feeds each reply in through SetRawThreshold. Readings report the class's fixed
 * bounds.
 */
#include <VellExtension/Channel/BaseVellAmpChanPKLMThreshold.h>

#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

namespace
{
constexpr float VoltsAtZero = 17.8F;
constexpr float StepsPerVolt = 10.0F;
} // namespace

BaseVellAmpChanPKLMThreshold::BaseVellAmpChanPKLMThreshold(std::string const& role, std::uint32_t objectNumber,
                                                           std::uint32_t owner, IVellDeviceInstance& device,
                                                           short channel, int initialRaw, char const* storedKey)
    : BaseVellAmpChannelItem(channel), VellItemWorker(role, objectNumber, owner, device),
      threshold_(objectNumber, OCAModel::IOcaFloat32Sensor::Attributes[0], device, initialRaw,
                 &BaseVellAmpChanPKLMThreshold::VellPKLMToOCA, &BaseVellAmpChanPKLMThreshold::OCAPKLMToVell),
      storedKey_(storedKey)
{
}

BaseVellAmpChanPKLMThreshold::~BaseVellAmpChanPKLMThreshold() = default;

// Raw steps to volts, for example raw 6000 gives 6000 / 10 + 17.8 = 617.8 V.
float BaseVellAmpChanPKLMThreshold::VellPKLMToOCA(int const& raw)
{
    return static_cast<float>(raw) / StepsPerVolt + VoltsAtZero;
}

// A NaN gives 0, and steps at or past either end of an int's range give that end. The checks come
// before the cast because casting such a double to int is undefined.
int BaseVellAmpChanPKLMThreshold::OCAPKLMToVell(float const& volts)
{
    double const steps = OCAPKLMToVellSteps(volts);
    // Converting a value beyond an int's range is undefined; nothing needs
    // more than the nearest end there.
    using Limits = std::numeric_limits<int>;
    if (std::isnan(steps))
    {
        return 0;
    }
    if (steps >= static_cast<double>(Limits::max()))
    {
        return Limits::max();
    }
    if (steps <= static_cast<double>(Limits::min()))
    {
        return Limits::min();
    }
    return static_cast<int>(steps);
}

double BaseVellAmpChanPKLMThreshold::OCAPKLMToVellSteps(float const& volts)
{
    // Single precision, as the amplifier's own scale is; widening is exact.
    return static_cast<double>(std::trunc((volts + -VoltsAtZero) * StepsPerVolt));
}

nlohmann::json BaseVellAmpChanPKLMThreshold::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    // The raw steps are stored, not the volts, so a recall restores the amplifier's exact number
    // without a round trip through the float conversion.
    stored[storedKey_] = threshold_.Get();
    return stored;
}

void BaseVellAmpChanPKLMThreshold::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    int raw = 0;
    // The value is applied only when the key yields one; otherwise the current raw value stays.
    if (Detail::ReadStoredOrNull(data, storedKey_, raw))
    {
        threshold_.Set(raw);
    }
}

OCAModel::OcaStatus BaseVellAmpChanPKLMThreshold::GetReading(float& reading, float& minReading,
                                                             float& maxReading) const
{
    // Converts through the function passed to the threshold holder at construction, which is
    // VellPKLMToOCA.
    reading = threshold_.ConvertToOCA(threshold_.Get());
    minReading = MinReading;
    maxReading = MaxReading;
    return Status::OK;
}

OCAModel::OcaStatus BaseVellAmpChanPKLMThreshold::GetReadingState(OCAModel::OcaSensorReadingState& state) const
{
    // Always reports Valid, whatever the reading or the network state.
    state = OCAModel::OcaSensorReadingState::Valid;
    return Status::OK;
}

// Entry point for a derived item's read: it stores the reply's raw value unchanged.
void BaseVellAmpChanPKLMThreshold::SetRawThreshold(int raw)
{
    threshold_.Set(raw);
}
} // namespace VellExtension
