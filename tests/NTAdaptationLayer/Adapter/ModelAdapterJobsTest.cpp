// The model adapter's jobs on fake frames and a fake device manager, with a
// recording sink in place of the event stream.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "AdapterRig.h"
#include "EventTexts.h"

#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Events/NTALEventTexts.h>

#include <Fakes/EventHandler.h>

#include <Serialization/JSONText.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using Testing::AdapterRig;

// Uses a static cast, so it relies on the device's active instance really being a
// FakeDeviceInstance; nothing checks this, and a wrong type would be undefined behaviour instead
// of a null result.
std::shared_ptr<Fakes::FakeDeviceInstance> InstanceOf(Fakes::FakeDevice const& device)
{
    return std::static_pointer_cast<Fakes::FakeDeviceInstance>(device.GetActiveInstance().instance);
}

// Only ComponentID and Major are set, and every other field keeps its default value. The refresh
// test varies only these two: component 6 at major 157 is kept, while component 6 at 150 is
// refused.
OCAModel::OcaVersion Version(std::uint16_t component, std::uint32_t major)
{
    OCAModel::OcaVersion version;
    version.ComponentID = component;
    version.Major = major;
    return version;
}

// Frames of devices 1 and 2 (IDs "1" and "4"; channels "2", "3", "5", "6"),
// each in front of its device's active instance; the recording sink attached.
class Jobs : public ::testing::Test
{
protected:
    // Both devices are managed with instances before SynchronizeDeviceList, so the adapter builds
    // both frames from them. The sink is attached only afterwards, so nothing the sync might
    // publish ends up in what Statuses() reads.
    void SetUp() override
    {
        for (unsigned device = 1; device <= 2; ++device)
        {
            devices.push_back(rig.ManageWithInstance(AdapterRig::Device(device)));
        }
        rig.adapter.SynchronizeDeviceList();
        rig.adapter.SetEventSink(sink);
    }

    // Every body passed here must make StartJob return true. Bodies that are expected to throw
    // call rig.adapter.StartJob directly instead.
    void Start(json const& body) { EXPECT_TRUE(rig.adapter.StartJob(body.dump())); }

    // The status objects of the request events the sink got, in order.
    std::vector<json> Statuses()
    {
        // Every recorded text must be the events-document prefix followed by a JSON document. Each
        // event in it must sit at the requests/status path, and its obj is collected in the order
        // it arrived.
        std::vector<json> statuses;
        for (auto const& text : Testing::EventTexts(*sink))
        {
            std::string const prefix = NTAL::EventsDocumentPrefix;
            // rfind with position 0 returns 0 only when the text starts with the prefix.
            EXPECT_EQ(text.rfind(prefix, 0), 0U) << text;
            json const document = json::parse(text.substr(prefix.size()));
            for (auto const& event : document.at("events"))
            {
                EXPECT_EQ(event.at("path"), json({{"attr", "status"}, {"type", "requests"}}));
                statuses.push_back(event.at("obj"));
            }
        }
        // Clearing the sink means each call returns only what was published since the previous
        // call.
        sink->Clear();
        return statuses;
    }

    // The ID is given as a string, so job 12 yields [{"id":"12","status":"done"}]. Fail builds the
    // same record with "fail".
    static std::vector<json> Done(std::string const& jobID) { return {{{"id", jobID}, {"status", "done"}}}; }
    static std::vector<json> Fail(std::string const& jobID) { return {{{"id", jobID}, {"status", "fail"}}}; }

    Fakes::FakeNTALFrame& FrameOf(unsigned device) { return rig.Frame(AdapterRig::Device(device)); }

    AdapterRig rig;
    std::vector<std::shared_ptr<Fakes::FakeDevice>> devices;
    std::shared_ptr<Fakes::RecordingHandler> sink = std::make_shared<Fakes::RecordingHandler>();
};

TEST_F(Jobs, TheJobIDIsTheBodysIDAsA32BitIntegerInDecimal)
{
    // The edges of the accepted range: INT32_MIN itself is accepted and printed as "-2147483648".
    // A float with an integral value, such as 7.0, is accepted as "7". The failure test rejects
    // 2147483648, -2147483649, 1e300 and the string "7".
    Start({{"id", 12}, {"method", "sync"}, {"status", "cancel"}});
    Start({{"id", -2147483648LL}, {"method", "sync"}, {"status", "cancel"}});
    Start({{"id", 7.0}, {"method", "sync"}, {"status", "cancel"}});
    std::vector<json> expected = Done("12");
    expected.push_back(Done("-2147483648").front());
    expected.push_back(Done("7").front());
    EXPECT_EQ(Statuses(), expected);

    // Neither sync nor refresh, and no frame: nothing.
    Start({{"id", 1}, {"method", "other"}});
    // A body with neither a method nor a frame_id still makes StartJob return true, but publishes
    // no status.
    Start({{"id", 1}});
    EXPECT_TRUE(Statuses().empty());
}

