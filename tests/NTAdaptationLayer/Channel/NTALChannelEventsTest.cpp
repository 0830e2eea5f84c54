// What a channel sends when its device changes, and its load measurements:
// exact event texts against a recording sink, the dirty marks of the frame,
// the job switches' completions and the sweep history. Changes travel the
// server's way (fake object, instance subscription manager, backend
// subscription manager, event proxy); one case drives the real job switches
// of a virtual device.

#include <NTAL/Channel/NTALChannel.h>

#include "ChannelRig.h"

#include <NTAL/Base/INeskImpedanceSweepHistoryAccessor.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Frame/FindChannelBlocks.h>

#include <Testing/LogCapture.h>
#include <Testing/ModelDevices.h>

#include <Common/DeviceInstanceEntry.h>
#include <Common/IDevice.h>
#include <Common/SubscriptionIdentifiers.h>
#include <DeviceLayer/DeviceManagerEvents.h>
#include <DeviceLayer/IDeviceManager.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;
using Testing::ChannelRig;

// Role suffixes of the two job switches, appended to the channel block's path. The calibration
// switch is started by StartOhmwatch and the sweep switch by StartImpedanceSweep.
constexpr char const* Calibration = ".Ohmwatch.Calibration";
constexpr char const* Sweep = ".ImpedanceSweep.Measurement";

// Exact text of the event that completes a request: the request id and status sit in the obj of a
// "requests" path with attr "status". For example, RequestStatus("31", "fail") yields
// {"obj":{"id":"31","status":"fail"},"path":{"attr":"status","type":"requests"}} inside the events
// array.
std::string RequestStatus(std::string const& requestID, std::string const& status)
{
    return R"(application/json{"events":[{"obj":{"id":")" + requestID + R"(","status":")" + status +
           R"("},"path":{"attr":"status","type":"requests"}}]})";
}

// Exact text of channel 7's mon_network_status event. The id is fixed at "7" because the rig's
// channel carries that id.
std::string NetworkStatus(std::string const& status)
{
    return R"(application/json{"events":[{"obj":{"id":"7","mon_network_status":")" + status +
           R"("},"path":{"id":"7","type":"channels"}}]})";
}

using Testing::RecordingHistory;

// Members are built in declaration order, so rig exists before channel's initializer calls
// rig.Create(). The history recorder is shared across the whole test and handed to
// StartImpedanceSweep.
class NTALChannelEventsTest : public ::testing::Test
{
protected:
    Testing::LogCapture log;
    ChannelRig rig;
    std::shared_ptr<NTAL::NTALChannel> channel = rig.Create();
    std::shared_ptr<RecordingHistory> history = std::make_shared<RecordingHistory>();
};

TEST_F(NTALChannelEventsTest, AChangedSettingIsSentThenMarksTheProjectDirty)
{
    // A setting's change yields two log lines in a fixed order: first the channel's event, then
    // the project's dirty mark.
    rig.Object<Fakes::FakeBooleanActuator>(".Mute").setting.value = true;
    rig.Publish(".Mute");
    EXPECT_THAT(rig.log->Take(),
                ElementsAre(R"(event application/json{"events":[{"obj":{"id":"7","mute":true},)"
                            R"("path":{"id":"7","type":"channels"}}]})",
                            "dirty true"));
}

