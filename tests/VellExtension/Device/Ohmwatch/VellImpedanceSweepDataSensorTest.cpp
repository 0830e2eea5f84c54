// The impedance sweep data sensor against a scripted amplifier: chunked
// reads by offset, what a bad chunk or a hostile total leaves, its listeners,
// the points' arithmetic, the no-load test and the stored form.

#include <VellExtension/Ohmwatch/VellImpedanceSweepDataSensor.h>

#include "ChannelItemRig.h"
#include "SweepAmp.h"
#include "TestItem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellImpedanceSweepDataSensor;
using OCAModel::OcaSensorReadingState;
namespace Status = OCAModel::OcaStatusCode;

// Every request is checked against this channel, and the amplifier's script is changed under it.
constexpr short Channel = 1;
// The warnings the rig is expected to record for a chunk echoing the wrong offset and for a
// refused total.
constexpr char const* ChunkText =
    "Vell Network Error: 'GetImpedanceSweepResult: Unexpected data chunk received.'.";
constexpr char const* TotalText = "Vell Network Error: 'GetImpedanceSweepResult: Unexpected number of points.'.";

struct SensorRig : Testing::ChannelItemRig<VellImpedanceSweepDataSensor>
{
    SensorRig() : ChannelItemRig("Ch2.ImpedanceSweep.Data", Channel)
    {
        rig.network->SetResponder(amp.Responder());
    }

    // The offsets of the 380 requests so far, each checked for the channel.
    std::vector<std::int32_t> Offsets() const
    {
        std::vector<std::int32_t> offsets;
        // Each 380 request is expected to be 40 bytes, with the channel at byte 28 and the offset
        // asked at byte 32.
        for (auto const& request : rig.network->Requests())
        {
            if (Testing::TypeOf(request) == Testing::SweepAmp::GetResult)
            {
                EXPECT_EQ(request.bytes.size(), 40U);
                EXPECT_EQ(Testing::Int32At(request, 28), Channel);
                offsets.push_back(Testing::Int32At(request, 32));
            }
        }
        return offsets;
    }

    // A new read, as after the amplifier's change notice.
    void ReadAgain()
    {
        // HandleVellEvent schedules the read and Pump drives its requests until no update is asked
        // for.
        item->HandleVellEvent();
        rig.Pump();
    }

    OcaSensorReadingState State() const
    {
        // The Valid seed means a test expecting Unknown passes only if GetReadingState writes the
        // state.
        auto state = OcaSensorReadingState::Valid;
        item->GetReadingState(state);
        return state;
    }

    // The responder's script; it goes before the rig, when nothing sends any
    // more.
    Testing::SweepAmp amp;
};

// Computes the magnitude in float, so that the test can compare it with the sensor's value
// exactly.
float Magnitude(std::pair<float, float> point)
{
    return std::sqrt(point.first * point.first + point.second * point.second);
}