// A job that changes the project's frames holds the project while it runs;
// a job about one frame's amplifier is a request about that amplifier alone
// and holds nothing of the project.
TEST_F(Jobs, JobsThatChangeTheProjectHoldItAndJobsAboutOneFrameDoNot)
{
    // Whether the project was held when each job told its outcome.
    std::vector<int> heldAtEvents;
    // Runs as each outcome is published and records projects.held at that moment, so the vector
    // shows whether the hold spanned the publication.
    sink->onEvent = [&](auto const&) { heldAtEvents.push_back(rig.projects.held); };
    struct JobCase
    {
        json job;
        int held;
    };
    // Sync and refresh change the project's frames, so they expect held 1. Power, reset and mute
    // each name one frame, so they expect 0.
    JobCase const jobs[] = {
        {{{"id", 1}, {"method", "sync"}, {"status", "start"}}, 1},
        {{{"id", 2}, {"method", "sync"}, {"status", "udic"}}, 1},
        {{{"id", 3}, {"method", "refresh"}}, 1},
        {{{"id", 4}, {"frame_id", 1}, {"method", "set_power_status"}, {"power_status", 2}}, 0},
        {{{"id", 5}, {"frame_id", 1}, {"method", "factory_reset"}}, 0},
        {{{"id", 6}, {"frame_id", 4}, {"method", "set_mute"}, {"channel_id", 6}, {"mute", true}}, 0},
    };
    for (auto const& [job, held] : jobs)
    {
        SCOPED_TRACE(job.dump());
        heldAtEvents.clear();
        // The counter is snapshotted before each job, so the difference shows each
        // project-changing job taking exactly one hold. The next check confirms the hold is
        // released before StartJob returns.
        auto const holds = rig.projects.holds;
        Start(job);
        EXPECT_EQ(heldAtEvents, std::vector<int>{held});
        EXPECT_EQ(rig.projects.holds - holds, held);
        EXPECT_EQ(rig.projects.held, 0);
    }

    // A job refused on the way lets it go too.
    EXPECT_THROW(rig.adapter.StartJob(R"({"id":1,"frame_id":1,"method":"assoc"})"), NTAL::InternalErrorException);
    // Assoc without "with" throws after the parse, and the hold is still back at zero.
    EXPECT_EQ(rig.projects.held, 0);
}

TEST_F(Jobs, AFailureAfterTheParseIsAnInternalErrorAndPublishesNothing)
{
    std::string const frame = FrameOf(1).GetID();
    // Each body is valid JSON, but each one fails after the parse. The failures are: a missing,
    // out-of-range, float-overflowing, string or null id; an array at the top level; a frame_id
    // beyond 32 bits or given as a string; a channel_id or mute out of range; a missing mute, a
    // string "with", and a missing power_status.
    char const* const bodies[] = {
        R"({"method":"sync","status":"cancel"})",
        R"({"id":2147483648,"method":"sync","status":"cancel"})",
        R"({"id":-2147483649,"method":"sync","status":"cancel"})",
        R"({"id":1e300,"method":"sync","status":"cancel"})",
        R"({"id":"7","method":"sync","status":"cancel"})",
        R"({"id":null,"method":"sync","status":"cancel"})",
        R"([1])",
        R"({"id":1,"frame_id":4294967297,"method":"set_mute","channel_id":2,"mute":1})",
        R"({"id":1,"frame_id":"1","method":"set_mute","channel_id":2,"mute":1})",
        R"({"id":1,"frame_id":1,"method":"set_mute","channel_id":1e10,"mute":1})",
        R"({"id":1,"frame_id":1,"method":"set_mute","channel_id":2,"mute":-1e20})",
        R"({"id":1,"frame_id":1,"method":"set_mute","channel_id":2})",
        R"({"id":1,"frame_id":1,"method":"assoc","with":"4"})",
        R"({"id":1,"frame_id":1,"method":"set_power_status"})",
    };
    for (char const* body : bodies)
    {
        SCOPED_TRACE(body);
        EXPECT_THROW(rig.adapter.StartJob(body), NTAL::InternalErrorException);
    }
    EXPECT_TRUE(Statuses().empty());
    // Neither failed set_mute left a mute on the first channel of device 1.
    EXPECT_EQ(rig.Channel(AdapterRig::Device(1), 0).document.count("mute"), 0U);

    // A body that is no JSON is the parser's own error.
    EXPECT_THROW(rig.adapter.StartJob("{"), json::parse_error);
    // The mutex was released every time.
    EXPECT_EQ(rig.adapter.GetFrameList().size(), 2U);
}

