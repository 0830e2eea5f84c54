// The PUT and POST tables of the "ntal" face, through the layer's verbs on
// the server's own backend: real frames of virtual devices, the real
// configuration and project manager, the device extension offline. Events
// go to a recording sink in place of the event stream.

#include <NTAL/Face/NTAdaptationLayer.h>

#include "AdapterRig.h"
#include "EventTexts.h"
#include "ServerRig.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Configuration/NeskConfiguration.h>

#include <Fakes/EventHandler.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using Testing::ServerRig;

// One RUNA 7:2V with its frame; the sink attached.
class PutPostRoutes : public ::testing::Test
{
protected:
    // The device list is synchronized so the adapter makes the virtual device's frame. Every test
    // of this fixture works on that one frame, and the sink is attached only once the frame is
    // there.
    void SetUp() override
    {
        server.AddVirtual("RUNA 7:2V");
        server.Adapter().SynchronizeDeviceList();
        ASSERT_EQ(server.Adapter().GetAllFrames().size(), 1U);
        frame = server.Adapter().GetAllFrames().front();
        server.Layer().Subscribe(sink);
    }

    // Paths go without the "/ntal/" prefix, and the raw code and body come back unparsed. That
    // lets a test check refusals: 4 for a path the face does not route, 7 for a body of the wrong
    // shape, 8 for a job that fails.
    Common::RequestResult Put(std::string const& path, std::string const& body)
    {
        return server.Layer().Put("/ntal/" + path, body);
    }
    Common::RequestResult Post(std::string const& path, std::string const& body)
    {
        return server.Layer().Post("/ntal/" + path, body);
    }

    // Channels by their place in the frame's list. The ID is the text that paths and documents
    // use.
    std::string ChannelID(std::size_t index) { return frame->GetChannels().at(index)->GetID(); }
    // Read anew on each call, so it shows what a request just changed.
    json Channel(std::size_t index) { return frame->GetChannels().at(index)->ToJSON(); }

    // The texts are taken and the sink cleared, so each call sees only what came since the last
    // one.
    std::vector<std::string> Events()
    {
        auto texts = Testing::EventTexts(*sink);
        sink->Clear();
        return texts;
    }

    ServerRig server;
    std::shared_ptr<NTAL::INTALFrame> frame;
    std::shared_ptr<Fakes::RecordingHandler> sink = std::make_shared<Fakes::RecordingHandler>();
};

TEST_F(PutPostRoutes, AChannelIsFoundByItsOwnIDWhateverFrameThePathNames)
{
    // The mute is flipped from its current value. Only a PUT that really reached the channel can
    // make both the answer and the channel show it, even though the path names frame 9.
    bool const muted = !Channel(1).at("mute").get<bool>();
    auto const body = json{{"mute", muted}}.dump();
    auto const answer = Put("frames/9/channels/" + ChannelID(1), body);
    ASSERT_EQ(answer.code, 0) << answer.body;
    EXPECT_EQ(json::parse(answer.body).at("mute"), muted);
    EXPECT_EQ(Channel(1).at("mute"), muted);

    struct Case
    {
        std::string path;
        int code;
    };
    // Only a channel or frame that exists takes the empty body. Any other shape of path, or an ID
    // not there, is 4. "frames/9" is also 4, so no frame has ID 9, yet above it served as part of
    // a channel's path.
    Case const cases[] = {
        {"frames/9/other", 4},
        {"frames/9/channels", 4},
        {"frames", 4},
        {"frames/9", 4},
        {"", 4},
        {"settings", 4},
        {"settings/2", 4},
        {"channels/99", 4},
        {"channels/" + ChannelID(0), 0},
        {"frames/" + frame->GetID(), 0},
    };
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(entry.path);
        auto const result = Put(entry.path, "{}");
        EXPECT_EQ(result.code, entry.code) << result.body;
    }
}