TEST(VellImpedanceSweepDataSensor, A148PointSweepIsReadInFourChunksAndCallsEachListenerOnce)
{
    SensorRig sensor;
    int early = 0;
    int late = 0;
    sensor.item->RegisterOnDataValid([&] { ++early; });
    // The first Pump already yields the requests, so a newly made sensor has a read pending.
    sensor.rig.Pump();

    // The offsets step by 40, the most points one 381 reply carries: 148 points come as 40 + 40 +
    // 40 + 28.
    EXPECT_EQ(sensor.Offsets(), (std::vector<std::int32_t>{0, 40, 80, 120}));
    // 149 entries: the DC resistance at index 0 followed by the 148 points.
    ASSERT_EQ(sensor.item->GetResistances().size(), 149U);
    EXPECT_EQ(sensor.State(), OcaSensorReadingState::Valid);
    std::vector<float> resistances;
    std::vector<float> phases;
    std::vector<float> frequencies;
    ASSERT_EQ(sensor.item->GetReading(resistances, phases, frequencies), Status::OK);
    ASSERT_EQ(phases.size(), 149U);
    ASSERT_EQ(frequencies.size(), 149U);
    auto const points = Testing::LinePoints();
    // Index 0 holds the script's DC resistance of 6.5 with phase 0 and frequency 0.
    EXPECT_EQ(resistances[0], 6.5F);
    EXPECT_EQ(phases[0], 0.0F);
    EXPECT_EQ(resistances[1], Magnitude(points[0]));
    // The last chunk held 28 points.
    EXPECT_EQ(resistances[148], Magnitude(points[147]));
    EXPECT_NEAR(phases[148], std::atan2(points[147].second, points[147].first) * 180.0 / std::numbers::pi, 1e-4);
    EXPECT_EQ(frequencies[0], 0.0F);
    // The amplifier's replies carry no frequencies, so these values come from the sensor alone.
    EXPECT_EQ(frequencies[1], 21.0F);
    EXPECT_EQ(frequencies[50], 193.0F);
    EXPECT_EQ(frequencies[51], 216.0F);
    EXPECT_EQ(frequencies[148], 19313.0F);
    EXPECT_EQ(early, 1);
    // One success per chunk request: four.
    EXPECT_EQ(sensor.Successes(), 4U);

    sensor.item->RegisterOnDataValid([&] { ++late; });
    // A listener registered after a valid read is not called for the sweep already held.
    EXPECT_EQ(late, 0) << "waits for the next sweep";
    sensor.ReadAgain();
    // 8 = the first read's four requests plus four more for the new read, which again starts at
    // offset 0.
    EXPECT_EQ(sensor.Offsets().size(), 8U);
    EXPECT_EQ(early, 1);
    EXPECT_EQ(late, 1);
}

TEST(VellImpedanceSweepDataSensor, AChunkForAnotherOffsetFailsTheReadWhichThenStartsAgainAtZero)
{
    SensorRig sensor;
    sensor.amp.Script(Channel, [](auto& script) {
        // The second chunk of the read (offset 40) echoes offset 0, so the read stops after two
        // requests with a chunk warning.
        script.staleAt = 1;
        script.staleOffset = 0;
    });
    int notices = 0;
    sensor.item->RegisterOnDataValid([&] { ++notices; });
    sensor.rig.Pump();

    EXPECT_EQ(sensor.Offsets(), (std::vector<std::int32_t>{0, 40}));
    EXPECT_EQ(sensor.Warnings(), std::vector<std::string>{ChunkText});
    // 41 = the DC resistance plus the first chunk's 40 points, which stay held though the state is
    // Unknown.
    EXPECT_EQ(sensor.item->GetResistances().size(), 41U);
    EXPECT_EQ(sensor.item->GetPhases().size(), 41U);
    EXPECT_EQ(sensor.State(), OcaSensorReadingState::Unknown);
    EXPECT_EQ(sensor.Failures(), 1U);
    EXPECT_EQ(notices, 0);

    sensor.amp.Script(Channel, [](auto& script) { script.staleAt.reset(); });
    sensor.ReadAgain();
    // The next read asks from offset 0 again, not from 40, and completes all four chunks.
    EXPECT_EQ(sensor.Offsets(), (std::vector<std::int32_t>{0, 40, 0, 40, 80, 120}));
    EXPECT_EQ(sensor.State(), OcaSensorReadingState::Valid);
    EXPECT_EQ(notices, 1);
}