TEST_F(Jobs, SyncResolvesOrAnswersByItsStatus)
{
    struct Case
    {
        char const* status;
        // Device 1 first, then device 2.
        std::vector<std::string> resolved; // the number of the resolution, per managed device
        bool done;
    };
    // Builds the expected manager records "resolve <device> <n>" for both managed devices, in the
    // order they were managed.
    auto const both = [](char const* resolution) {
        return std::vector<std::string>{"resolve " + AdapterRig::Device(1).ToString() + " " + resolution,
                                        "resolve " + AdapterRig::Device(2).ToString() + " " + resolution};
    };
    // udic resolves both devices with 0 and udop with 1, and both report done. Cancel resolves
    // nothing but still reports done. Pause and an empty status neither resolve nor publish.
    Case const cases[] = {
        {"udic", both("0"), true},
        {"udop", both("1"), true},
        {"cancel", {}, true},
        {"pause", {}, false},
        {"", {}, false},
    };
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(entry.status);
        // Cleared for each case, so each comparison sees only that case's resolutions.
        rig.Manager().resolved.clear();
        Start({{"id", 3}, {"method", "sync"}, {"status", entry.status}});
        EXPECT_EQ(rig.Manager().resolved, entry.resolved);
        EXPECT_EQ(Statuses(), entry.done ? Done("3") : std::vector<json>{});
    }
    // Without any status field, sync publishes nothing.
    Start({{"id", 3}, {"method", "sync"}});
    EXPECT_TRUE(Statuses().empty());
}

TEST_F(Jobs, SyncStartReportsTheDifferencesOfEveryFrameWithAnOnlineSide)
{
    // No online instance anywhere: no differences.
    Start({{"id", 5}, {"method", "sync"}, {"status", "start"}});
    EXPECT_EQ(Statuses(), Done("5"));

    // Device 2's frame becomes the project side. Its channels are emptied so that only frame-level
    // properties can differ, and it is given the name "Stage" with selected true.
    auto& project = FrameOf(2);
    project.channels.clear();
    project.document["name"] = "Stage";
    project.document["selected"] = true;
    project.properties = {{"selected", true}};
    // The online side starts as a copy of the project document and its properties, registered as
    // device 2's online frame. With equal sides, the next sync start reports no differences.
    auto const online = std::make_shared<Fakes::FakeNTALFrame>(project.document);
    online->properties = project.properties;
    rig.online[AdapterRig::Device(2)] = online;

    // The same on both sides.
    Start({{"id", 5}, {"method", "sync"}, {"status", "start"}});
    EXPECT_EQ(Statuses(), Done("5"));

    // Only selected differs now, so the result is one row: device, "frame", "selected", then the
    // project's value "On", the online value "Off", the two names and the two frame IDs.
    // diff_result holds that row array dumped as a JSON string, not as nested JSON.
    online->document["selected"] = false;
    online->properties["selected"] = false;
    Start({{"id", 5}, {"method", "sync"}, {"status", "start"}});
    json const rows = json::array(
        {json::array({AdapterRig::Device(2).ToString(), "frame", "selected", "On", "Off", "Stage", "Stage", "4", "4"})});
    EXPECT_EQ(Statuses(), std::vector<json>({{{"diff_result", Serialization::DumpJSON(rows)},
                                              {"id", "5"},
                                              {"status", "done"}}}));

    // A diff that fails reports nothing.
    project.document.erase("device_id");
    project.channels = {std::make_shared<Fakes::FakeNTALChannel>("9", json{{"channel_id", "x"}, {"mute", true}})};
    static_cast<Fakes::FakeNTALChannel&>(*project.channels[0]).properties = {{"mute", true}};
    online->channels = {std::make_shared<Fakes::FakeNTALChannel>("9", json{{"channel_id", "0"}, {"mute", false}})};
    static_cast<Fakes::FakeNTALChannel&>(*online->channels[0]).properties = {{"mute", false}};
    EXPECT_THROW(rig.adapter.StartJob(R"({"id":5,"method":"sync","status":"start"})"), NTAL::InternalErrorException);
    EXPECT_TRUE(Statuses().empty());
}