TEST_F(NTALChannelEventsTest, EachChangeSendsItsOwnDocument)
{
    // The frame's monitoring is preset so that the load status case can check that the frame's
    // part comes first in the same document.
    rig.frame->monitoring = {{"mon_load_status", 2}};
    rig.Object<Fakes::FakeStringSensor>(".Status.LoadStatus").text.value = "Fault";
    rig.Object<Fakes::FakeStringSensor>(".ModuleName").text.value = "Amp2";
    rig.Object<Fakes::FakeStringSensor>(".DspName").text.value = "Out7";
    struct Case
    {
        char const* role;
        // Expected lines for one published role. Only the Ohmwatch frequency, a setting, adds a
        // dirty mark. Bridged logs "update bridged" before its event.
        std::vector<std::string> log;
    } const cases[] = {
        {".Status.LoadStatus",
         {R"(event application/json{"events":[{"obj":{"mon_load_status":2},"path":{"id":"2","type":"frames"}},)"
          R"({"obj":{"id":"7","mon_load_status":2},"path":{"id":"7","type":"channels"}}]})"}},
        {".DspName",
         {R"(event application/json{"events":[{"obj":{"dsp_label":"Out7","id":"7","routed_name":"Amp2.Out7",)"
          R"("routing":"primary"},"path":{"id":"7","type":"channels"}}]})"}},
        {".AmpGain",
         {R"(event application/json{"events":[{"obj":{"gain":-20.0,"id":"7"},"path":{"id":"7","type":"channels"}}]})"}},
        {".Bridged",
         {"update bridged",
          R"(event application/json{"events":[{"obj":{"bridged":false,"id":"7"},"path":{"id":"7","type":"channels"}}]})"}},
        {".Ohmwatch.Low.Frequency",
         {R"(event application/json{"events":[{"obj":{"id":"7","t1_frequency":0.5},"path":{"id":"7","type":"channels"}}]})",
          "dirty true"}},
    };
    // Take drains the log after each publish, so each case compares only the lines its own role
    // produced.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.role);
        rig.Publish(c.role);
        EXPECT_EQ(rig.log->Take(), c.log);
    }
}

TEST_F(NTALChannelEventsTest, AFailedReadIsSentAsItsTextAndMarksNothing)
{
    // With the setting unreadable, the event text is the read error with the key in parentheses,
    // and no dirty mark follows.
    rig.Object<Fakes::FakeBooleanActuator>(".Mute").setting.status = OCAModel::OcaStatusCode::ProcessingFailed;
    rig.Publish(".Mute");
    EXPECT_THAT(rig.log->Take(), ElementsAre("event Can not read value.(mute)"));
}

TEST_F(NTALChannelEventsTest, WithoutASinkNothingIsSentButSettingsStillMarkTheProject)
{
    // With an empty sink, publishing both Mute and Bridged leaves a single dirty mark, the mute's.
    // Bridged logs neither its event nor "update bridged".
    channel->SetEventSink({});
    rig.Publish(".Mute");
    rig.Publish(".Bridged");
    EXPECT_THAT(rig.log->Take(), ElementsAre("dirty true"));
}

TEST_F(NTALChannelEventsTest, WithoutItsFrameAChangeIsTheChannelsAloneAndMarksNothing)
{
    // With the frame reset, both publishes still send one text each. The load status text carries
    // no "frames" part, because there is no frame to add it.
    rig.frame.reset();
    rig.Publish(".Status.LoadStatus");
    rig.Publish(".Mute");
    EXPECT_EQ(rig.Texts().size(), 2u);
    EXPECT_THAT(rig.Texts().front(), ::testing::Not(::testing::HasSubstr("frames")));
}

TEST_F(NTALChannelEventsTest, ARefusedStartFailsAtOnceAndLogsNothing)
{
    // Setting enableds.value[1] to false makes the calibration start fail before any SetPosition
    // call. The sweep fails because its enableds read reports ProcessingFailed. Neither start
    // writes a line from NTALChannel.cpp.
    auto& calibration = rig.Object<Fakes::FakeSwitch>(Calibration);
    calibration.enableds.value[1] = false;
    channel->StartOhmwatch("31");
    rig.Object<Fakes::FakeSwitch>(Sweep).enableds.status = OCAModel::OcaStatusCode::ProcessingFailed;
    channel->StartImpedanceSweep("32", history);

    EXPECT_THAT(rig.Texts(), ElementsAre(RequestStatus("31", "fail"), RequestStatus("32", "fail")));
    EXPECT_THAT(calibration.calls, IsEmpty());
    EXPECT_THAT(log.LinesOf("NTALChannel.cpp"), IsEmpty());
}