TEST(VellImpedanceSweepDataSensor, NoResultOnTheAmplifierKeepsWhateverTheSensorHolds)
{
    struct Case
    {
        char const* name;
        std::function<void(SensorRig&)> before;
        std::size_t points;
    };
    Case const cases[] = {
        {"empty", [](SensorRig&) {}, 0},
        {"valid", [](SensorRig& sensor) { sensor.rig.Pump(); }, 149},
        {"partial",
         [](SensorRig& sensor) {
             // The third chunk (offset 80) echoes offset 0, leaving 1 + 80 = 81 entries.
             sensor.amp.Script(Channel, [](auto& script) { script.staleAt = 2; });
             sensor.rig.Pump();
         },
         81},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        SensorRig sensor;
        c.before(sensor);
        auto const resistances = sensor.item->GetResistances();
        auto const requests = sensor.Offsets().size();
        sensor.amp.Script(Channel, [](auto& script) {
            // With `present` at 0 and the DC value changed to 99, any use of the reply would show
            // in resistances[0].
            script.present = 0;
            script.staleAt.reset();
            script.dc = 99.0F;
        });
        int notices = 0;
        sensor.item->RegisterOnDataValid([&] { ++notices; });
        sensor.ReadAgain();

        // Exactly one more request: the read ends at the first reply that has no result.
        EXPECT_EQ(sensor.Offsets().size(), requests + 1);
        EXPECT_EQ(sensor.item->GetResistances().size(), c.points);
        EXPECT_EQ(sensor.item->GetResistances(), resistances);
        EXPECT_EQ(notices, 0);
    }
}

TEST(VellImpedanceSweepDataSensor, EveryTotalEndsTheReadWithinFourRequests)
{
    struct Case
    {
        std::int32_t total;
        std::vector<std::int32_t> offsets;
        std::size_t points;
        bool refused;
    };
    // Totals past 148 are refused at the first reply, and so are negative ones; 0 keeps the DC
    // entry alone, and 10 fits one chunk (11 entries). The largest int32 total is clamped in the
    // amplifier before any point count is taken.
    Case const cases[] = {
        {-1, {0}, 0, true},
        {0, {0}, 1, false},
        {10, {0}, 11, false},
        {148, {0, 40, 80, 120}, 149, false},
        {149, {0}, 0, true},
        {1000000, {0}, 0, true},
        {std::numeric_limits<std::int32_t>::max(), {0}, 0, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.total);
        SensorRig sensor;
        sensor.amp.Script(Channel, [&](auto& script) { script.total = c.total; });
        sensor.rig.Pump();

        EXPECT_EQ(sensor.Offsets(), c.offsets);
        EXPECT_EQ(sensor.item->GetResistances().size(), c.points);
        EXPECT_EQ(sensor.Warnings(), c.refused ? std::vector<std::string>{TotalText} : std::vector<std::string>{});
        EXPECT_EQ(sensor.Failures(), c.refused ? 1U : 0U);
    }
}

TEST(VellImpedanceSweepDataSensor, ASweepWithARefusedTotalStillReplacesTheSweepHeld)
{
    SensorRig sensor;
    // A recall of 149 points in both arrays makes the sensor Valid before any read.
    sensor.item->DeserializeItem({{"Label", "sweep"},
                                  {"ImpSweepResistances", std::vector<float>(149, 4.0F)},
                                  {"ImpSweepPhases", std::vector<float>(149, 0.0F)}});
    ASSERT_EQ(sensor.State(), OcaSensorReadingState::Valid);
    // Total 149 is one past the 148 accepted, so the recalled read is refused at its first reply.
    sensor.amp.Script(Channel, [](auto& script) { script.total = 149; });

    // The recall scheduled the read.
    sensor.rig.Pump();

    EXPECT_EQ(sensor.Offsets(), std::vector<std::int32_t>{0});
    EXPECT_EQ(sensor.Warnings(), std::vector<std::string>{TotalText});
    // The refused read still clears the recalled sweep and leaves the state Unknown.
    EXPECT_TRUE(sensor.item->GetResistances().empty());
    EXPECT_EQ(sensor.State(), OcaSensorReadingState::Unknown);
}

class SweepSensorTest : public ::testing::Test
{
protected:
    // The project form: a label and equally long resistance and phase arrays, 149 points by
    // default.
    static nlohmann::json Stored(float resistance, std::size_t count = 149)
    {
        return {{"Label", "sweep"},
                {"ImpSweepResistances", std::vector<float>(count, resistance)},
                {"ImpSweepPhases", std::vector<float>(count, 0.0F)}};
    }