TEST_F(Jobs, RefreshWithNothingToManageReportsNothingAndLeavesTheProjectClean)
{
    // With no devices waiting, the report counts zero added and zero error frames, and the project
    // stays clean.
    Start({{"id", 8}, {"method", "refresh"}});
    EXPECT_EQ(Statuses(), std::vector<json>({{{"discovery_report", {{"added_frames", 0}, {"error_frames", 0}}},
                                              {"id", "8"},
                                              {"status", "done"}}}));
    EXPECT_FALSE(rig.adapter.IsDirty());
}

TEST_F(Jobs, RefreshManagesTheCompatibleDevicesAndCountsTheOthers)
{
    struct Case
    {
        unsigned device;
        std::vector<OCAModel::OcaVersion> versions;
        bool firmwareManager;
        bool managed;
    };
    // Device 11 has component 6 at 157 and is managed. Device 12 has component 6 at 150 and is
    // refused. Device 13 has no firmware manager and is refused. That gives added 1 and error 2 in
    // the report.
    Case const cases[] = {
        {11, {Version(6, 157), Version(10, 157)}, true, true},
        {12, {Version(6, 150), Version(10, 157)}, true, false},
        {13, {}, false, false},
    };
    for (auto const& entry : cases)
    {
        auto const device = rig.ManageWithInstance(AdapterRig::Device(entry.device), false);
        if (entry.firmwareManager)
        {
            InstanceOf(*device)->Add(std::make_shared<Fakes::FakeFirmwareManager>())->versions.value = entry.versions;
        }
    }
    Start({{"id", 8}, {"method", "refresh"}});
    EXPECT_EQ(Statuses(), std::vector<json>({{{"discovery_report", {{"added_frames", 1}, {"error_frames", 2}}},
                                              {"id", "8"},
                                              {"status", "done"}}}));
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(entry.device);
        auto const managed = rig.Manager().GetManagedDevices();
        EXPECT_EQ(std::count(managed.begin(), managed.end(), AdapterRig::Device(entry.device)), entry.managed ? 1 : 0);
    }
    // Three frames: the two from SetUp plus the one for device 11. Adding a frame marks the
    // project dirty.
    EXPECT_EQ(rig.adapter.GetAllFrames().size(), 3U);
    EXPECT_TRUE(rig.adapter.IsDirty());

    // A device the rig never set up is not compatible.
    EXPECT_FALSE(rig.adapter.IsFirmwareCompatible(AdapterRig::Device(99)));
}

TEST_F(Jobs, SetMuteMutesForEveryNonZeroValue)
{
    auto const& channel = rig.Channel(AdapterRig::Device(2), 1);
    // The expectation reduces each value to a bool: true, 1 and 7 give true, while false and 0
    // give false. The last pass leaves channel 6 unmuted.
    for (json const& mute : {json(true), json(1), json(7), json(false), json(0)})
    {
        SCOPED_TRACE(mute.dump());
        Start({{"id", 2}, {"frame_id", 4}, {"method", "set_mute"}, {"channel_id", 6}, {"mute", mute}});
        EXPECT_EQ(channel.document.value("mute", json()), json(mute != false && mute != 0));
        EXPECT_EQ(Statuses(), Done("2"));
    }

    // A channel of another frame, an unknown frame: nothing.
    Start({{"id", 2}, {"frame_id", 4}, {"method", "set_mute"}, {"channel_id", 2}, {"mute", true}});
    Start({{"id", 2}, {"frame_id", 99}, {"method", "set_mute"}, {"channel_id", 6}, {"mute", true}});
    EXPECT_TRUE(Statuses().empty());
    EXPECT_EQ(channel.document.value("mute", json()), false);
    EXPECT_EQ(rig.Channel(AdapterRig::Device(1), 0).document.count("mute"), 0U);
}

