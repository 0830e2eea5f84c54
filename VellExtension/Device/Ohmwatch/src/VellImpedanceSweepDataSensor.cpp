/*
 * Holds a channel's impedance sweep as magnitudes and phases over a fixed table of frequencies,
 * and reads it from the amplifier in chunks. A transfer asks for successive offsets, and each
 * reply must echo the offset that was asked for. The first reply of a sweep replaces the held data
 * and adds the DC resistance as the point at 0 Hz. Every later point is turned from a complex
 * value into ohms and degrees. Once the last chunk is in and the point count matches the frequency
 * table, the one-shot data-valid listeners are called. The reading is offered only for a complete
 * sweep whose mean magnitude stays at or below NoLoadMeanOhms. Both arrays are stored in projects.
 */
#include <VellExtension/Ohmwatch/VellImpedanceSweepDataSensor.h>

#include <VellExtension/Items/VellNetworkErrorException.h>

#include <VellExtension/Items/Detail/StoredJSON.h>
#include <VellExtension/Items/Detail/StoredValue.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;
using OCAModel::OcaSensorReadingState;

namespace
{
// The requested offset advances by this much per reply; it counts computed points, not the DC
// point.
constexpr long long ChunkPoints = ImpedanceSweepChunkPoints;
// Converts radians to degrees as x * 180 / pi; e.g. pi/2 becomes 90.
constexpr double DegreesPerHalfTurn = 180.0;
constexpr double Pi = 3.141592653589793;
constexpr char const* ResistancesKey = "ImpSweepResistances";
constexpr char const* PhasesKey = "ImpSweepPhases";

// The steps are the amplifier's own, irregular ones (193 to 216, 1931 to
// 2156): used exactly as listed.
constexpr std::array<float, VellImpedanceSweepDataSensor::PointCount> Frequencies{
    0,     21,    22,    23,    24,    25,    26,    27,    28,    30,    31,    33,    34,    36,    38,
    39,    41,    43,    45,    47,    49,    52,    53,    56,    59,    62,    65,    68,    70,    74,
    77,    81,    84,    89,    93,    98,    102,   107,   112,   117,   122,   128,   134,   141,   147,
    154,   161,   169,   176,   185,   193,   216,   225,   244,   253,   263,   272,   281,   300,   309,
    328,   338,   356,   375,   394,   413,   431,   450,   469,   488,   516,   534,   563,   591,   619,
    647,   675,   703,   741,   769,   806,   844,   891,   928,   975,   1022,  1069,  1116,  1172,  1219,
    1275,  1341,  1406,  1472,  1538,  1613,  1688,  1763,  1847,  1931,  2156,  2250,  2438,  2531,  2625,
    2719,  2813,  3000,  3094,  3281,  3375,  3563,  3750,  3938,  4125,  4313,  4500,  4688,  4875,  5156,
    5344,  5625,  5906,  6188,  6469,  6750,  7031,  7406,  7688,  8063,  8438,  8906,  9281,  9750,  10219,
    10688, 11156, 11719, 12188, 12750, 13406, 14063, 14719, 15375, 16125, 16875, 17625, 18469, 19313};

// A stored sweep array: null is a value that was not finite when stored.
// Absent leaves `points` as it is; anything but an array of numbers and nulls
// fails with the JSON library's type error.
bool ReadSweepArray(nlohmann::json const& data, char const* key, std::vector<float>& points)
{
    auto const* const stored = Detail::FindStored(data, key);
    if (stored == nullptr)
    {
        return false;
    }
    if (!stored->is_array())
    {
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + stored->type_name(),
                                                 stored);
    }
    std::vector<float> read;
    read.reserve(stored->size());
    for (auto const& value : *stored)
    {
        if (value.is_null())
        {
            read.push_back(std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        // A number that does not fit a float field is refused, with the key named, instead of
        // being narrowed.
        if (value.is_number() && !Detail::FitsField<float>(value))
        {
            throw nlohmann::json::type_error::create(
                302, std::string("number ") + value.dump() + " does not fit the item's field of key " + key, &value);
        }
        read.push_back(value.get<float>());
    }
    // Assigned only after every element was read, so a throw part-way leaves the caller's array as
    // it was.
    points = std::move(read);
    return true;
}
} // namespace

std::vector<float> const& ImpedanceSweepFrequencies()
{
    // Built once on first use and shared; its length is the point count that a complete sweep must
    // match.
    static std::vector<float> const frequencies(Frequencies.begin(), Frequencies.end());
    return frequencies;
}

VellImpedanceSweepDataSensor::VellImpedanceSweepDataSensor(std::string const& role, std::uint32_t objectNumber,
                                                           std::uint32_t owner, IVellDeviceInstance& device,
                                                           short channel)
    : BaseVellAmpChannelItem(channel), VellItemWorker(role, objectNumber, owner, device)
{
}

VellImpedanceSweepDataSensor::~VellImpedanceSweepDataSensor() = default;

nlohmann::json VellImpedanceSweepDataSensor::SerializeItem() const
{
    // The base item's keys plus both arrays exactly as held, so a partial sweep is stored as well.
    auto stored = VellItemWorker::SerializeItem();
    stored[ResistancesKey] = resistances_;
    stored[PhasesKey] = phases_;
    return stored;
}

void VellImpedanceSweepDataSensor::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    // Both arrays are read before either is taken, so that a bad one
    // changes nothing.
    auto resistances = resistances_;
    auto phases = phases_;
    // An absent key keeps the current array. The lengths are not checked here, so a stored partial
    // sweep just reads as Unknown.
    ReadSweepArray(data, ResistancesKey, resistances);
    ReadSweepArray(data, PhasesKey, phases);
    resistances_ = std::move(resistances);
    phases_ = std::move(phases);
}