    OcaSensorReadingState State() const
    {
        auto state = OcaSensorReadingState::Valid;
        EXPECT_EQ(sensor->GetReadingState(state), Status::OK);
        return state;
    }

    // These tests call the sensor's methods directly on a fake device; no responder is set.
    Fakes::FakeVellDeviceInstance device{0, "VIRTUAL_1"};
    std::shared_ptr<VellImpedanceSweepDataSensor> sensor =
        std::make_shared<VellImpedanceSweepDataSensor>("Ch1.ImpedanceSweep.Data", 4300, 100, device, 0);
};

TEST_F(SweepSensorTest, PointsTakeMagnitudeAndPhaseInDegrees)
{
    struct Case
    {
        float re;
        float im;
        float magnitude;
        float phase;
        float tolerance;
    };
    Case const cases[] = {
        {0.0F, 1.0F, 1.0F, 90.0F, 0.0F},
        {-1.0F, 0.0F, 1.0F, 180.0F, 0.0F},
        {1.0F, -1.0F, std::sqrt(2.0F), -45.0F, 0.0F},
        {3.0F, 4.0F, 5.0F, 53.1301F, 1e-4F},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.re) + ", " + std::to_string(c.im));
        // Emptying the sweep before each case lets the one appended point land at index 0.
        sensor->OnNewMeasurementStarted();
        // Offset 0 with total 1 takes one point and completes the read.
        EXPECT_EQ(sensor->AppendImpSweepDataFromMessageData(0, 1, &c.re, &c.im), BaseVellItem::Complete);
        ASSERT_EQ(sensor->GetResistances().size(), 1U);
        EXPECT_EQ(sensor->GetResistances()[0], c.magnitude);
        // Exact angles use tolerance 0; only the 3, 4 case needs 1e-4, its phase being 53.1301
        // degrees rounded.
        EXPECT_NEAR(sensor->GetPhases()[0], c.phase, c.tolerance);
    }
}

TEST_F(SweepSensorTest, AChunkTakesThePointsUpToTheTotalAndNonePastIt)
{
    struct Case
    {
        long long offset;
        long long total;
        std::size_t points;
        BaseVellItem::MultiMessageStatus status;
    };
    // Worked: 0 of 148 takes 40 and wants more; 120 of 148 takes 28; 80 of 120 takes 40 and
    // reaches the total; 40 of 10 and a total of -5 take none, and both complete.
    Case const cases[] = {
        {0, 148, 40, BaseVellItem::MoreMessages}, {120, 148, 28, BaseVellItem::Complete},
        {80, 120, 40, BaseVellItem::Complete},    {40, 10, 0, BaseVellItem::Complete},
        {0, -5, 0, BaseVellItem::Complete},
    };
    // 40 values, the most one chunk holds.
    std::vector<float> const values(40, 1.0F);
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.offset) + " of " + std::to_string(c.total));
        sensor->OnNewMeasurementStarted();
        EXPECT_EQ(sensor->AppendImpSweepDataFromMessageData(c.offset, c.total, values.data(), values.data()),
                  c.status);
        EXPECT_EQ(sensor->GetResistances().size(), c.points);
    }
}

TEST_F(SweepSensorTest, AMeanAbove80OhmsIsNoLoad)
{
    struct Case
    {
        float resistance;
        OcaSensorReadingState state;
        OCAModel::OcaStatus reading;
    };
    // The mean is tested at 80 exactly, which stays Valid, and at 80.01, which is OverRange, and
    // then GetReading fails.
    Case const cases[] = {
        {80.0F, OcaSensorReadingState::Valid, Status::OK},
        {80.01F, OcaSensorReadingState::OverRange, Status::ProcessingFailed},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.resistance);
        sensor->DeserializeItem(Stored(c.resistance));
        EXPECT_EQ(State(), c.state);
        // The one-element seed shows that a failing GetReading leaves the output untouched and a
        // passing one fills in all 149.
        std::vector<float> resistances{-1.0F};
        std::vector<float> phases;
        std::vector<float> frequencies;
        EXPECT_EQ(sensor->GetReading(resistances, phases, frequencies), c.reading);
        EXPECT_EQ(resistances.size(), c.reading == Status::OK ? 149U : 1U);
    }
}