TEST_F(PutPostRoutes, SettingsChangeOnlyWhatTheBodyNames)
{
    // The name is set first so the PUT, naming only "filename", can be seen to leave it alone. The
    // answer echoes just the member it got.
    server.Projects().SetName("Tour");
    auto const answer = Put("settings/1", R"({"filename":"tour.nesk"})");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.body, R"({"filename":"tour.nesk"})");
    EXPECT_EQ(server.Layer().GetConfiguration()->GetFileName(), "tour.nesk");
    EXPECT_EQ(server.Projects().GetName(), "Tour");

    // A deeper path still reaches settings. "project" renames, and the file name set above stays.
    EXPECT_EQ(Post("settings/1/more", R"({"project":"Festival"})").code, 0);
    EXPECT_EQ(server.Projects().GetName(), "Festival");
    EXPECT_EQ(server.Layer().GetConfiguration()->GetFileName(), "tour.nesk");
    EXPECT_TRUE(Events().empty());
}

// A ui state goes out as an event, and the project stays clean (whether a
// change tells "project_dirty": ProjectDirtyTest.cpp).
TEST_F(PutPostRoutes, AUiStateIsSentWithItsStoredValue)
{
    ASSERT_FALSE(server.Layer().IsProjectDirty());
    // The PUT below takes this first ui state to have ID 1.
    EXPECT_EQ(Post("ui_states", R"({"panel":"left"})").code, 0);
    auto const put = Put("ui_states/1", R"({"panel":"right"})");
    ASSERT_EQ(put.code, 0) << put.body;
    // The configuration's own text of the node. The answer equals it byte for byte, and the event
    // carries it as "obj", with the ID as text in "path".
    auto const stored = server.Layer().GetConfiguration()->GetChildJSONObject({"ui_states", "1"});
    EXPECT_EQ(put.body, stored);
    EXPECT_EQ(Events(), std::vector<std::string>{R"(application/json{"events":[{"obj":)" + stored +
                                                 R"(,"path":{"id":"1","type":"ui_states"}}]})"});
    EXPECT_FALSE(server.Layer().IsProjectDirty());
}

TEST_F(PutPostRoutes, JobsAreRegisteredFromZeroAndStartedWithTheirEcho)
{
    // Numbers count from 0 whatever "id" the body gives ("mine" becomes 1). Its other members are
    // echoed.
    EXPECT_EQ(Post("api/job/register", "{}").body, R"({"id":0})");
    EXPECT_EQ(Post("api/job/register", R"({"id":"mine","x":1})").body, R"({"id":1,"x":1})");

    // Start keeps the body's own id 3. The "cancel" status comes back "done" with type "requests",
    // and the event names the id as the text "3".
    auto const started = Post("api/job/start", R"({"id":3,"method":"sync","status":"cancel"})");
    EXPECT_EQ(started.code, 0);
    EXPECT_EQ(json::parse(started.body),
              json::parse(R"({"id":3,"method":"sync","status":"done","type":"requests"})"));
    EXPECT_EQ(Events(), std::vector<std::string>{R"(application/json{"events":[{"obj":{"id":"3","status":"done"},)"
                                                 R"("path":{"attr":"status","type":"requests"}}]})"});

    // A job that fails answers the face's internal error, and no status.
    auto const failed = Post("api/job/start", R"({"id":5,"method":"set_mute","frame_id":1e12})");
    EXPECT_EQ(failed.code, 8);
    EXPECT_TRUE(Events().empty());
}

