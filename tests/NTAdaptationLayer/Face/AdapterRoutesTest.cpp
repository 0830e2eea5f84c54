// The rows of the "ntal" face's tables that the model adapter serves (frames,
// channels, impedances), path by path through the layer's verbs, on fake
// frames: each target's code, body and whether it is logged as a URL not
// found.

#include <NTAL/Face/NTAdaptationLayer.h>

#include "AdapterRig.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Configuration/NeskConfiguration.h>

#include <Common/ResultCodes.h>
#include <Serialization/JSONText.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using Testing::AdapterRig;

// Frames "1", "4" and "7" of devices 1 to 3, with channels "2" "3", "5" "6"
// and "8" "9"; channel "2" has sweeps.
class AdapterRoutes : public ::testing::Test
{
protected:
    using Sweep = NTAL::INeskImpedanceSweepHistoryAccessor::Sweep;

    void SetUp() override
    {
        for (unsigned device = 1; device <= 3; ++device)
        {
            rig.Manage(AdapterRig::Device(device));
        }
        layer->OnAllComponentsInitialized();
        auto const& configuration = layer->GetConfiguration();
        configuration->AddSweep("2", Sweep{{1.5F, 2.0F}, {10.0F, 20.0F}, {20.0F, 40.0F}, 100});
        configuration->AddSweep("2", Sweep{{8.25F}, {1.0F}, {50.0F}, 300});
    }

    std::string Frame(unsigned device) { return Text(rig.Frame(AdapterRig::Device(device)).document); }
    std::string Channel(unsigned device, std::size_t index)
    {
        return Text(rig.Channel(AdapterRig::Device(device), index).document);
    }
    static std::string Text(json const& value) { return Serialization::DumpJSON(value); }

    AdapterRig rig;
    std::shared_ptr<NTAL::NTAdaptationLayer> const layer = std::make_shared<NTAL::NTAdaptationLayer>(
        rig.services,
        [this](auto const& generator, auto const& deviceID) { return rig.MakeFrame(generator, deviceID); });
};

struct Case
{
    char const* method;
    char const* target;
    char const* body;
    int code;
    // The expected body, asked for after the request (a write changes the
    // fake's document); empty for none.
    std::function<std::string()> expected;
    // Whether the request is logged as a URL not found.
    bool logged;
};

void Check(NTAL::NTAdaptationLayer& layer, std::vector<Case> const& cases)
{
    for (auto const& test : cases)
    {
        SCOPED_TRACE(std::string(test.method) + " " + test.target);
        Testing::LogCapture log;
        std::string const method = test.method;
        auto const result = method == "GET"      ? layer.Get(test.target)
                            : method == "PUT"    ? layer.Put(test.target, test.body)
                            : method == "POST"   ? layer.Post(test.target, test.body)
                                                 : layer.Delete(test.target);
        EXPECT_EQ(result.code, test.code);
        EXPECT_EQ(result.body, test.expected ? test.expected() : std::string());
        EXPECT_EQ(log.Count("URL Not Found: " + method + " '" + test.target + "'"), test.logged ? 1 : 0);
    }
}

