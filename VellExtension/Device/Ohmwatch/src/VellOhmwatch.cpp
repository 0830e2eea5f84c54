/*
 * Groups one channel's impedance-watch settings as a single block. Its children are an enabled
 * switch, a last-calibration-time sensor, a High and a Low tone block, and a calibration job.
 * TransferFromChildren gathers every child value into one OhmwatchData snapshot, and
 * TransferToChildren writes a snapshot back. FromRecord and ToRecord map a snapshot to and from
 * the amplifier's MSG_SetLoadMonChannelParams record, and SerializeItem and DeserializeItem map it
 * to flat JSON keys. The tones are parent-managed, so their values travel only in this block's
 * record. When a calibration finishes, the calibration child calls back through a function this
 * block owns; that callback stamps the time and schedules a write.
 */
#include <VellExtension/Ohmwatch/VellOhmwatch.h>

#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Items/Detail/ParentManagedChild.h>
#include <VellExtension/Items/Detail/StoredValue.h>
#include <VellExtension/Items/ISystemClock.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Messages/OhmwatchMessages.h>
#include <VellExtension/Ohmwatch/VellOhmwatchCalibration.h>

#include <OCAModel/SequentialOcaONoGenerator.h>

#include <nlohmann/json.hpp>

#include <iterator>
#include <limits>
#include <string>
#include <tuple>