TEST_F(Jobs, PowerAndResetPublishDoneAndAFailedResetNothing)
{
    // The power status number is written into the frame's document as given, here 2.
    Start({{"id", 4}, {"frame_id", 1}, {"method", "set_power_status"}, {"power_status", 2}});
    EXPECT_EQ(FrameOf(1).document.value("power_status", json()), 2);
    EXPECT_EQ(Statuses(), Done("4"));

    Start({{"id", 4}, {"frame_id", 1}, {"method", "factory_reset"}});
    // A factory reset is carried out as one soft reset of the frame.
    EXPECT_EQ(FrameOf(1).softResets.load(), 1);
    EXPECT_EQ(Statuses(), Done("4"));

    // With a reset failure set, StartJob throws an InternalErrorException carrying the frame's
    // message unchanged, and publishes nothing.
    FrameOf(1).resetFailure = "Frame reset operation has timed out.";
    try
    {
        rig.adapter.StartJob(R"({"id":4,"frame_id":1,"method":"factory_reset"})");
        // Reached only if StartJob returned without throwing.
        ADD_FAILURE() << "no failure";
    }
    catch (NTAL::InternalErrorException const& error)
    {
        EXPECT_EQ(error.GetMessage(), "Frame reset operation has timed out.");
    }
    EXPECT_TRUE(Statuses().empty());
}

TEST_F(Jobs, CalibrateStartsLoadMonitoringForPtg2AndASweepForAnythingElse)
{
    // Only "ptg2" starts load monitoring (ohmwatch). "sweep", an absent type and a non-string 5
    // all start a sweep. Each of these jobs targets channel 3 of frame 1.
    json const types[] = {"ptg2", "sweep", nullptr, 5};
    for (auto const& type : types)
    {
        json body = {{"id", 9}, {"frame_id", 1}, {"method", "calibrate"}, {"channel_id", 3}};
        if (!type.is_null())
        {
            body["calibration_type"] = type;
        }
        Start(body);
    }
    // Channel 5 is on frame 4, not frame 1, so this job records no measurement. That keeps the
    // list at four entries.
    Start({{"id", 9}, {"frame_id", 1}, {"method", "calibrate"}, {"channel_id", 5}});
    auto const& channel = rig.Channel(AdapterRig::Device(1), 1);
    EXPECT_EQ(channel.measurements, (std::vector<std::string>{"ohmwatch 9", "sweep 9", "sweep 9", "sweep 9"}));
    // The sweep is given the rig's configuration as its history.
    EXPECT_EQ(channel.sweepHistory.lock(), rig.configuration);
    // The channel reports the outcome when its measurement ends.
    EXPECT_TRUE(Statuses().empty());
}

TEST_F(Jobs, AssocMovesTheProjectFrameOntoADiscoveredOne)
{
    auto& frame = FrameOf(1);
    auto& partner = FrameOf(2);
    // The project side's data: device 1's instance configuration and the frame's stored document.
    // A successful assoc copies both onto the partner.
    InstanceOf(*devices[0])->configuration = "project data";
    frame.stored = {{"room", "Hall"}, {"__origin__", "esp"}};
    partner.document["__origin__"] = "esp";

    // Only a discovered frame takes a project's place.
    Start({{"id", 6}, {"frame_id", 1}, {"method", "assoc"}, {"with", 4}});
    EXPECT_EQ(Statuses(), Fail("6"));
    Start({{"id", 6}, {"frame_id", 1}, {"method", "assoc"}, {"with", 99}});
    EXPECT_TRUE(Statuses().empty());
    EXPECT_EQ(InstanceOf(*devices[1])->configuration, "default");
    EXPECT_TRUE(partner.recalled.empty());

    // Neither refused assoc marked any frame dirty.
    EXPECT_FALSE(rig.adapter.IsAnyFrameDirty());

    partner.document["__origin__"] = "discovery";
    Start({{"id", 6}, {"frame_id", 1}, {"method", "assoc"}, {"with", 4}});
    // Once the partner is discovered, assoc succeeds. The partner is marked dirty once, takes over
    // device 1's configuration, recalls the frame's stored document and is refreshed once. Device
    // 1 stops being managed, and only frame "4" remains.
    EXPECT_EQ(Statuses(), Done("6"));
    // The project holds the amplifier in the frame's place: to be saved.
    EXPECT_TRUE(partner.projectDirty);
    EXPECT_EQ(partner.dirtyMarks.load(), 1);
    EXPECT_EQ(InstanceOf(*devices[1])->configuration, "project data");
    EXPECT_EQ(partner.recalled, std::vector<json>{frame.stored});
    EXPECT_EQ(partner.refreshes.load(), 1);
    EXPECT_EQ(rig.Manager().GetManagedDevices(), std::vector<Common::DeviceID>{AdapterRig::Device(2)});
    ASSERT_EQ(rig.adapter.GetAllFrames().size(), 1U);
    EXPECT_EQ(rig.adapter.GetAllFrames().front()->GetID(), "4");
}