void VellImpedanceSweepDataSensor::TransferFromPhysical()
{
    // Starts at offset 0 and lets HandleChunk decide whether another request follows; a failed
    // reply throws through ThrowVellNetworkMessageError.
    RequestMultiDataFromPhysicalIfTransferAllowed<MSG_GetImpedanceSweepResult>(
        0,
        [this](MSG_GetImpedanceSweepResult& request, unsigned long long offset) {
            request.channel = GetChannelIndex();
            // The 64-bit offset goes out as the bit pattern of its low 32 bits.
            request.offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(offset));
        },
        [this](MSG_SetImpedanceSweepResult const& reply, unsigned long long* offset) {
            return HandleChunk(reply, offset);
        },
        &ThrowVellNetworkMessageError);
}

void VellImpedanceSweepDataSensor::TransferToPhysical()
{
    // Read-only: the amplifier's sweep is never written.
    ClearScheduledTransfer();
}

BaseVellItem::MultiMessageStatus VellImpedanceSweepDataSensor::HandleChunk(MSG_SetImpedanceSweepResult const& reply,
                                                                           unsigned long long* offset)
{
    // With no result on the amplifier, the transfer ends and the held sweep is kept, even on the
    // first request.
    if (reply.resultPresent == 0)
    {
        return Complete;
    }
    auto const asked = static_cast<long long>(*offset);
    // A reply for any other offset ends the transfer with an exception and keeps whatever was
    // appended so far.
    if (static_cast<long long>(reply.offset) != asked)
    {
        throw VellNetworkErrorException("GetImpedanceSweepResult: Unexpected data chunk received.");
    }
    if (asked == 0)
    {
        // A new sweep replaces the one held, also when it proves unusable:
        // the old one no longer describes the amplifier's last result.
        resistances_.clear();
        phases_.clear();
    }
    long long const total = reply.total;
    // A negative count, or one above MaxReportedPoints, ends the transfer with an exception.
    if (total < 0 || total > MaxReportedPoints)
    {
        throw VellNetworkErrorException("GetImpedanceSweepResult: Unexpected number of points.");
    }
    if (asked == 0)
    {
        // Point 0 is the DC resistance with phase 0, which lines up with the 0 Hz entry of the
        // frequency table.
        resistances_.push_back(reply.dcResistance);
        phases_.push_back(0.0F);
    }
    std::array<float, ImpedanceSweepChunkPoints> reals{};
    std::array<float, ImpedanceSweepChunkPoints> imaginaries{};
    std::copy(std::begin(reply.reals), std::end(reply.reals), reals.begin());
    std::copy(std::begin(reply.imaginaries), std::end(reply.imaginaries), imaginaries.begin());
    auto const appended = AppendImpSweepDataFromMessageData(asked, total, reals.data(), imaginaries.data());
    *offset += ChunkPoints;
    if (appended == MoreMessages)
    {
        return MoreMessages;
    }
    // Listeners run only when the finished sweep has exactly one point per frequency; otherwise
    // they stay registered for a later sweep.
    if (IsDataValid())
    {
        NotifyOnDataValidListeners();
    }
    return Complete;
}