TEST_F(NTALChannelEventsTest, AJobEndsInOneRequestStatusForItsRequest)
{
    // Each case lists positions reported in order, with the status expected after the last one. A
    // null status means the request must still be open.
    struct Case
    {
        std::vector<unsigned short> positions;
        char const* status; // none: nothing is sent
    } const cases[] = {
        {{3, 0}, "done"}, {{3, 5}, "fail"}, {{4, 9}, "fail"}, {{3, 1, 4}, nullptr},
    };
    for (char const* job : {Calibration, Sweep})
    {
        for (auto const& c : cases)
        {
            SCOPED_TRACE(std::string(job) + " ends with " + std::to_string(c.positions.back()));
            // Sink and log are cleared per case, so the exact-one log count and the sent texts
            // belong to this case alone.
            rig.sink->Clear();
            log.Clear();
            if (std::string(job) == Calibration)
            {
                channel->StartOhmwatch("41");
            }
            else
            {
                channel->StartImpedanceSweep("41", history);
            }
            // Starting only queues the job through SetPosition(1). Nothing is sent until the
            // switch reports.
            EXPECT_THAT(rig.Object<Fakes::FakeSwitch>(job).calls, ::testing::Contains("SetPosition(1)"));
            EXPECT_THAT(rig.Texts(), IsEmpty()) << "Queued sends nothing";
            EXPECT_EQ(log.Count(std::string("Starting Ohmwatch ") +
                                (std::string(job) == Calibration ? "Ohmwatch" : "ImpedanceSweep") +
                                " for channel: 7"),
                      1);
            for (auto const position : c.positions)
            {
                rig.Report(job, position);
            }
            if (c.status == nullptr)
            {
                EXPECT_THAT(rig.Texts(), IsEmpty());
                // Reporting 0 returns the switch to the state the next case starts from. Whatever
                // that report sent is discarded unchecked.
                rig.Report(job, 0); // back to idle for the next case
                rig.sink->Clear();
                continue;
            }
            EXPECT_THAT(rig.Texts(), ElementsAre(RequestStatus("41", c.status)));
            // The request is done with: a later end has no request.
            rig.Report(job, 0);
            // Once its request has completed, a further end of the job still sends a status, with
            // an empty id and "done".
            EXPECT_EQ(rig.Texts().back(), RequestStatus("", "done"));
        }
    }
}

TEST_F(NTALChannelEventsTest, EachJobCompletesItsOwnRequest)
{
    // Both jobs run at once. Each switch's report completes only the request its own start named.
    channel->StartOhmwatch("51");
    channel->StartImpedanceSweep("52", history);
    rig.Report(Calibration, 0);
    rig.Report(Sweep, 5);
    EXPECT_THAT(rig.Texts(), ElementsAre(RequestStatus("51", "done"), RequestStatus("52", "fail")));
}

TEST_F(NTALChannelEventsTest, AJobSwitchGoneBeforeTheEndCountsAsFailed)
{
    // The switch's number is read before it vanishes, so OnObjectChanged can still be aimed at it
    // afterwards. The call is made under rig.Mutex(), as the other direct change calls here are.
    channel->StartOhmwatch("61");
    auto const number = rig.tree.Number(rig.block + Calibration);
    rig.tree.Vanish(rig.block + Calibration);
    {
        std::lock_guard const lock(rig.Mutex());
        channel->OnObjectChanged(number, {});
    }
    EXPECT_THAT(rig.Texts(), ElementsAre(RequestStatus("61", "fail")));
}