TEST_F(AdapterRoutes, ReadsAnswerByTheirPath)
{
    auto const is = [](std::string text) { return [text] { return text; }; };
    auto const list = [](std::vector<std::string> const& items) {
        std::string text = "[";
        for (auto const& item : items)
        {
            text += (text.size() > 1 ? "," : "") + item;
        }
        return text + "]";
    };
    // As the history gives them back, each float widened to double.
    auto const sweeps = layer->GetConfiguration()->GetSweeps("2");
    ASSERT_EQ(sweeps.size(), 2U);
    auto const numbers = [](std::vector<float> const& values) {
        json list = json::array();
        for (float const value : values)
        {
            list.push_back(static_cast<double>(value));
        }
        return list;
    };
    std::string const latest = Text(numbers(sweeps[1].resistances));
    json every = json::array();
    for (auto const& sweep : sweeps)
    {
        every.push_back({{"resistances", numbers(sweep.resistances)},
                         {"phases", numbers(sweep.phases)},
                         {"frequencies", numbers(sweep.frequencies)}});
    }
    std::string const all = Text(every);
    std::vector<Case> const cases{
        {"GET", "/ntal/frames", "", 0, is(list({Frame(1), Frame(2), Frame(3)})), false},
        {"GET", "/ntal/frames/4", "", 0, is(Frame(2)), false},
        {"GET", "/ntal/frames/4/channels", "", 0, is(list({Channel(2, 0), Channel(2, 1)})), false},
        {"GET", "/ntal/frames/4/channels/6", "", 0, is(Channel(2, 1)), false},
        {"GET", "/ntal/frames/4/channels/6/ignored/too", "", 0, is(Channel(2, 1)), false},
        // Only the frame's own channels, only "channels" after a frame ID.
        {"GET", "/ntal/frames/4/channels/2", "", 4, {}, true},
        {"GET", "/ntal/frames/4/channels/99", "", 4, {}, true},
        {"GET", "/ntal/frames/4/settings", "", 4, {}, true},
        {"GET", "/ntal/frames/4/settings/x", "", 4, {}, true},
        {"GET", "/ntal/frames/99", "", 4, {}, true},
        {"GET", "/ntal/frames/99/channels", "", 4, {}, true},
        {"GET", "/ntal/frames/99/channels/6", "", 4, {}, true},
        {"GET", "/ntal/channels", "", 0,
         is(list({Channel(1, 0), Channel(1, 1), Channel(2, 0), Channel(2, 1), Channel(3, 0), Channel(3, 1)})), false},
        {"GET", "/ntal/channels/2", "", 0, is(Channel(1, 0)), false},
        {"GET", "/ntal/channels/9/ignored", "", 0, is(Channel(3, 1)), false},
        {"GET", "/ntal/channels/4", "", 4, {}, true},
        {"GET", "/ntal/impedances", "", 4, {}, true},
        {"GET", "/ntal/impedances/2", "", 0, is(latest), false},
        {"GET", "/ntal/impedances/2/all", "", 0, is(all), false},
        {"GET", "/ntal/impedances/2/all/ignored", "", 0, is(all), false},
        {"GET", "/ntal/impedances/2/latest", "", 0, is("[]"), false},
        {"GET", "/ntal/impedances/2/latest/all", "", 0, is("[]"), false},
        {"GET", "/ntal/impedances/3", "", 0, is("[]"), false},
        {"GET", "/ntal/impedances/3/all", "", 0, is("[]"), false},
        {"GET", "/ntal/impedances/99", "", 4, {}, true},
        {"GET", "/ntal/impedances/99/all", "", 4, {}, true},
        {"GET", "/ntal/impedances/99/x", "", 4, {}, true},
        // Not the adapter's: the configuration's.
        {"GET", "/ntal/frame", "", 4, {}, true},
        {"GET", "/ntal/framesX/4", "", 4, {}, true},
    };
    Check(*layer, cases);
}

TEST_F(AdapterRoutes, WritesAnswerByTheirPath)
{
    auto const frame = [this](unsigned device) { return [this, device] { return Frame(device); }; };
    auto const channel = [this](unsigned device, std::size_t index) {
        return [this, device, index] { return Channel(device, index); };
    };
    std::vector<Case> const cases{
        {"PUT", "/ntal/frames/4", R"({"room":"Hall"})", 0, frame(2), false},
        {"PUT", "/ntal/frames/4/x", "{}", 4, {}, false},
        {"PUT", "/ntal/frames", "{}", 4, {}, false},
        {"PUT", "/ntal/frames/99", "{}", 4, {}, false},
        // Unknown paths and IDs are refused before the body is read.
        {"PUT", "/ntal/frames/99", "{", 4, {}, false},
        {"PUT", "/ntal/frames/4/channels/6", R"({"zone":"Stage"})", 0, channel(2, 1), false},
        // The frame ID plays no part.
        {"PUT", "/ntal/frames/99/channels/5", R"({"zone":"Pit"})", 0, channel(2, 0), false},
        {"PUT", "/ntal/frames/4/channels/2", R"({"zone":"Roof"})", 0, channel(1, 0), false},
        {"PUT", "/ntal/frames/4/channels", "{}", 4, {}, false},
        {"PUT", "/ntal/frames/4/channels/6/x", "{}", 4, {}, false},
        {"PUT", "/ntal/frames/4/channels/99", "{}", 4, {}, false},
        {"PUT", "/ntal/channels/8", R"({"name":"Sub"})", 0, channel(3, 0), false},
        {"PUT", "/ntal/channels", "{}", 4, {}, false},
        {"PUT", "/ntal/channels/8/x", "{}", 4, {}, false},
        {"PUT", "/ntal/channels/4", "{}", 4, {}, false},
        {"PUT", "/ntal/channels/99", "{", 4, {}, false},
        // The body is a JSON string holding the channel's document.
        {"POST", "/ntal/channels", R"("{\"device_id\":\"9\",\"name\":\"Top\"}")", 0, channel(3, 1), false},
        {"POST", "/ntal/channels", R"("{\"device_id\":\"99\"}")", 4, {}, true},
        {"DELETE", "/ntal/frames/99", "", 4, {}, false},
        // Not the adapter's: the configuration's.
        {"DELETE", "/ntal/frames/4/x", "", 4, {}, false},
        {"DELETE", "/ntal/frames/4", "", 0, [] { return std::string("{}"); }, false},
        {"GET", "/ntal/frames/4", "", 4, {}, true},
    };
    Check(*layer, cases);
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).document["room"], "Hall");
    EXPECT_EQ(rig.Channel(AdapterRig::Device(1), 0).document["zone"], "Roof");
}
} // namespace