// A frame a job makes may turn dirty before it is handed the stream (its
// amplifier's first values, say): a fake frame, which never tells itself,
// stands for one whose telling went nowhere. The job's row tells, once, when
// it ends.
TEST(PutPostRoutesOnFakeFrames, AJobWhoseNewFrameTurnedDirtyUnheardSaysProjectDirty)
{
    // Only device 1 is managed at first. The factory below marks device 2's frame dirty as it is
    // made, so only a frame made after the layer is up starts dirty.
    Testing::AdapterRig rig;
    rig.Manage(Testing::AdapterRig::Device(1));
    NTAL::NTAdaptationLayer layer(rig.services, [&](auto const& generator, auto const& deviceID) {
        auto frame = rig.MakeFrame(generator, deviceID);
        frame->SetProjectDirty(deviceID == Testing::AdapterRig::Device(2));
        return frame;
    });
    layer.GetModelAdapter()->SynchronizeDeviceList();
    auto const sink = std::make_shared<Fakes::RecordingHandler>();
    layer.Subscribe(sink);
    // Device 1's frame was made clean, so the layer starts clean and anything told later comes
    // from the job.
    ASSERT_FALSE(layer.IsProjectDirty());

    // Device 2 is managed only now, so the refresh at the next line is what makes its frame,
    // already dirty.
    rig.Manage(Testing::AdapterRig::Device(2));
    ASSERT_EQ(layer.Post("/ntal/api/job/start", R"({"id":1,"method":"refresh"})").code, 0);
    EXPECT_TRUE(layer.IsProjectDirty());
    auto const events = Testing::EventTexts(*sink);
    // Exactly one: the fake frame tells nothing itself, so this is the job's own telling.
    EXPECT_EQ(std::count(events.begin(), events.end(), "project_dirty"), 1);
}

// On fake frames, which note what they are subscribed to.
TEST(PutPostRoutesOnFakeFrames, SubscriptionsTakeANumericOrATextID)
{
    Testing::AdapterRig rig;
    rig.Manage(Testing::AdapterRig::Device(1));
    NTAL::NTAdaptationLayer layer(
        rig.services, [&](auto const& generator, auto const& deviceID) { return rig.MakeFrame(generator, deviceID); });
    layer.GetModelAdapter()->SynchronizeDeviceList();
    // The cases below lean on these IDs: frame "1", and channel "3" at index 1.
    auto const& frame = rig.Frame(Testing::AdapterRig::Device(1));
    auto const& channel = static_cast<Fakes::FakeNTALChannel const&>(*frame.channels.at(1));
    ASSERT_EQ(frame.GetID(), "1");
    ASSERT_EQ(channel.GetID(), "3");

    struct Case
    {
        char const* path;
        char const* body;
    };
    // Every body answers "{}" with code 0, even a type "other" or an ID true. Only those that
    // reach a fake show in its record.
    Case const cases[] = {
        {"api/subscribe", R"({"type":"channels","id":3,"attr":"mute"})"},
        {"api/subscribe", R"({"type":"channels","id":"3","attr":"gain"})"},
        {"api/unsubscribe", R"({"type":"channels","id":3.0,"attr":"mute"})"},
        {"api/subscribe", R"({"type":"frames","id":1})"},
        {"api/subscribe", R"({"type":"frames","id":"1","attr":null})"},
        {"api/unsubscribe", R"({"type":"frames","id":1,"attr":{}})"},
        {"api/subscribe", R"({"type":"frames","id":1,"attr":"name"})"},
        {"api/subscribe", R"({"type":"other","id":1,"attr":"name"})"},
        {"api/subscribe", R"({"type":"frames","id":true,"attr":"room"})"},
    };
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(entry.body);
        auto const answer = layer.Post(std::string("/ntal/") + entry.path, entry.body);
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.body, "{}");
    }
    // A channel notes "+attr" or "-attr". The ID 3.0 still finds channel 3.
    EXPECT_EQ(channel.subscriptions, (std::vector<std::string>{"+mute", "+gain", "-mute"}));
    // A frame notes a missing, null or object "attr" as a bare sign. The "other" type and the ID
    // true reach no frame, so "+room" is absent.
    EXPECT_EQ(frame.subscriptions, (std::vector<std::string>{"+", "+", "-", "+name"}));
    // Unlike settings, a subscribe path with more segments is not routed.
    EXPECT_EQ(layer.Post("/ntal/api/subscribe/more", R"({"type":"frames","id":1})").code, 4);
}

TEST_F(PutPostRoutes, AChannelIsPostedAsAJSONStringHoldingItsDocument)
{
    bool const muted = !Channel(0).at("mute").get<bool>();
    auto const document = json{{"device_id", ChannelID(0)}, {"mute", muted}}.dump();
    // json(document).dump() wraps the document's text as a JSON string: the body is a quoted
    // string, the one form POST channels takes.
    auto const answer = Post("channels", json(document).dump());
    ASSERT_EQ(answer.code, 0) << answer.body;
    EXPECT_EQ(json::parse(answer.body).at("mute"), muted);
    EXPECT_EQ(Channel(0).at("mute"), muted);
}