namespace VellExtension
{
namespace
{
using Tone = VellOhmwatchTone;
using Params = MSG_SetLoadMonChannelParams;

// OnCalibrationFinished divides the clock's reading by this to store whole seconds, e.g. 5999
// gives 5.
constexpr std::uint64_t MillisecondsPerSecond = 1000;
// Written into both enabled slots of the record; when reading, any nonzero slot counts as on.
constexpr std::uint32_t Off = 0;
constexpr std::uint32_t On = 1;

// Where each tone parameter sits in the record and in the stored form; the
// record holds a pair per parameter, the Low tone's value first.
struct ParameterPlace
{
    Tone::Parameter parameter;
    // A member pointer to the parameter's pair in the record; each tone's TonePlace picks the
    // slot.
    Params::Pair Params::*field;
    char const* key;
};

// Drives FromRecord, ToRecord and both stored-form loops. Entries are looked up by parameter, so
// their order here does not matter.
constexpr ParameterPlace ParameterPlaces[] = {
    {Tone::LowerThreshold, &Params::lowerThreshold, "LowerImpThreshold"},
    {Tone::UpperThreshold, &Params::upperThreshold, "UpperImpThreshold"},
    {Tone::ReferenceImpedance, &Params::referenceImpedance, "RefImpedance"},
    {Tone::Factor, &Params::factor, "Factor"},
    {Tone::CableImpedance, &Params::cableImpedance, "CableImpedance"},
    {Tone::Frequency, &Params::frequency, "Frequency"},
    {Tone::Amplitude, &Params::amplitude, "Amplitude"},
};
// Holds one entry per parameter, so every tone value is copied; adding a parameter without an
// entry stops the build.
static_assert(std::size(ParameterPlaces) == Tone::ParameterCount);

// Each tone's values in the data, its place in the record's pairs and its
// stored keys' prefix.
struct TonePlace
{
    Tone::ChildValueMap VellOhmwatch::OhmwatchData::*values;
    std::size_t pairPlace;
    char const* keyPrefix;
};

// Both tones share the ParameterPlaces table; only the pair slot and the key prefix differ, giving
// keys such as "Low.Frequency".
constexpr TonePlace TonePlaces[] = {
    {&VellOhmwatch::OhmwatchData::Low, LowTonePlace, "Low."},
    {&VellOhmwatch::OhmwatchData::High, HighTonePlace, "High."},
};

constexpr char const* EnabledKey = "Enabled";
constexpr char const* TimeKey = "LastCalibrationTime";

VellOhmwatch::OhmwatchData FromRecord(Params const& record)
{
    VellOhmwatch::OhmwatchData data;
    // Both flags must be nonzero: a record with {1, 0} reads as disabled.
    data.Enabled = record.enabled[LowTonePlace] != Off && record.enabled[HighTonePlace] != Off;
    data.LastCalibrationTime = record.calibrationTime;
    // A time of 0 means no calibration has been recorded.
    data.CalibrationTimePresent = data.LastCalibrationTime != 0;
    for (auto const& tone : TonePlaces)
    {
        for (auto const& place : ParameterPlaces)
        {
            (data.*tone.values)[place.parameter] = (record.*place.field)[tone.pairPlace];
        }
    }
    return data;
}

void ToRecord(VellOhmwatch::OhmwatchData const& data, Params& record)
{
    record.enabled[LowTonePlace] = data.Enabled ? On : Off;
    record.enabled[HighTonePlace] = data.Enabled ? On : Off;
    // An absent time goes out as 0, the same value FromRecord reads back as absent, so a round
    // trip keeps the state.
    record.calibrationTime = data.CalibrationTimePresent ? data.LastCalibrationTime : 0;
    for (auto const& tone : TonePlaces)
    {
        for (auto const& place : ParameterPlaces)
        {
            (record.*place.field)[tone.pairPlace] = (data.*tone.values)[place.parameter];
        }
    }
}
} // namespace

VellOhmwatch::VellOhmwatch(OCAModel::SequentialOcaONoGenerator& numbers, std::string const& role,
                           std::uint32_t objectNumber, std::uint32_t owner, IVellDeviceInstance& device,
                           short channel)
    : BaseVellAmpChannelItem(channel), VellBlock(role, objectNumber, owner, device),
      calibrationFinished_(std::make_shared<std::function<void()>>([this] { OnCalibrationFinished(); }))
{
    // The enabled switch and the time sensor are created first, so they take the first numbers
    // from the generator, before High, High's children, Low and Low's children.
    enabledNumber_ = Detail::AddParentManagedChild<VellBooleanActuator>(*this, numbers, role + ".Enabled", false);
    timeNumber_ = Detail::AddParentManagedChild<TimeSensor>(*this, numbers, role + ".LastCalibrationTime", 0ULL,
                                                            std::numeric_limits<unsigned long long>::max());
    // A tone takes its number before its children take theirs.
    for (auto const& [suffix, tone, number] : {std::tuple{".High", Tone::High, &highNumber_},
                                               std::tuple{".Low", Tone::Low, &lowNumber_}})
    {
        auto const toneNumber = numbers.GenerateONo();
        auto const block =
            std::make_shared<Tone>(numbers, role + suffix, toneNumber, objectNumber, device, channel, tone);
        *number = toneNumber;
        AddChild(block);
        // After this, the tone's transfers are routed to this block, which carries the tone's
        // values in its own record.
        block->SetParentManagesPhysical(true);
    }
    auto const calibration = std::make_shared<VellOhmwatchCalibration>(role + ".Calibration", numbers.GenerateONo(),
                                                                       objectNumber, device, channel);
    calibrationNumber_ = calibration->GetObjectNumber();
    AddChild(calibration);
    // The calibration child is not parent-managed: it sends its own start and abort commands.
    calibration->SetCalibrationSuccessfullyFinishedListener(calibrationFinished_);
}

VellOhmwatch::~VellOhmwatch() = default;

void VellOhmwatch::Invalidate()
{
    // The block alone: its children's values travel in its record, and the
    // read impedances and the job are scheduled by events of their own.
    BaseVellItem::Invalidate();
}

// Any child that is missing leaves its default value in the snapshot; a time reading of 0 is
// reported as absent.
VellOhmwatch::OhmwatchData VellOhmwatch::TransferFromChildren() const
{
    OhmwatchData data;
    if (auto const tone = GetTone(Tone::Low))
    {
        data.Low = tone->TransferFromChildren();
    }
    if (auto const tone = GetTone(Tone::High))
    {
        data.High = tone->TransferFromChildren();
    }
    if (auto const time = GetLastCalibrationTime())
    {
        std::uint64_t reading = 0;
        std::uint64_t minReading = 0;
        std::uint64_t maxReading = 0;
        time->GetReading(reading, minReading, maxReading);
        data.LastCalibrationTime = reading;
        data.CalibrationTimePresent = reading != 0;
    }
    if (auto const enabled = GetEnabled())
    {
        enabled->GetSetting(data.Enabled);
    }
    return data;
}

void VellOhmwatch::TransferToChildren(OhmwatchData const& data)
{
    if (auto const enabled = GetEnabled())
    {
        enabled->SetSettingProperty(data.Enabled);
    }
    if (auto const time = GetLastCalibrationTime())
    {
        // When the time is absent the reading is cleared instead of being set to 0.
        if (data.CalibrationTimePresent)
        {
            time->SetReadingProperty(data.LastCalibrationTime);
        }
        else
        {
            time->ClearReadingProperty();
        }
    }
    if (auto const tone = GetTone(Tone::Low))
    {
        tone->TransferToChildren(data.Low);
    }
    if (auto const tone = GetTone(Tone::High))
    {
        tone->TransferToChildren(data.High);
    }
}

// Starts from the base block's keys and adds "Enabled", "LastCalibrationTime" and 14 tone keys; an
// absent time is stored as 0.
nlohmann::json VellOhmwatch::SerializeItem() const
{
    auto const data = TransferFromChildren();
    auto stored = VellBlock::SerializeItem();
    stored[EnabledKey] = data.Enabled;
    stored[TimeKey] = data.CalibrationTimePresent ? data.LastCalibrationTime : std::uint64_t{0};
    for (auto const& tone : TonePlaces)
    {
        for (auto const& place : ParameterPlaces)
        {
            stored[std::string(tone.keyPrefix) + place.key] = (data.*tone.values)[place.parameter];
        }
    }
    return stored;
}

void VellOhmwatch::DeserializeItem(nlohmann::json const& data)
{
    VellBlock::DeserializeItem(data);
    // Every key is read before any child changes, so a key of the wrong type
    // leaves all values as they were.
    auto recalled = TransferFromChildren();
    Detail::ReadStoredOrNull(data, EnabledKey, recalled.Enabled);
    // The time's presence is recomputed only when the key was read, and 0 still means absent.
    if (Detail::ReadStoredOrNull(data, TimeKey, recalled.LastCalibrationTime))
    {
        recalled.CalibrationTimePresent = recalled.LastCalibrationTime != 0;
    }
    for (auto const& tone : TonePlaces)
    {
        for (auto const& place : ParameterPlaces)
        {
            auto const key = std::string(tone.keyPrefix) + place.key;
            // The snapshot starts from the children's current values, so any value this call does
            // not overwrite stays as it is.
            Detail::ReadStoredOrNull(data, key.c_str(), (recalled.*tone.values)[place.parameter]);
        }
    }
    TransferToChildren(recalled);
}

void VellOhmwatch::TransferFromPhysical()
{
    // The request names this channel; the reply's record is mapped by FromRecord and written to
    // every child at once.
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetLoadMonChannelParams>(
        0, [this](MSG_GetLoadMonChannelParams& request) { request.channel = GetChannelIndex(); },
        [this](MSG_SetLoadMonChannelParams const& reply) { TransferToChildren(FromRecord(reply)); });
}

void VellOhmwatch::TransferToPhysical()
{
    SendDataToPhysicalIfTransferAllowed<MSG_SetLoadMonChannelParams>(
        0, [this](MSG_SetLoadMonChannelParams& request) {
            request.channel = GetChannelIndex();
            // The snapshot is taken inside the fill callback, so the record carries the child
            // values as they are when the request is built.
            ToRecord(TransferFromChildren(), request);
        });
}

std::shared_ptr<VellBooleanActuator> VellOhmwatch::GetEnabled() const
{
    return Detail::ChildAs<VellBooleanActuator>(*this, enabledNumber_);
}

std::shared_ptr<VellOhmwatch::TimeSensor> VellOhmwatch::GetLastCalibrationTime() const
{
    return Detail::ChildAs<TimeSensor>(*this, timeNumber_);
}

std::shared_ptr<VellOhmwatchTone> VellOhmwatch::GetTone(VellOhmwatchTone::PilotToneType tone) const
{
    // Any tone value other than Low selects the High child.
    return Detail::ChildAs<VellOhmwatchTone>(*this, tone == Tone::Low ? lowNumber_ : highNumber_);
}

std::shared_ptr<VellOhmwatchCalibration> VellOhmwatch::GetCalibration() const
{
    return Detail::ChildAs<VellOhmwatchCalibration>(*this, calibrationNumber_);
}

void VellOhmwatch::OnCalibrationFinished()
{
    auto const seconds = GetParentDevice().GetServices().GetSystemClock().Now() / MillisecondsPerSecond;
    if (auto const time = GetLastCalibrationTime())
    {
        time->SetReadingProperty(seconds);
    }
    // Schedules the write so that the new time reaches the amplifier in the record's
    // calibrationTime field.
    ScheduleTransferToPhysical();
}
} // namespace VellExtension