namespace
{
// A long operation of either face may run between a request's look-up and
// its step on the frame's device. When it dropped the frame, or rebuilt it,
// or a change of the project began (which takes the devices down before it
// drops the frames), the request looks the frame up again and is answered as
// if it had come after the operation; when nothing ran, the step uses what
// it found.
TEST_F(AdapterRoutes, ARequestWhoseFrameWentAfterItsLookUpLooksItUpAgain)
{
    namespace Key = Common::RequestKeyOf;
    enum class Between
    {
        Nothing,
        FrameRemoved,
        FramesRebuilt,
        ChangeBegun,
    };
    struct StepCase
    {
        char const* name;
        Between between;
        int code;
        // The document answered, read after the steps (the fake's frame is
        // the one made last).
        bool answersTheFrame;
    };
    for (auto const& test : {StepCase{"nothing ran", Between::Nothing, 0, true},
                             StepCase{"the frame was removed", Between::FrameRemoved, 4, false},
                             StepCase{"the frames were rebuilt", Between::FramesRebuilt, 0, true},
                             StepCase{"a change of the project began", Between::ChangeBegun, 0, true}})
    {
        SCOPED_TRACE(test.name);
        auto const first = layer->Begin("GET", "/ntal/frames/4", "");
        ASSERT_TRUE(first.next);
        ASSERT_EQ(first.keys, Common::RequestKeys{Key::Device(AdapterRig::Device(2))});
        switch (test.between)
        {
        case Between::Nothing:
            break;
        case Between::FrameRemoved:
            rig.Unmanage(AdapterRig::Device(2));
            layer->GetModelAdapter()->SynchronizeDeviceList();
            break;
        case Between::FramesRebuilt:
            layer->OnAllComponentsInitialized();
            rig.Frame(AdapterRig::Device(2)).document["name"] = "rebuilt";
            break;
        case Between::ChangeBegun:
            ++rig.projects.changesBegun;
            break;
        }
        auto step = first.next();
        if (test.between != Between::Nothing)
        {
            // Back to the look-up, under the look-up's key.
            ASSERT_TRUE(step.next);
            EXPECT_EQ(step.keys, (Common::RequestKeys{Key::LayerLookUp(), Key::FrameLookUp()}));
            step = step.next();
            if (test.between != Between::FrameRemoved)
            {
                ASSERT_TRUE(step.next);
                EXPECT_EQ(step.keys, Common::RequestKeys{Key::Device(AdapterRig::Device(2))});
                step = step.next();
            }
        }
        EXPECT_FALSE(step.next);
        EXPECT_EQ(step.result.code, test.code);
        if (test.answersTheFrame)
        {
            EXPECT_EQ(step.result.body, Frame(2));
        }
        rig.Manage(AdapterRig::Device(2));
        layer->OnAllComponentsInitialized();
    }
}

// A change of the project may also begin while a request's step on its
// frame's device runs, and take the device away under it. A step that then
// fails, or a read that went through, looks its frame up again and is
// answered after the change; a write that went through came before it and is
// answered as it is; a failure without a change stands.
TEST_F(AdapterRoutes, AStepThatMeetsAChangeOfTheProjectBegunWhileItRanIsAnsweredAfterIt)
{
    struct StepCase
    {
        char const* name;
        char const* method;
        char const* target;
        char const* body;
        bool changeBegins;
        bool renderFails;
        // Steps after the first look-up: 1, or 3 when it looks up again.
        int steps;
        int code;
        int renders;
    };
    StepCase const cases[] = {
        {"a read that failed", "GET", "/ntal/frames/4", "", true, true, 3, 0, 2},
        {"a read that went through", "GET", "/ntal/frames/4", "", true, false, 3, 0, 2},
        {"a write that failed", "PUT", "/ntal/frames/4", R"({"room":"Hall"})", true, true, 3, 0, 2},
        {"a write that went through", "PUT", "/ntal/frames/4", R"({"room":"Hall"})", true, false, 1, 0, 1},
        {"a read that failed without a change", "GET", "/ntal/frames/4", "", false, true, 1, 8, 1},
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto& frame = rig.Frame(AdapterRig::Device(2));
        int renders = 0;
        frame.beforeRender = [&] {
            if (++renders > 1)
            {
                return;
            }
            if (test.changeBegins)
            {
                ++rig.projects.changesBegun;
            }
            if (test.renderFails)
            {
                throw NTAL::NTALFrameException(frame.id, "Device [...] not found.");
            }
        };
        auto step = layer->Begin(test.method, test.target, test.body);
        int steps = 0;
        while (step.next)
        {
            step = step.next();
            ++steps;
        }
        EXPECT_EQ(steps, test.steps);
        EXPECT_EQ(step.result.code, test.code);
        EXPECT_EQ(renders, test.renders);
        if (test.code == 0)
        {
            EXPECT_EQ(step.result.body, Frame(2));
        }
        frame.beforeRender = nullptr;
    }
}

// A job about one frame's amplifier is a request about that frame: it looks
// the frame up, runs on its device, and a factory reset then waits for the
// amplifier's completion in a step of its own, under the reset wait's key
// alone. A frame that went between the look-up and the device's step is
// looked up again, and the job on a frame gone does nothing.
TEST_F(AdapterRoutes, AJobAboutOneFrameRunsInStepsOnItsAmplifier)
{
    namespace Key = Common::RequestKeyOf;
    auto& frame = rig.Frame(AdapterRig::Device(2));
    std::string const reset = R"({"id":5,"frame_id":4,"method":"factory_reset"})";
    std::string const echo = R"({"frame_id":4,"id":5,"method":"factory_reset","status":"done","type":"requests"})";

    auto step = layer->Begin("POST", "/ntal/api/job/start", reset);
    ASSERT_TRUE(step.next);
    EXPECT_EQ(step.keys, Common::RequestKeys{Key::Device(AdapterRig::Device(2))});
    EXPECT_EQ(frame.softResets, 0);
    step = step.next();
    ASSERT_TRUE(step.next);
    EXPECT_EQ(step.keys, Common::RequestKeys{Key::ResetWait(AdapterRig::Device(2))});
    EXPECT_EQ(frame.softResets, 1);
    EXPECT_EQ(frame.resetWaits, 0);
    step = step.next();
    EXPECT_FALSE(step.next);
    EXPECT_EQ(frame.resetWaits, 1);
    EXPECT_EQ(step.result.code, 0);
    EXPECT_EQ(step.result.body, echo);

    // The amplifier never completes: the wait's step answers the time-out.
    frame.resetFailure = "Frame reset operation has timed out.";
    auto const failed = layer->Post("/ntal/api/job/start", reset);
    EXPECT_EQ(failed.code, Common::ResultCode::InternalFailure);
    EXPECT_EQ(failed.body, "Frame reset operation has timed out.'/ntal/api/job/start'");
    frame.resetFailure.clear();

    // The frame went between the steps: looked up again, and gone.
    auto const mute = R"({"id":6,"frame_id":4,"method":"set_mute","channel_id":6,"mute":true})";
    step = layer->Begin("POST", "/ntal/api/job/start", mute);
    ASSERT_TRUE(step.next);
    rig.Unmanage(AdapterRig::Device(2));
    layer->GetModelAdapter()->SynchronizeDeviceList();
    step = step.next();
    ASSERT_TRUE(step.next);
    EXPECT_EQ(step.keys, (Common::RequestKeys{Key::LayerLookUp(), Key::FrameLookUp()}));
    step = step.next();
    EXPECT_FALSE(step.next);
    EXPECT_EQ(step.result.code, 0);
    EXPECT_EQ(rig.Channel(AdapterRig::Device(2), 1).document.count("mute"), 0U);
}

// What each request may wait for, which the HTTP layer's gate keys it by:
// the layer's long operations hold the adapter mutex and the project; the
// rows that look frames up wait behind them, and those about one frame or
// channel then, in a step of their own, for its device alone. The first step
// of such a row only looks up (nothing is written here).
TEST_F(AdapterRoutes, EveryRowSaysWhatItMayWaitFor)
{
    namespace Key = Common::RequestKeyOf;
    Common::RequestKeys const lookUp{Key::LayerLookUp()};
    // A row about one frame or channel looks up one at a time.
    Common::RequestKeys const find{Key::LayerLookUp(), Key::FrameLookUp()};
    Common::RequestKeys const change{Key::ProjectChange(), Key::LayerRun()};
    auto const device = [&](unsigned number) { return Common::RequestKeys{Key::Device(AdapterRig::Device(number))}; };
    struct KeyCase
    {
        char const* method;
        char const* target;
        std::string body;
        Common::RequestKeys keys;
        // What the next step waits for, when its first (a look-up) names it.
        Common::RequestKeys then;
    };
    std::vector<KeyCase> const cases = {
        {"GET", "/ntal/api/version", "", {}, {}},
        {"GET", "/ntal/api/project_status", "", {}, {}},
        {"GET", "/ntal/settings/1", "", {}, {}},
        {"GET", "/ntal/ui_states", "", {}, {}},
        {"PUT", "/ntal/ui_states/panel", "{}", {}, {}},
        {"DELETE", "/ntal/some/node", "", {}, {}},
        {"POST", "/ntal/api/job/register", "{}", {}, {}},
        {"GET", "/ntal/frames", "", lookUp, {}},
        {"GET", "/ntal/channels", "", lookUp, {}},
        {"GET", "/ntal/frames/4/channels", "", lookUp, {}},
        {"GET", "/ntal/impedances/2", "", lookUp, {}},
        {"GET", "/ntal/api/all_frames_are_synced", "", lookUp, {}},
        {"GET", "/ntal/frames/4", "", find, device(2)},
        {"GET", "/ntal/frames/7/channels/8/x", "", find, device(3)},
        {"GET", "/ntal/channels/3", "", find, device(1)},
        {"PUT", "/ntal/frames/1", "{}", find, device(1)},
        {"PUT", "/ntal/frames/1/channels/6", "{}", find, device(2)},
        {"DELETE", "/ntal/frames/7", "", find, device(3)},
        {"POST", "/ntal/channels", R"("{\"device_id\":\"9\"}")", find, device(3)},
        {"POST", "/ntal/api/subscribe", R"({"type":"frames","id":"4"})", find, device(2)},
        {"POST", "/ntal/api/unsubscribe", R"({"type":"channels","id":5})", find, device(2)},
        {"GET", "/ntal/api/system", "", change, {}},
        {"POST", "/ntal/api/system", "<Package/>", change, {}},
        {"DELETE", "/ntal/api/system", "", change, {}},
        // A job about one frame's amplifier, by its body; the others change
        // the project.
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"refresh"})", change, {}},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"sync","status":"start","frame_id":4})", change, {}},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"assoc","frame_id":4,"with":7})", change, {}},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"dissoc","frame_id":4})", change, {}},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"other","frame_id":4})", change, {}},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"set_mute"})", change, {}},
        {"POST", "/ntal/api/job/start", "not json", change, {}},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"set_power_status","frame_id":4,"power_status":1})",
         find, device(2)},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"factory_reset","frame_id":1})", find, device(1)},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"set_mute","frame_id":7,"channel_id":8,"mute":1})",
         find, device(3)},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"calibrate","frame_id":7,"channel_id":8})", find,
         device(3)},
        {"POST", "/ntal/api/job/start", R"({"id":1,"method":"factory_reset","frame_id":99})", find, {}},
        {"GET", "/ntal/api/vell_discovery_settings", "", change, {}},
        {"POST", "/ntal/api/vell_discovery_settings", "{}", change, {}},
        {"POST", "/ntal/frames", R"({"model":1})", {Key::LayerRun()}, {}},
        // Names nothing: answered by the look-up, without a device.
        {"GET", "/ntal/frames/99", "", find, {}},
        {"GET", "/ntal/channels/99", "", find, {}},
        {"POST", "/ntal/channels", "not json", find, {}},
        {"POST", "/ntal/api/subscribe", R"({"type":"other","id":"4"})", find, {}},
        {"GET", "/other/frames", "", {}, {}},
        {"PATCH", "/ntal/frames/4", "", {}, {}},
    };
    for (auto const& [method, target, body, keys, then] : cases)
    {
        SCOPED_TRACE(std::string(method) + " " + target + " " + body);
        EXPECT_EQ(layer->KeysOf(method, target, body), keys);
        if (keys == lookUp || keys == find)
        {
            auto const step = layer->Begin(method, target, body);
            EXPECT_EQ(step.keys, then);
            EXPECT_EQ(static_cast<bool>(step.next), !then.empty());
        }
    }
}
} // namespace