TEST_F(Jobs, AssocOfADiscoveredFrameWithItselfFailsAndChangesNothing)
{
    auto& frame = FrameOf(1);
    InstanceOf(*devices[0])->configuration = "project data";
    frame.document["__origin__"] = "discovery";
    frame.stored = {{"room", "Hall"}, {"__origin__", "discovery"}};

    // Even a discovered frame cannot take its own place. The job fails before any recall, refresh,
    // configuration change, unmanaging or dirty mark.
    Start({{"id", 6}, {"frame_id", 1}, {"method", "assoc"}, {"with", 1}});
    EXPECT_EQ(Statuses(), Fail("6"));
    EXPECT_TRUE(frame.recalled.empty());
    EXPECT_EQ(frame.refreshes.load(), 0);
    EXPECT_EQ(InstanceOf(*devices[0])->configuration, "project data");
    EXPECT_EQ(rig.Manager().GetManagedDevices().size(), 2U);
    EXPECT_EQ(rig.adapter.GetAllFrames().size(), 2U);
    EXPECT_EQ(rig.adapter.FindFrame("1").get(), &frame);
    EXPECT_FALSE(rig.adapter.IsDirty());
    EXPECT_FALSE(rig.adapter.IsAnyFrameDirty());
}

TEST_F(Jobs, DissocMovesTheProjectOntoANewOfflineFrame)
{
    auto& frame = FrameOf(1);
    // The type ID is set so the new offline frame can be shown to copy it.
    frame.typeID = "RUNA 7:2V";
    InstanceOf(*devices[0])->configuration = "project data";
    frame.stored = {{"room", "Hall"}};
    // One shared log for every frame, so the relative order of the two refreshes can be read
    // afterwards.
    rig.frameLog = std::make_shared<Fakes::CallLog>();
    frame.log = rig.frameLog;

    // Only an associated frame is dissociated.
    frame.document["__origin__"] = "discovery";
    // The frame's string ID is turned into the integer frame_id the job expects.
    Start({{"id", 7}, {"frame_id", std::stoi(frame.GetID())}, {"method", "dissoc"}});
    // A frame that came from discovery has no project frame to split off, so dissoc fails and no
    // frame is added.
    EXPECT_EQ(Statuses(), Fail("7"));
    EXPECT_EQ(rig.adapter.GetAllFrames().size(), 2U);

    frame.document["__origin__"] = "esp";
    Start({{"id", 7}, {"frame_id", std::stoi(frame.GetID())}, {"method", "dissoc"}});
    // The frame becomes a discovered one again. A third frame is created for a new managed device,
    // which is the last in the managed list and differs from device 1.
    EXPECT_EQ(Statuses(), Done("7"));
    EXPECT_EQ(frame.document.value("__origin__", json()), "discovery");

    ASSERT_EQ(rig.adapter.GetAllFrames().size(), 3U);
    auto const managed = rig.Manager().GetManagedDevices();
    auto const virtualID = managed.back();
    ASSERT_NE(virtualID, AdapterRig::Device(1));
    auto& offline = rig.Frame(virtualID);
    // The offline frame takes over the type ID, the instance configuration and the stored
    // document, and is refreshed once.
    EXPECT_EQ(offline.typeID, "RUNA 7:2V");
    EXPECT_EQ(std::static_pointer_cast<Fakes::FakeDeviceInstance>(offline.instance.lock())->configuration,
              "project data");
    EXPECT_EQ(offline.recalled, std::vector<json>{frame.stored});
    EXPECT_EQ(offline.refreshes.load(), 1);
    EXPECT_EQ(frame.refreshes.load(), 1);
    // Both stay managed; the new frame is refreshed first.
    EXPECT_EQ(managed.size(), 3U);
    // Only the refresh calls are kept, so other logged calls do not affect the order check.
    std::vector<std::string> refreshes;
    for (auto const& call : rig.frameLog->Take())
    {
        if (call.starts_with("refresh "))
        {
            refreshes.push_back(call);
        }
    }
    EXPECT_EQ(refreshes, (std::vector<std::string>{"refresh " + offline.GetID(), "refresh " + frame.GetID()}));
}

TEST(JobRegistration, CountsUpByOne)
{
    // Two registrations in a row differ by exactly one. No other thread registers jobs during this
    // test.
    auto const first = NTAL::TolvoModelAdapter::RegisterJob();
    EXPECT_EQ(NTAL::TolvoModelAdapter::RegisterJob(), first + 1);
}
} // namespace