TEST_F(NTALChannelEventsTest, AFinishedSweepIsRecordedOnlyWhenItsDataAreValid)
{
    // Each case puts the data into one failing shape before the sweep's end. Only "valid" may add
    // an entry to the watched recorder.
    auto& data = rig.Object<Fakes::FakeImpedanceSweepSensor>(".ImpedanceSweep.Data");
    struct Case
    {
        char const* what;
        std::function<void()> prepare;
        bool historyLives;
        bool recorded;
    } const cases[] = {
        {"not valid", [&] { data.readingState.value = OCAModel::OcaSensorReadingState::Unknown; }, true, false},
        {"no load", [&] { data.readingState.value = OCAModel::OcaSensorReadingState::OverRange; }, true, false},
        {"state unreadable", [&] { data.readingState.status = OCAModel::OcaStatusCode::ProcessingFailed; }, true,
         false},
        {"data unreadable", [&] { data.status = OCAModel::OcaStatusCode::ProcessingFailed; }, true, false},
        {"history gone", [] {}, false, false},
        {"valid", [] {}, true, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every case starts from readable, valid data, so only its own prepare step makes the
        // difference.
        data.readingState = {OCAModel::OcaStatusCode::OK, OCAModel::OcaSensorReadingState::Valid};
        data.status = OCAModel::OcaStatusCode::OK;
        // Stores an empty document before each case, so the last_impedance_sweep checked below
        // must come from this sweep's end. It is present even when nothing was recorded.
        channel->StoreDocument(nullptr);
        rig.sink->Clear();
        auto const recorder = std::make_shared<RecordingHistory>();
        // For "history gone", the channel gets a fresh recorder that nothing in the test keeps.
        // The watched recorder must then stay empty.
        channel->StartImpedanceSweep("71", c.historyLives ? recorder : std::make_shared<RecordingHistory>());
        c.prepare();
        // What the history holds when "done" goes out: a client that saw it
        // reads the history at once, without waiting for the device.
        std::optional<std::size_t> heldAtDone;
        // The sink's handler is wrapped to sample the recorder's size at the moment each event
        // goes out. The wrapper is undone right after the report, so later cases log normally.
        auto const logEvent = rig.sink->onEvent;
        rig.sink->onEvent = [&](std::weak_ptr<Common::IEvent> const& event) {
            logEvent(event);
            heldAtDone = recorder->Added().size();
        };
        rig.Report(Sweep, 0);
        rig.sink->onEvent = logEvent;

        EXPECT_THAT(rig.Texts(), ElementsAre(RequestStatus("71", "done")));
        // A valid sweep must already be in the history when "done" is sent (1 entry), not added
        // afterwards.
        EXPECT_EQ(heldAtDone, c.recorded ? 1u : 0u);
        auto const stored = channel->GetStoredDocument();
        ASSERT_TRUE(stored.contains("last_impedance_sweep"));
        ASSERT_TRUE(stored["last_impedance_sweep"].is_number_unsigned());
        auto const added = recorder->Added();
        if (!c.recorded)
        {
            EXPECT_THAT(added, IsEmpty());
            continue;
        }
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].first, "7");
        // The recorded entry is keyed by channel id "7". Its timestamp is the stored
        // last_impedance_sweep, which ToJSON also shows.
        EXPECT_EQ(added[0].second.timestamp, stored["last_impedance_sweep"].get<std::int64_t>());
        EXPECT_EQ(added[0].second.resistances, data.resistances);
        EXPECT_EQ(added[0].second.phases, data.phases);
        EXPECT_EQ(added[0].second.frequencies, data.frequencies);
        EXPECT_EQ(channel->ToJSON()["last_impedance_sweep"], stored["last_impedance_sweep"]);
    }
}