BaseVellItem::MultiMessageStatus VellImpedanceSweepDataSensor::AppendImpSweepDataFromMessageData(
    long long offset, long long total, float const* reals, float const* imaginaries)
{
    // Takes at most one chunk and never more than remains. With a chunk of 64 points and a total
    // of 149, for example, offsets 0 and 64 take 64 points each and offset 128 takes 21; since 128
    // + 21 >= 149, the transfer completes. An offset past the total appends nothing.
    auto const count = std::clamp(total - offset, 0LL, ChunkPoints);
    for (long long i = 0; i < count; ++i)
    {
        float const re = reals[i];
        float const im = imaginaries[i];
        // Magnitude and phase of re + j*im; e.g. re 3, im 4 give 5 ohms at 53.13 degrees, and re
        // 0, im 0 give 0 ohms at 0 degrees.
        resistances_.push_back(std::sqrt(re * re + im * im));
        phases_.push_back(
            static_cast<float>(static_cast<double>(std::atan2(im, re)) * DegreesPerHalfTurn / Pi));
    }
    return offset + count >= total ? Complete : MoreMessages;
}

bool VellImpedanceSweepDataSensor::IsDataValid() const
{
    return resistances_.size() == ImpedanceSweepFrequencies().size() && phases_.size() == resistances_.size();
}

// An empty sweep is never no-load. The mean is summed in double, and a NaN point makes the mean
// NaN, which compares false, so such a sweep does not count as no-load.
bool VellImpedanceSweepDataSensor::IsDataNoLoad() const
{
    if (resistances_.empty())
    {
        return false;
    }
    double const sum = std::accumulate(resistances_.begin(), resistances_.end(), 0.0,
                                       [](double acc, float value) { return acc + static_cast<double>(value); });
    return sum / static_cast<double>(resistances_.size()) > NoLoadMeanOhms;
}

void VellImpedanceSweepDataSensor::OnNewMeasurementStarted()
{
    resistances_.clear();
    phases_.clear();
}

void VellImpedanceSweepDataSensor::RegisterOnDataValid(DataValidListener listener)
{
    listeners_.push_back(std::move(listener));
}

void VellImpedanceSweepDataSensor::NotifyOnDataValidListeners()
{
    // Taken out first: whatever registers during the calls waits for the
    // next sweep, and each listener is gone once called.
    auto calling = std::exchange(listeners_, {});
    // The loop is indexed so that, on a throw, the listeners after the failing one can be put back
    // ahead of any registered meanwhile; the failing listener itself is dropped.
    for (std::size_t next = 0; next < calling.size(); ++next)
    {
        try
        {
            calling[next]();
        }
        catch (...)
        {
            // The listeners not yet called keep their turn.
            listeners_.insert(listeners_.begin(), std::make_move_iterator(calling.begin() + next + 1),
                              std::make_move_iterator(calling.end()));
            throw;
        }
    }
}

OCAModel::OcaStatus VellImpedanceSweepDataSensor::GetReadingState(OcaSensorReadingState& state) const
{
    // An incomplete sweep reads Unknown, and a complete one whose mean exceeds NoLoadMeanOhms
    // reads OverRange.
    if (!IsDataValid())
    {
        state = OcaSensorReadingState::Unknown;
    }
    else if (IsDataNoLoad())
    {
        state = OcaSensorReadingState::OverRange;
    }
    else
    {
        state = OcaSensorReadingState::Valid;
    }
    return Status::OK;
}

OCAModel::OcaStatus VellImpedanceSweepDataSensor::GetReading(std::vector<float>& resistances,
                                                             std::vector<float>& phases,
                                                             std::vector<float>& frequencies) const
{
    // Refused in exactly the cases where the reading state is not Valid, and then the
    // out-parameters are left untouched.
    if (!IsDataValid() || IsDataNoLoad())
    {
        return Status::ProcessingFailed;
    }
    resistances = resistances_;
    phases = phases_;
    frequencies = ImpedanceSweepFrequencies();
    return Status::OK;
}
} // namespace VellExtension