TEST_F(PutPostRoutes, BodiesOfTheWrongShapeAreBadRequests)
{
    struct Case
    {
        char const* path;
        char const* body;
    };
    // Each is 7: JSON that does not parse, a missing "type", an ID of 2^32 past a 32-bit integer,
    // an array or null where an object is due, and a channel document sent as an object rather
    // than a string.
    Case const cases[] = {
        {"api/subscribe", "{"},
        {"api/subscribe", R"({"id":1})"},
        {"api/subscribe", R"({"type":"frames","id":4294967296})"},
        {"api/job/register", "[]"},
        {"api/job/register", "null"},
        {"api/job/start", "[1]"},
        {"channels", R"({"device_id":"2"})"},
        {"api/vell_discovery_settings", R"({"selected_ip":1})"},
        {"settings/1", R"({"filename":7})"},
    };
    for (auto const& entry : cases)
    {
        SCOPED_TRACE(std::string(entry.path) + " " + entry.body);
        EXPECT_EQ(Post(entry.path, entry.body).code, 7);
    }
    // And the face answers on.
    EXPECT_EQ(Post("api/job/register", "{}").code, 0);
}

// Every refusal of a body's value names the member (or the body) and what
// was expected, never a library function's bare name.
TEST_F(PutPostRoutes, RefusalsNameTheMemberAndWhatItMustBe)
{
    std::string const channel = "channels/" + ChannelID(0);
    std::string const frameTarget = "frames/" + frame->GetID();
    // Expected-value texts shared by the cases. Each refusal reads "Member '<name>' must be
    // <text>, not <value>."
    std::string const number = "a number, or a string that begins with one, within the range of a 32-bit float";
    std::string const integer =
        "an integer within the range of a 64-bit integer, or a string that begins with an unsigned decimal number";
    std::string const boolean = "a boolean, a number within the range of a 64-bit integer, or a string";
    // A zone is made first so "zones/1" exists. The cases take its ID to be 1.
    ASSERT_EQ(Post("zones", R"({"name":"A"})").code, 0);
    struct Case
    {
        char const* verb;
        std::string path;
        std::string body;
        std::string text;
    };
    // "1e39" begins with a number yet lies past a 32-bit float's largest value (about 3.4e38).
    // "99999999999999999999" lies past a 64-bit integer. In the last case the dumped value of 102
    // characters is shown as its first 40 (the quote and 39 x's), then "...", then the sentence's
    // full stop.
    Case const cases[] = {
        {"PUT", channel, R"({"attenuation":"abc"})", "Member 'attenuation' must be " + number + R"(, not "abc".)"},
        {"PUT", channel, R"({"attenuation":"1e39"})", "Member 'attenuation' must be " + number + R"(, not "1e39".)"},
        {"PUT", channel, R"({"attenuation":null})", "Member 'attenuation' must be " + number + ", not null."},
        {"PUT", channel, R"({"t1_frequency":[]})", "Member 't1_frequency' must be " + number + ", not []."},
        {"PUT", channel, R"({"profile":"x"})", "Member 'profile' must be " + integer + R"(, not "x".)"},
        {"PUT", channel, R"({"profile":"99999999999999999999"})",
         "Member 'profile' must be " + integer + R"(, not "99999999999999999999".)"},
        {"PUT", channel, R"({"mute":{}})", "Member 'mute' must be " + boolean + ", not {}."},
        {"PUT", channel, R"({"name":5})", "Member 'name' must be a string, not 5."},
        {"PUT", frameTarget, R"({"power_status":"x"})", "Member 'power_status' must be " + integer + R"(, not "x".)"},
        {"PUT", frameTarget, R"({"fuse_current_limit":"stop"})",
         "Member 'fuse_current_limit' must be " + number + R"(, not "stop".)"},
        {"PUT", frameTarget, R"({"selected":null})", "Member 'selected' must be " + boolean + ", not null."},
        {"PUT", frameTarget, R"({"name":{"a":1}})", R"(Member 'name' must be a string, not {"a":1}.)"},
        {"POST", "channels", R"({"device_id":"2"})",
         R"(The body must be a string holding the channel's document, not {"device_id":"2"}.)"},
        {"POST", "channels", R"("[1]")", "The body must be a string holding the channel's document, an object, not [1]."},
        {"POST", "channels", R"("{\"device_id\":2}")", "Member 'device_id' must be a string, not 2."},
        {"POST", "channels", R"("{}")", "Member 'device_id' is missing: it must be a string."},
        {"POST", "frames", R"({"model":"6"})", R"(Member 'model' must be a number within the range of a 32-bit integer, not "6".)"},
        {"POST", "frames", R"({"model":6,"model_name":5})", "Member 'model_name' must be a string, not 5."},
        {"POST", "api/subscribe", "[1]", "The body must be an object, not [1]."},
        {"POST", "api/subscribe", R"({"id":1})", "Member 'type' is missing: it must be a string."},
        {"POST", "api/subscribe", R"({"type":"frames","id":4294967296})",
         "Member 'id' must be a string, or a number within the range of a 32-bit integer, not 4294967296."},
        {"POST", "api/subscribe", R"({"type":"frames","attr":5})", "Member 'attr' must be a string, not 5."},
        {"POST", "api/job/register", "[]", "The body must be an object, not []."},
        {"POST", "api/job/start", "[1]", "The body must be an object, not [1]."},
        {"POST", "api/vell_discovery_settings", R"({"selected_ip":1})", "Member 'selected_ip' must be a string, not 1."},
        {"PUT", "settings/1", R"({"filename":7})", "Member 'filename' must be a string, not 7."},
        {"PUT", "zones/1", "[1]", "The body must be an object, not [1]."},
        {"PUT", "zones/1/name", R"({"a":"b"})", "Configuration member 'name' is not an object."},
        {"POST", "zones", R"("text")", R"(The body must be an object, not "text".)"},
        // A long value is shown cut.
        {"PUT", channel, R"({"attenuation":")" + std::string(100, 'x') + R"("})",
         "Member 'attenuation' must be " + number + R"(, not ")" + std::string(39, 'x') + "...."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.verb) + " " + c.path + " " + c.body);
        // The verb text picks the fixture's method. Everything else about a case is sent as is.
        auto const answer = std::string(c.verb) == "PUT" ? Put(c.path, c.body) : Post(c.path, c.body);
        EXPECT_EQ(answer.code, 7);
        EXPECT_EQ(answer.body, c.text);
    }
}

// What a stored package's header cannot hold would make every later store
// unreadable: refused, and neither the name nor the file name changes.
TEST_F(PutPostRoutes, AProjectNameAStoredPackageCouldNotHoldIsRefused)
{
    // Both are set first so each refusal can be seen to change neither, though every body below
    // also carries an acceptable "filename".
    server.Projects().SetName("Tour");
    server.Layer().GetConfiguration()->SetFileName("tour.nesk");
    // The second string is built with its length, 3, so the NUL stays inside it rather than ending
    // it.
    std::string const refused[] = {"a\001b", std::string("a\0b", 3), "a\037", "a\xEF\xBF\xBE" "b",
                                   "a\xEF\xBF\xBF" "b"};
    for (auto const& name : refused)
    {
        for (auto const* path : {"settings/1", "settings/1/more"})
        {
            SCOPED_TRACE(json(name).dump() + " " + path);
            auto const body = json{{"filename", "other.nesk"}, {"project", name}}.dump();
            // Both verbs on both paths. One bad member refuses the whole body.
            for (auto const& answer : {Put(path, body), Post(path, body)})
            {
                EXPECT_EQ(answer.code, 7);
                // rfind at position 0 checks that the text begins with that prefix; the rest of
                // the text is not checked.
                EXPECT_EQ(answer.body.rfind("Member 'project' must be text without control characters", 0), 0U)
                    << answer.body;
            }
            EXPECT_EQ(server.Projects().GetName(), "Tour");
            EXPECT_EQ(server.Layer().GetConfiguration()->GetFileName(), "tour.nesk");
        }
    }

    // What XML holds is taken, and the project it names stores and loads.
    std::string const held = "Tab\tand line\nfeed & <markup> \xC3\xA9 \xF0\x9F\x8E\xB8 \xEF\xBF\xBD";
    EXPECT_EQ(Put("settings/1", json{{"project", held}}.dump()).code, 0);
    EXPECT_EQ(server.Projects().GetName(), held);
    // Store, rename, then recall. The name coming back proves it went through the package and was
    // read back out.
    auto const package = server.Store();
    server.Projects().SetName("Other");
    EXPECT_NO_THROW(server.Recall(package));
    EXPECT_EQ(server.Projects().GetName(), held);
}

// The body is checked before the virtual device and its frame are made: a
// refused request changes nothing, and retries add nothing.
TEST_F(PutPostRoutes, ARefusedOfflineFrameMakesNothing)
{
    // Counts taken before any request, so each refusal can be checked against them.
    auto const devices = server.Devices().GetDevices().size();
    ASSERT_FALSE(server.Layer().IsProjectDirty());
    // Drains what came before, so the check further down sees only events of the refused requests.
    Events();
    struct Case
    {
        char const* body;
        char const* member;
    } const cases[] = {
        {R"({"model":6,"name":123})", "name"},
        {R"({"model":6,"power_status":"x"})", "power_status"},
        {R"({"model":6,"room":"Hall","selected":null})", "selected"},
        {R"({"model":6,"zafo_mode":"auto"})", "zafo_mode"},
        {R"({"model":6,"fuse_type":[1]})", "fuse_type"},
        {R"({"model":6,"fuse_current_limit":"x"})", "fuse_current_limit"},
    };
    // The second pass is the retry: it must add nothing either.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        for (auto const& c : cases)
        {
            SCOPED_TRACE(c.body);
            auto const answer = Post("frames", c.body);
            EXPECT_EQ(answer.code, 7);
            EXPECT_EQ(answer.body.rfind("Member '" + std::string(c.member) + "' must be ", 0), 0U) << answer.body;
            EXPECT_EQ(server.Devices().GetDevices().size(), devices);
            EXPECT_EQ(server.Adapter().GetAllFrames().size(), 1U);
            EXPECT_FALSE(server.Layer().IsProjectDirty());
            EXPECT_TRUE(Events().empty());
        }
    }
    // The accepted body shows that text is taken for these members: "0" for power_status and
    // "true" for selected.
    auto const made = Post("frames", R"({"model":6,"name":"Spare","power_status":"0","selected":"true","room":"Hall"})");
    ASSERT_EQ(made.code, 0) << made.body;
    EXPECT_EQ(json::parse(made.body).at("room"), "Hall");
    EXPECT_EQ(server.Adapter().GetAllFrames().size(), 2U);
    // Exactly one device is added for the one accepted frame; the refusals added none.
    EXPECT_EQ(server.Devices().GetDevices().size(), devices + 1);
}

TEST_F(PutPostRoutes, DiscoverySettingsChangeOnlyForASelection)
{
    // Catches the log so the sleeps a change of selection would log can be counted.
    Testing::LogCapture log;
    std::string const offline = R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"offline"})";
    EXPECT_EQ(server.Layer().Get("/ntal/api/vell_discovery_settings").body, offline);
    // An empty body, an empty selection and the one already selected, on a deeper path. Each
    // answers "{}" and changes nothing.
    for (char const* body : {"{}", R"({"selected_ip":""})", R"({"selected_ip":"offline"})"})
    {
        SCOPED_TRACE(body);
        auto const answer = Post("api/vell_discovery_settings/x", body);
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.body, "{}");
    }
    // No "Sleep " line was logged, and the settings read back as before.
    EXPECT_EQ(log.CountPrefix("Sleep "), 0);
    EXPECT_EQ(server.Layer().Get("/ntal/api/vell_discovery_settings").body, offline);
}
} // namespace