TEST_F(SweepSensorTest, ValidOnlyWith149PointsInBoth)
{
    EXPECT_EQ(State(), OcaSensorReadingState::Unknown);
    // 148 points, one short, keep the state Unknown.
    sensor->DeserializeItem(Stored(4.0F, 148));
    EXPECT_EQ(State(), OcaSensorReadingState::Unknown);
    std::vector<float> untouched{1.0F};
    std::vector<float> phases;
    std::vector<float> frequencies;
    EXPECT_EQ(sensor->GetReading(untouched, phases, frequencies), Status::ProcessingFailed);
    EXPECT_EQ(untouched, std::vector<float>{1.0F});
    sensor->DeserializeItem(Stored(4.0F));
    EXPECT_EQ(State(), OcaSensorReadingState::Valid);
    // Starting a new measurement makes a valid sweep Unknown again.
    sensor->OnNewMeasurementStarted();
    EXPECT_EQ(State(), OcaSensorReadingState::Unknown);
}

TEST_F(SweepSensorTest, AStoredSweepRecallsWithItsNonFinitePointsAndSchedulesARead)
{
    sensor->DeserializeItem(Stored(4.0F));
    auto stored = sensor->SerializeItem();
    // A NaN at index 3 is put into the project form to test a non-finite point.
    stored["ImpSweepResistances"][3] = std::numeric_limits<float>::quiet_NaN();
    // Through text, as a project keeps it: the library writes NaN as null.
    auto const text = stored.dump();
    auto const reread = nlohmann::json::parse(text);
    EXPECT_TRUE(reread["ImpSweepResistances"][3].is_null());

    // Clearing first lets the check at the recall show that the recall itself scheduled a read
    // from the device.
    sensor->ClearScheduledTransfer();
    sensor->OnNewMeasurementStarted();
    // The null read back from the text is recalled as NaN at index 3.
    sensor->DeserializeItem(reread);
    EXPECT_EQ(sensor->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    ASSERT_EQ(sensor->GetResistances().size(), 149U);
    EXPECT_TRUE(std::isnan(sensor->GetResistances()[3]));
    EXPECT_EQ(sensor->GetResistances()[4], 4.0F);
    EXPECT_EQ(State(), OcaSensorReadingState::Valid);
    // Serializing again gives the same text, so the NaN round trip is stable.
    EXPECT_EQ(sensor->SerializeItem().dump(), text);
}

TEST_F(SweepSensorTest, ARecallOfTheWrongShapeChangesNeitherArray)
{
    sensor->DeserializeItem(Stored(4.0F));
    struct Case
    {
        char const* name;
        nlohmann::json data;
        char const* error;
    };
    Case const cases[] = {
        {"resistances a text", {{"Label", ""}, {"ImpSweepResistances", "x"}, {"ImpSweepPhases", {1.0}}},
         "type must be array, but is string"},
        {"a phase a text", {{"Label", ""}, {"ImpSweepResistances", {1.0}}, {"ImpSweepPhases", {"x"}}},
         "type must be number, but is string"},
        {"a resistance beyond a float", {{"Label", ""}, {"ImpSweepResistances", {1e39}}, {"ImpSweepPhases", {1.0}}},
         "does not fit"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            sensor->DeserializeItem(c.data);
            // Each case must end in a json type error, not return.
            ADD_FAILURE() << "no type error";
        }
        catch (nlohmann::json::type_error const& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
        // After each failed recall both arrays still hold the 149 points recalled before the loop.
        EXPECT_EQ(sensor->GetResistances(), std::vector<float>(149, 4.0F));
        EXPECT_EQ(sensor->GetPhases(), std::vector<float>(149, 0.0F));
    }
    sensor->DeserializeItem({{"Label", "kept"}});
    EXPECT_EQ(sensor->GetResistances().size(), 149U) << "absent keys keep the points";
}
} // namespace