TEST_F(NTALChannelEventsTest, TheNetworkStatusFollowsTheDeviceManagersState)
{
    using State = DeviceLayer::DeviceManagerState;
    // Device manager states and the network status each one must produce. Only Virtual and Offline
    // give "offline", and only Error gives "error".
    struct Case
    {
        State state;
        char const* text;
    } const cases[] = {
        {State::NotReady, "online"}, {State::Unmanaged, "online"}, {State::Virtual, "offline"},
        {State::Offline, "offline"}, {State::OutOfSync, "online"}, {State::InSync, "online"},
        {State::Error, "error"},
    };
    auto const deviceID = rig.device.DeviceID();
    // Clears the sink, then publishes a device update for this device on the backend's
    // subscriptions under rig.Mutex(). The channel answers with a NetworkStatus text.
    auto publishUpdate = [&] {
        rig.sink->Clear();
        std::lock_guard const lock(rig.Mutex());
        rig.backend.subscriptions.Publish(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(deviceID),
                                          std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(deviceID));
    };
    auto& states = rig.backend.backend->layer.manager.states;
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        states[deviceID] = c.state;
        publishUpdate();
        EXPECT_THAT(rig.Texts(), ElementsAre(NetworkStatus(c.text)));
    }
    // With no state for the device and the device marked stateless, the channel sends "offline".
    states.clear();
    rig.backend.backend->layer.manager.stateless.insert(deviceID);
    publishUpdate();
    EXPECT_THAT(rig.Texts(), ElementsAre(NetworkStatus("offline"))) << "a device the manager does not know";

    // With the frame reset, the update still yields "offline", even though the device is no longer
    // marked stateless.
    rig.frame.reset();
    rig.backend.backend->layer.manager.stateless.clear();
    publishUpdate();
    EXPECT_THAT(rig.Texts(), ElementsAre(NetworkStatus("offline"))) << "frame gone";
}

// The backend's services without a backend or with a torn-down device layer
// throw (NTALBackendServicesTest); the channel lets that reach its caller.
TEST_F(NTALChannelEventsTest, WithoutADeviceManagerTheNetworkStatusFailureReachesTheCaller)
{
    // A null device manager makes OnDeviceStateChange throw std::runtime_error. The manager is
    // restored before the sink is emptied, so the second call tests the sink alone.
    rig.backend.services->deviceManager = nullptr;
    EXPECT_THROW(channel->OnDeviceStateChange(), std::runtime_error);
    rig.backend.services->deviceManager = &rig.backend.backend->layer.manager;
    channel->SetEventSink({});
    EXPECT_NO_THROW(channel->OnDeviceStateChange()) << "nothing to build without a sink";
}

TEST(NTALChannelRealJobSwitchTest, AStartThatCannotGoOutFailsItsRequestOnce)
{
    // Uses a real virtual model device rather than fakes. The frame is bound to the device's
    // active instance under the device's mutex.
    Testing::ModelDevices models;
    Testing::FrameBackend backend;
    auto const device = models.Create("JORVA 9N22");
    backend.backend->layer.manager.Put(device);
    auto const sink = std::make_shared<Fakes::RecordingHandler>();
    auto const history = std::make_shared<RecordingHistory>();
    auto const frame = std::make_shared<Fakes::FakeNTALFrame>(device->GetDeviceID());
    std::shared_ptr<NTAL::NTALChannel> channel;
    {
        std::lock_guard const lock(*device->GetMutex());
        auto const entry = device->GetActiveInstance();
        frame->device = device;
        frame->instance = entry.instance;
        frame->instanceID = entry.instanceID;
        // Turning on ohmwatch, bridgeMode and qrm makes the channel take its job switches. The
        // channel is built on the first channel block found in the instance.
        frame->ohmwatch = frame->bridgeMode = frame->qrm = true;
        channel = NTAL::NTALChannel::Create(backend.services, frame, "12",
                                            NTAL::FindChannelBlocks(entry.instance).at(0));
        channel->SetEventSink(std::make_shared<NTAL::EventSinkSlot>(sink));
    }

    // The HTTP thread's call: the switch queues the job, cannot send it from
    // a virtual device and reports Failed, all inside SetPosition.
    channel->StartOhmwatch("81");
    channel->StartImpedanceSweep("82", history);
    // Each request fails exactly once, in start order, and no sweep is recorded.
    EXPECT_THAT(Testing::EventTexts(*sink), ElementsAre(RequestStatus("81", "fail"), RequestStatus("82", "fail")));
    EXPECT_THAT(history->Added(), IsEmpty());
}
} // namespace
