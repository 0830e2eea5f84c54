/*
 * Tests of the model adapter over the adapter rig's fake devices, frames and channels.
 * Synchronising the device list makes and removes frames for the managed devices. The adapter's
 * reads and writes reach those frames by frame or channel ID, and it stores and recalls one JSON
 * document keyed by device ID. Event sinks and subscriptions are passed on to the frames and
 * channels. Each fixture test starts from three managed devices synchronised once. Some tests
 * build a second adapter over the same services, with their own frame factory, to make frames fail
 * or lose their device. The last tests check which members need the adapter mutex and which take
 * none.
 */
#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "AdapterRig.h"
#include "EventTexts.h"

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/RequestExceptions.h>

#include <Common/IProjectDataProvider.h>

#include <Fakes/EventHandler.h>
#include <Testing/LogCapture.h>

#include <NTAL/Base/INTALServices.h>

#include <DeviceLayer/IDeviceManager.h>

#include <Testing/Bytes.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Testing::Bytes;
using Testing::Text;
using nlohmann::json;
using Testing::AdapterRig;

// A JSON object nested `depth` levels deep: {"a":{"a":...{}}}.
std::string Nested(int depth)
{
    // The innermost "{}" counts as a level, so depth 3 opens "{\"a\":" twice and gives
    // {"a":{"a":{}}}, and depth 1 gives just "{}".
    std::string text;
    for (int level = 1; level < depth; ++level)
    {
        text += "{\"a\":";
    }
    text += "{}";
    // One closing brace for each "{\"a\":" opened by the loop: depth - 1 of them.
    text += std::string(static_cast<std::size_t>(depth - 1), '}');
    return text;
}

// Frames of devices 1 to 3 (IDs "1", "4", "7"; channels "2", "3", "5", ...).
class ModelAdapter : public ::testing::Test
{
protected:
    // Each device takes three IDs in turn, one for its frame and one for each of its two channels:
    // device 1 takes 1 to 3, device 2 takes 4 to 6, device 3 takes 7 to 9.
    void SetUp() override
    {
        for (unsigned device = 1; device <= 3; ++device)
        {
            rig.Manage(AdapterRig::Device(device));
        }
        rig.adapter.SynchronizeDeviceList();
    }

    // The IDs come in the order GetAllFrames gives, which sorts the ID texts as strings, so "10"
    // comes before "7".
    std::vector<std::string> FrameIDs()
    {
        std::vector<std::string> ids;
        for (auto const& frame : rig.adapter.GetAllFrames())
        {
            ids.push_back(frame->GetID());
        }
        return ids;
    }

    // Holds the adapter under test along with the fake services, device manager and configuration
    // it reads; Manage and Unmanage change what the next synchronisation sees.
    AdapterRig rig;
};

TEST_F(ModelAdapter, SynchronisationCreatesAndRemovesFramesAndLogsBothLines)
{
    EXPECT_EQ(FrameIDs(), (std::vector<std::string>{"1", "4", "7"}));
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).GetID(), "4");
    EXPECT_EQ(rig.Channel(AdapterRig::Device(2), 1).GetID(), "6");

    Testing::LogCapture log;
    rig.Unmanage(AdapterRig::Device(2));
    rig.Manage(AdapterRig::Device(4));
    auto const result = rig.adapter.SynchronizeDeviceList();
    // IDs 1 to 9 are already spent, so device 4's frame takes "10". The removed frame's "4" is not
    // given out again.
    EXPECT_EQ(result.created, (std::set<std::string>{"10"}));
    EXPECT_EQ(result.removed, (std::set<std::string>{"4"}));
    // By the ID text as bytes.
    EXPECT_EQ(FrameIDs(), (std::vector<std::string>{"1", "10", "7"}));
    EXPECT_EQ(log.Count("Synchronize Device List."), 1);
    EXPECT_EQ(log.Count("Synchronize Device List Done."), 1);

    // Nothing managed: every frame goes.
    for (unsigned device : {1U, 3U, 4U})
    {
        rig.Unmanage(AdapterRig::Device(device));
    }
    // Every frame is removed in a single synchronisation, and the frame list is then an empty
    // array, not null.
    EXPECT_EQ(rig.adapter.SynchronizeDeviceList().removed, (std::set<std::string>{"1", "10", "7"}));
    EXPECT_TRUE(FrameIDs().empty());
    EXPECT_EQ(rig.adapter.GetFrameList(), json::array());
}

TEST_F(ModelAdapter, ADeviceWithoutAFrameIsWarnedAboutOnceAndKeepsNoOtherFromTheirs)
{
    Testing::LogCapture log;
    // Devices in rig.failing get no frame from the rig's factory. Its message is the one quoted in
    // the warning below.
    rig.failing.insert(AdapterRig::Device(5));
    rig.Manage(AdapterRig::Device(5));
    rig.Manage(AdapterRig::Device(6));
    auto const first = rig.adapter.SynchronizeDeviceList();
    auto const second = rig.adapter.SynchronizeDeviceList();
    // Device 6 still gets its frame although device 5 failed in the same pass. The second pass
    // adds nothing and logs no second warning.
    EXPECT_EQ(first.created.size(), 1U);
    EXPECT_TRUE(second.created.empty());
    EXPECT_NO_THROW(rig.Frame(AdapterRig::Device(6)));
    auto const warnings = log.CountPrefix("Device [" + AdapterRig::Device(5).ToString() + "]");
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(log.Count("Device [" + AdapterRig::Device(5).ToString() +
                        "] (PLM) is left without a frame: Role path 'Dev.Channels' not found"),
              1);

    // Once it has had a frame, a later failure is news again.
    rig.failing.clear();
    // With the failure cleared, device 5 gets a frame. Unmanaging it removes that frame. Failing
    // again afterwards logs a second warning: two in all.
    rig.adapter.SynchronizeDeviceList();
    rig.Unmanage(AdapterRig::Device(5));
    rig.adapter.SynchronizeDeviceList();
    rig.failing.insert(AdapterRig::Device(5));
    rig.Manage(AdapterRig::Device(5));
    rig.adapter.SynchronizeDeviceList();
    EXPECT_EQ(log.CountPrefix("Device [" + AdapterRig::Device(5).ToString() + "]"), 2);

    // So is one after the device was gone from the managed ones.
    rig.Unmanage(AdapterRig::Device(5));
    rig.adapter.SynchronizeDeviceList();
    rig.Manage(AdapterRig::Device(5));
    rig.adapter.SynchronizeDeviceList();
    rig.adapter.SynchronizeDeviceList();
    EXPECT_EQ(log.CountPrefix("Device [" + AdapterRig::Device(5).ToString() + "]"), 3);
}

// The paths themselves are the face's tables' (AdapterRoutesTest.cpp); here
// the operations each row calls, by the IDs it names.
TEST_F(ModelAdapter, FrameAndChannelReadsFollowTheirIDs)
{
    // These lambdas read the fakes' documents, which are what the adapter is expected to return
    // unchanged.
    auto const frame = [&](unsigned device) { return rig.Frame(AdapterRig::Device(device)).document; };
    auto const channel = [&](unsigned device, std::size_t index) {
        return rig.Channel(AdapterRig::Device(device), index).document;
    };
    auto& adapter = rig.adapter;
    struct Case
    {
        char const* name;
        std::function<json()> get;
        json expected; // null: not found
    };
    std::vector<Case> const cases{
        {"frames", [&] { return adapter.GetFrameList(); }, json::array({frame(1), frame(2), frame(3)})},
        {"frames/4", [&] { return adapter.GetFrame("4"); }, frame(2)},
        {"frames/4/channels", [&] { return adapter.GetFrameChannels("4"); },
         json::array({channel(2, 0), channel(2, 1)})},
        {"frames/4/channels/6", [&] { return adapter.GetFrameChannel("4", "6"); }, channel(2, 1)},
        // Another frame's channel.
        {"frames/4/channels/2", [&] { return adapter.GetFrameChannel("4", "2"); }, nullptr},
        {"frames/99", [&] { return adapter.GetFrame("99"); }, nullptr},
        {"frames/99/channels", [&] { return adapter.GetFrameChannels("99"); }, nullptr},
        {"frames/99/channels/2", [&] { return adapter.GetFrameChannel("99", "2"); }, nullptr},
        {"channels", [&] { return adapter.GetChannelList(); },
         json::array({channel(1, 0), channel(1, 1), channel(2, 0), channel(2, 1), channel(3, 0), channel(3, 1)})},
        {"channels/2", [&] { return adapter.GetChannel("2"); }, channel(1, 0)},
        {"channels/4", [&] { return adapter.GetChannel("4"); }, nullptr},
    };
    // For a null expectation the read must throw URLNotFoundException rather than answer null.
    // "channels/4" is such a case: "4" is a frame ID, not a channel ID.
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.name);
        if (test.expected.is_null())
        {
            EXPECT_THROW(test.get(), NTAL::URLNotFoundException);
        }
        else
        {
            EXPECT_EQ(test.get(), test.expected);
        }
    }
}

// A frame renders null while the device manager does not know its device,
// which stays managed (a recall replacing it): the lists leave out every
// null, a channel's too, and drop nothing; the frame's own read answers it.
TEST_F(ModelAdapter, ListsLeaveOutEveryNullDocumentAndDropNothing)
{
    auto const frame = [&](unsigned device) { return rig.Frame(AdapterRig::Device(device)).document; };
    auto const channel = [&](unsigned device, std::size_t index) {
        return rig.Channel(AdapterRig::Device(device), index).document;
    };
    // Frame "4" now renders null, and so does the first channel of frame "7". Both devices stay
    // managed.
    rig.Frame(AdapterRig::Device(2)).document = nullptr;
    rig.Channel(AdapterRig::Device(3), 0).document = nullptr;
    auto& adapter = rig.adapter;

    // Frame 2 is missing from the list, but its channels are still in the channel list below
    // because their own documents are not null.
    EXPECT_EQ(adapter.GetFrameList(), json::array({frame(1), frame(3)}));
    EXPECT_EQ(adapter.GetFrameChannels("7"), json::array({channel(3, 1)}));
    EXPECT_EQ(adapter.GetChannelList(),
              json::array({channel(1, 0), channel(1, 1), channel(2, 0), channel(2, 1), channel(3, 1)}));
    // A read of the single frame returns its null document and does not throw, and the frame stays
    // in the adapter, as the next line checks.
    EXPECT_TRUE(adapter.GetFrame("4").is_null());
    EXPECT_EQ(FrameIDs(), (std::vector<std::string>{"1", "4", "7"}));
}

// Reads and writes of channels ask their frame to follow its device's active
// instance first: lists without waiting for a busy device, requests about one
// channel waiting, and those take the channel of that ID from the channels
// the frame built anew.
TEST_F(ModelAdapter, ChannelRequestsHaveTheirFrameFollowItsDeviceFirst)
{
    auto& adapter = rig.adapter;
    // channelsOnFollow holds the channels this fake frame switches to when it is asked to follow
    // its device. Each of them has "new": true, so an answer taken from the old channels fails the
    // check.
    auto& frame = rig.Frame(AdapterRig::Device(2)); // channels "5" and "6"
    auto const rebuilt = [&] {
        frame.channelsOnFollow = {std::make_shared<Fakes::FakeNTALChannel>("5", json{{"id", "5"}, {"new", true}}),
                                  std::make_shared<Fakes::FakeNTALChannel>("6", json{{"id", "6"}, {"new", true}})};
    };
    struct Case
    {
        char const* name;
        std::function<json()> run;
        bool waits;
    };
    std::vector<Case> const cases{
        {"channels", [&] { return adapter.GetChannelList().at(3); }, false},
        {"frames/4/channels", [&] { return adapter.GetFrameChannels("4").at(1); }, false},
        {"frames/4/channels/6", [&] { return adapter.GetFrameChannel("4", "6"); }, true},
        {"channels/6", [&] { return adapter.GetChannel("6"); }, true},
        {"PUT channels/6", [&] { return adapter.PutChannel("6", R"({"mute":true})"); }, true},
        {"POST channel", [&] { return adapter.PostChannel(R"({"device_id":"6","mute":true})"); }, true},
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Each case starts again from the old channels "5" and "6" and queues rebuilt ones. The
        // counters are read before the case runs, so only that case's follows are compared.
        frame.SetChannels({"5", "6"});
        rebuilt();
        int const waited = frame.waitingFollows;
        int const tried = frame.follows;
        EXPECT_EQ(test.run().value("new", false), true);
        // A request about one channel adds one waiting follow and no plain follow. A list adds one
        // plain follow and no waiting one.
        EXPECT_EQ(frame.waitingFollows - waited, test.waits ? 1 : 0);
        EXPECT_EQ(frame.follows - tried, test.waits ? 0 : 1);
    }
}

TEST_F(ModelAdapter, FrameFailuresBecomeInternalErrorsWithTheirMessage)
{
    // Every document read of this frame throws a frame exception, which the adapter must turn into
    // an internal error with the same message.
    class GoneFrame : public Fakes::FakeNTALFrame
    {
    public:
        using FakeNTALFrame::FakeNTALFrame;
        json ToJSON() override { throw NTAL::NTALFrameException(id, "Frame no longer exist"); }
    };
    // Over the fixture's devices.
    NTAL::TolvoModelAdapter adapter(rig.services, [](auto const& generator, Common::DeviceID const& deviceID) {
        auto frame = std::make_shared<GoneFrame>(deviceID);
        frame->id = generator.lock()->GetFrameID(deviceID);
        return frame;
    });
    adapter.SynchronizeDeviceList();
    // Both the list read and the single read must throw InternalErrorException. A read that
    // returns instead is reported by ADD_FAILURE.
    for (std::function<json()> const& get :
         {std::function<json()>([&] { return adapter.GetFrameList(); }), std::function<json()>([&] {
              return adapter.GetFrame("1");
          })})
    {
        try
        {
            get();
            ADD_FAILURE() << "no failure";
        }
        catch (NTAL::InternalErrorException const& error)
        {
            EXPECT_EQ(error.GetMessage(), "Frame no longer exist");
        }
    }
    // A write fails the same way, because the answer it returns is the frame's document again.
    EXPECT_THROW(adapter.PutFrame("1", "{}"), NTAL::InternalErrorException);
}

// A frame in front of its device as the device layer has it: once the device
// manager of its services no longer knows the device, every operation that
// would lock it fails, as a real frame's does.
class DeviceBoundFrame : public Fakes::FakeNTALFrame
{
public:
    using FakeNTALFrame::FakeNTALFrame;

    // Each override below checks the device first and only then does what the plain fake does. So
    // a frame whose device has gone fails before anything changes.
    void SetEventSink(std::shared_ptr<NTAL::EventSinkSlot const> const& slot) override
    {
        RequireDevice();
        FakeNTALFrame::SetEventSink(slot);
    }
    void AddSubscription(std::string const& key) override
    {
        RequireDevice();
        FakeNTALFrame::AddSubscription(key);
    }
    bool IsSynced() override
    {
        RequireDevice();
        return FakeNTALFrame::IsSynced();
    }
    json ToJSON() override
    {
        RequireDevice();
        return FakeNTALFrame::ToJSON();
    }
    json Store() override
    {
        RequireDevice();
        return FakeNTALFrame::Store();
    }
    std::vector<std::shared_ptr<NTAL::INTALChannel>> GetChannels() const override
    {
        RequireDevice();
        return FakeNTALFrame::GetChannels();
    }

    // Must be set by whoever makes the frame; RequireDevice reads the device manager through it on
    // every call.
    std::shared_ptr<NTAL::INTALServices> services;

private:
    // An expired weak pointer from FindDevice means the device manager no longer holds the device,
    // and the frame throws as a real frame does.
    void RequireDevice() const
    {
        if (services->GetDeviceManager().FindDevice(deviceID).expired())
        {
            throw NTAL::NTALFrameException(id, "Frame no longer exist");
        }
    }
};

// Frames "1", "3" and "5" (channels "2", "4", "6") of the fixture's devices;
// device 2 is taken out of the device layer (as the generic face's removal
// of a virtual device does) before each operation, which then drops frame "3"
// with a Warning and answers for the others.
TEST_F(ModelAdapter, AFrameWhoseDeviceWentIsDroppedWhereItIsMet)
{
    // Each frame here has one channel, so each device takes two IDs: frames get "1", "3" and "5",
    // and their channels get "2", "4" and "6". The stored form carries only the frame's ID.
    NTAL::TolvoModelAdapter adapter(rig.services, [&](auto const& generator, Common::DeviceID const& deviceID) {
        auto frame = std::make_shared<DeviceBoundFrame>(deviceID);
        frame->services = rig.services;
        frame->id = generator.lock()->GetFrameID(deviceID);
        frame->document = {{"id", frame->id}};
        frame->stored["id"] = frame->id;
        auto const channelID = generator.lock()->GetChannelID(deviceID, 0);
        frame->channels.push_back(std::make_shared<Fakes::FakeNTALChannel>(channelID, json{{"id", channelID}}));
        return frame;
    });
    struct Case
    {
        char const* name;
        std::function<void()> run;
    };
    std::vector<Case> const cases{
        {"frame list",
         [&] { EXPECT_EQ(adapter.GetFrameList(), json::parse(R"([{"id":"1"},{"id":"5"}])")); }},
        {"the frame", [&] { EXPECT_THROW(adapter.GetFrame("3"), NTAL::URLNotFoundException); }},
        {"its channels",
         [&] { EXPECT_THROW(adapter.GetFrameChannels("3"), NTAL::URLNotFoundException); }},
        {"channel list",
         [&] { EXPECT_EQ(adapter.GetChannelList(), json::parse(R"([{"id":"2"},{"id":"6"}])")); }},
        {"a channel of another frame", [&] { EXPECT_EQ(adapter.GetChannel("6"), (json{{"id", "6"}})); }},
        {"stored document",
         [&] {
             // Device 2 is missing from the stored document; the two remaining devices keep their
             // stored forms under their own device IDs.
             EXPECT_EQ(json::parse(Text(adapter.StoreSettings())),
                       (json{{AdapterRig::Device(1).ToString(), {{"id", "1"}}},
                             {AdapterRig::Device(3).ToString(), {{"id", "5"}}}}));
         }},
        {"subscription", [&] { EXPECT_NO_THROW(adapter.SubscribeFrames("3", "name")); }},
        {"sync state", [&] { EXPECT_TRUE(adapter.AreAllFramesSynced()); }},
        {"deletion", [&] { EXPECT_THROW(adapter.DeleteFrame("3"), NTAL::URLNotFoundException); }},
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Every case starts from three frames. Managing device 2 again and synchronising brings
        // frame "3" back if an earlier case dropped it.
        rig.Manage(AdapterRig::Device(2));
        adapter.SynchronizeDeviceList();
        ASSERT_EQ(adapter.GetAllFrames().size(), 3U);
        Testing::LogCapture log;
        // The device leaves the device manager but stays managed. Only the adapter's own operation
        // may notice it and drop the frame.
        rig.Manager().Remove(AdapterRig::Device(2));
        test.run();
        // Every case, including the ones that answer normally, leaves frame "3" dropped and logged
        // exactly once.
        EXPECT_EQ(adapter.FindFrame("3"), nullptr);
        EXPECT_EQ(adapter.GetAllFrames().size(), 2U);
        EXPECT_EQ(log.Count("Frame 3 dropped: its device [" + AdapterRig::Device(2).ToString() + "] is gone."), 1);
    }
}

TEST_F(ModelAdapter, ImpedancesGiveTheLatestSweepOrAll)
{
    using Sweep = NTAL::INeskImpedanceSweepHistoryAccessor::Sweep;
    using View = NTAL::TolvoModelAdapter::SweepView;
    // Sweeps of channel "2". The last field orders them: with 100, 300, 300 and 200, Latest picks
    // index 1, the first of the two 300s.
    rig.configuration->AddSweep("2", Sweep{{1.5F, 2.0F}, {10.0F, 20.0F}, {20.0F, 40.0F}, 100});
    rig.configuration->AddSweep("2", Sweep{{8.25F}, {1.0F}, {50.0F}, 300});
    // Equal to the latest: the first of them stays the latest.
    rig.configuration->AddSweep("2", Sweep{{9.0F}, {2.0F}, {60.0F}, 300});
    rig.configuration->AddSweep("2", Sweep{{0.1F}, {3.0F}, {70.0F}, 200});

    // As the history gives them back; each float widened to double, unrounded.
    auto const sweeps = rig.configuration->GetSweeps("2");
    ASSERT_EQ(sweeps.size(), 4U);
    auto const numbers = [](std::vector<float> const& values) {
        json list = json::array();
        for (float const value : values)
        {
            list.push_back(static_cast<double>(value));
        }
        return list;
    };
    // Latest gives only the resistances of the chosen sweep. The next line shows that the sweep
    // tied with it would have given different numbers.
    EXPECT_EQ(rig.adapter.GetImpedances("2", View::Latest), numbers(sweeps[1].resistances));
    EXPECT_NE(numbers(sweeps[1].resistances), numbers(sweeps[2].resistances));
    json all = json::array();
    for (auto const& sweep : sweeps)
    {
        all.push_back({{"resistances", numbers(sweep.resistances)},
                       {"phases", numbers(sweep.phases)},
                       {"frequencies", numbers(sweep.frequencies)}});
    }
    EXPECT_EQ(rig.adapter.GetImpedances("2", View::All), all);
    // None gives an empty array even when sweeps exist. Channel "3" exists but has no sweeps, so
    // its views are empty arrays too.
    EXPECT_EQ(rig.adapter.GetImpedances("2", View::None), json::array());
    EXPECT_EQ(rig.adapter.GetImpedances("3", View::Latest), json::array());
    EXPECT_EQ(rig.adapter.GetImpedances("3", View::All), json::array());
    // An unknown channel is refused in every view, None included, so the channel is looked up
    // before the view is chosen.
    for (auto const view : {View::Latest, View::All, View::None})
    {
        EXPECT_THROW(rig.adapter.GetImpedances("99", view), NTAL::URLNotFoundException);
    }

    // Without the configuration there is no sweep history, and both the read and the export throw
    // not found instead of answering empty.
    rig.configuration.reset();
    EXPECT_THROW(rig.adapter.GetImpedances("2", View::Latest), NTAL::URLNotFoundException);
    EXPECT_THROW(rig.adapter.ExportImpedanceSweeps(), NTAL::URLNotFoundException);
}

TEST_F(ModelAdapter, PutAndPostApplyTheBodyAndAnswerTheNewDocument)
{
    // The answer is the frame's document after the body has been applied. The next line shows the
    // fake frame itself holds the new name.
    EXPECT_EQ(rig.adapter.PutFrame("4", R"({"name":"Left"})")["name"], "Left");
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).document["name"], "Left");
    EXPECT_EQ(rig.adapter.PutChannel("5", R"({"name":"Sub"})")["name"], "Sub");

    // "device_id" names the channel.
    auto const posted = rig.adapter.PostChannel(R"({"device_id":"6","name":"Top"})");
    EXPECT_EQ(posted["name"], "Top");
    EXPECT_EQ(rig.Channel(AdapterRig::Device(2), 1).document["name"], "Top");
    // "device_id" must be a string naming a known channel. A number, a missing key or a non-object
    // body is a bad request. An unknown ID is not found.
    EXPECT_THROW(rig.adapter.PostChannel(R"({"device_id":6})"), NTAL::BadRequestException);
    EXPECT_THROW(rig.adapter.PostChannel(R"({"name":"Top"})"), NTAL::BadRequestException);
    EXPECT_THROW(rig.adapter.PostChannel(R"([])"), NTAL::BadRequestException);
    EXPECT_THROW(rig.adapter.PostChannel(R"({"device_id":"99"})"), NTAL::URLNotFoundException);

    // An unknown ID is refused before the body is read.
    EXPECT_THROW(rig.adapter.PutFrame("99", "{"), NTAL::URLNotFoundException);
    EXPECT_THROW(rig.adapter.PutChannel("4", "{"), NTAL::URLNotFoundException);
    // A known ID with a body that is not valid JSON throws the parser's own parse_error, not a
    // request exception.
    EXPECT_THROW(rig.adapter.PutFrame("4", "{"), json::parse_error);

    // Bodies up to 64 levels, so that every stored project parses again.
    EXPECT_NO_THROW(rig.adapter.PutFrame("4", Nested(64)));
    // 65 levels are refused for frames and channels alike. In the POST below, the 64-level value
    // inside the outer object makes 65 levels.
    EXPECT_THROW(rig.adapter.PutFrame("4", Nested(65)), json::parse_error);
    EXPECT_THROW(rig.adapter.PutChannel("5", Nested(65)), json::parse_error);
    EXPECT_THROW(rig.adapter.PostChannel(R"({"device_id":"6","a":)" + Nested(64) + "}"), json::parse_error);
}

TEST_F(ModelAdapter, StoredIDsComeBackForTheirDevicesAndNewOnesCountOnAboveThem)
{
    // An adapter with no frames stores the JSON text "null".
    EXPECT_EQ(Text(NTAL::TolvoModelAdapter(rig.services).StoreSettings()), "null");

    // The stored form is whatever the frame's Store returns, here one key, and it is filed under
    // the device's ID.
    rig.Frame(AdapterRig::Device(1)).stored = {{"__origin__", "discovery"}};
    auto const stored = json::parse(Text(rig.adapter.StoreSettings()));
    ASSERT_EQ(stored.size(), 3U);
    EXPECT_EQ(stored[AdapterRig::Device(1).ToString()], (json{{"__origin__", "discovery"}}));

    // A project whose device 2 had frame 40 with channels 41 and 42 (an
    // object keyed by role path) and device 3 frame 50 with channel 52 at
    // position 1 (an array).
    json const project{
        {AdapterRig::Device(2).ToString(),
         {{"id", "40"}, {"channels", {{"Dev.Channels.0", {{"id", "41"}}}, {"Dev.Channels.1", {{"id", "42"}}}}}}},
        {AdapterRig::Device(3).ToString(), {{"id", "50"}, {"channels", json::array({json::object(), {{"id", "52"}}})}}},
    };
    // RecallSettings only keeps the document. Frames are rebuilt from it when
    // OnAllComponentsInitialized runs, by which time device 4 is managed too.
    rig.adapter.RecallSettings(Bytes(project.dump()));
    auto* const before = &rig.Frame(AdapterRig::Device(1));
    rig.Manage(AdapterRig::Device(4));
    // Device 2 is fully restored and takes no new ID. Device 3's channel at position 0 has an
    // empty object with no "id", so it counts on like a new one.
    rig.adapter.OnAllComponentsInitialized();

    // Every frame was built anew.
    EXPECT_NE(&rig.Frame(AdapterRig::Device(1)), before);
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).GetID(), "40");
    EXPECT_EQ(rig.Channel(AdapterRig::Device(2), 0).GetID(), "41");
    EXPECT_EQ(rig.Channel(AdapterRig::Device(2), 1).GetID(), "42");
    EXPECT_EQ(rig.Frame(AdapterRig::Device(3)).GetID(), "50");
    EXPECT_EQ(rig.Channel(AdapterRig::Device(3), 1).GetID(), "52");
    // New IDs count on above all restored ones, devices in ascending order:
    // device 1 takes 53 to 55, device 3's first channel 56, device 4 57.
    EXPECT_EQ(rig.Frame(AdapterRig::Device(1)).GetID(), "53");
    EXPECT_EQ(rig.Channel(AdapterRig::Device(3), 0).GetID(), "56");
    EXPECT_EQ(rig.Frame(AdapterRig::Device(4)).GetID(), "57");
    // Each frame recalls its own stored form; a device without one recalls
    // nothing.
    std::vector<json> const recalled{project[AdapterRig::Device(2).ToString()]};
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).recalled, recalled);
    EXPECT_TRUE(rig.Frame(AdapterRig::Device(4)).recalled.empty());

    // Text that is not JSON leaves the pending document; empty bytes clear it.
    EXPECT_THROW(rig.adapter.RecallSettings(Bytes("{")), json::parse_error);
    // 101 nested brackets are deeper than the parser allows, so the same parse_error comes back
    // and the pending document stays.
    EXPECT_THROW(rig.adapter.RecallSettings(Bytes(std::string(101, '['))), json::parse_error);
    // A frame made again for device 2 during a later synchronisation still recalls the pending
    // form, so it recalls once.
    rig.Unmanage(AdapterRig::Device(2));
    rig.adapter.SynchronizeDeviceList();
    rig.Manage(AdapterRig::Device(2));
    rig.adapter.SynchronizeDeviceList();
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).recalled.size(), 1U);
    // Empty bytes clear the pending document, so the frames rebuilt next recall nothing. Storing
    // afterwards still gives an object.
    rig.adapter.RecallSettings({});
    rig.adapter.OnAllComponentsInitialized();
    EXPECT_TRUE(rig.Frame(AdapterRig::Device(2)).recalled.empty());
    EXPECT_EQ(Text(rig.adapter.StoreSettings()).front(), '{');
}

TEST_F(ModelAdapter, AStoredFormOfNullIsRecalledLikeAnyOther)
{
    // Device 1's member is null: its frame recalls null, which clears what
    // the frame was made with. Device 3 has no member and recalls nothing.
    json const project{{AdapterRig::Device(1).ToString(), nullptr},
                       {AdapterRig::Device(2).ToString(), {{"room", "A"}}}};
    rig.adapter.RecallSettings(Bytes(project.dump()));
    rig.adapter.OnAllComponentsInitialized();
    EXPECT_EQ(rig.Frame(AdapterRig::Device(1)).recalled, std::vector<json>{json()});
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).recalled, std::vector<json>{project[AdapterRig::Device(2).ToString()]});
    EXPECT_TRUE(rig.Frame(AdapterRig::Device(3)).recalled.empty());
}

TEST_F(ModelAdapter, AStoredDocumentThatCannotBeRestoredLeavesTheRecall)
{
    // A key that is not a device ID, or an "id" that is not a string, is only met when frames are
    // rebuilt. The error comes from OnAllComponentsInitialized, not from RecallSettings.
    rig.adapter.RecallSettings(Bytes(R"({"not-a-uuid":{"id":"1"}})"));
    EXPECT_THROW(rig.adapter.OnAllComponentsInitialized(), std::invalid_argument);
    rig.adapter.RecallSettings(Bytes(json{{AdapterRig::Device(1).ToString(), {{"id", 7}}}}.dump()));
    EXPECT_THROW(rig.adapter.OnAllComponentsInitialized(), json::type_error);
}

TEST_F(ModelAdapter, DeletingAFrameUnmanagesItsDeviceAndMarksTheAdapterDirty)
{
    // An empty or unknown ID is not found and leaves the adapter clean.
    EXPECT_THROW(rig.adapter.DeleteFrame(""), NTAL::URLNotFoundException);
    EXPECT_THROW(rig.adapter.DeleteFrame("99"), NTAL::URLNotFoundException);
    EXPECT_FALSE(rig.adapter.IsDirty());

    rig.adapter.DeleteFrame("4");
    EXPECT_TRUE(rig.adapter.IsDirty());
    EXPECT_EQ(FrameIDs(), (std::vector<std::string>{"1", "7"}));
    auto const unmanaged = rig.Manager().GetUnmanagedDevices();
    // The deleted frame's device is handed back to the device manager as unmanaged; the other two
    // stay managed.
    EXPECT_EQ(unmanaged, std::vector<Common::DeviceID>{AdapterRig::Device(2)});

    // IsAnyFrameDirty asks the frames, and IsDirty is the adapter's own flag from the deletion.
    // ClearDirty, called with the mutex held, clears both.
    EXPECT_FALSE(rig.adapter.IsAnyFrameDirty());
    rig.Frame(AdapterRig::Device(3)).projectDirty = true;
    EXPECT_TRUE(rig.adapter.IsAnyFrameDirty());
    {
        std::lock_guard const lock(*rig.adapter.GetMutex());
        rig.adapter.ClearDirty();
    }
    EXPECT_FALSE(rig.adapter.IsAnyFrameDirty());
    EXPECT_FALSE(rig.adapter.IsDirty());

    EXPECT_TRUE(rig.adapter.AreAllFramesSynced());
    rig.Frame(AdapterRig::Device(1)).synced = false;
    EXPECT_FALSE(rig.adapter.AreAllFramesSynced());
}

TEST_F(ModelAdapter, TheNewestSinkReachesEveryFrameAndChannelAndOnlyItsOwnerWithdrawsIt)
{
    auto first = std::make_shared<Fakes::RecordingHandler>();
    auto second = std::make_shared<Fakes::RecordingHandler>();
    auto const sinkOf = [&](auto const& emitter) { return emitter.Sink().lock(); };

    rig.adapter.SetEventSink(first);
    rig.adapter.SetEventSink(second);
    // Only the sink currently set can withdraw itself. Clearing first, which has already been
    // replaced, leaves second on every frame and channel.
    rig.adapter.ClearEventSink(first);
    EXPECT_EQ(sinkOf(rig.Frame(AdapterRig::Device(1))), second);
    EXPECT_EQ(sinkOf(rig.Channel(AdapterRig::Device(3), 1)), second);
    // A frame made later gets it too.
    rig.Manage(AdapterRig::Device(4));
    rig.adapter.SynchronizeDeviceList();
    EXPECT_EQ(sinkOf(rig.Frame(AdapterRig::Device(4))), second);

    // Project state becomes the bare texts "project_dirty" and "project_up_to_date". The UI state
    // is sent under path type "ui_states" with ID "1".
    rig.adapter.PublishProjectState(true);
    rig.adapter.PublishProjectState(false);
    rig.adapter.PublishUIStateEvent({{"zoom", 2}});
    EXPECT_TRUE(first->Events().empty());
    EXPECT_EQ(Testing::EventTexts(*second),
              (std::vector<std::string>{
                  "project_dirty", "project_up_to_date",
                  R"(application/json{"events":[{"obj":{"zoom":2},"path":{"id":"1","type":"ui_states"}}]})"}));

    rig.adapter.ClearEventSink(second);
    // Clearing the current sink leaves the frames with none. Later events reach no one, and second
    // keeps its three.
    EXPECT_EQ(sinkOf(rig.Frame(AdapterRig::Device(1))), nullptr);
    rig.adapter.PublishProjectState(true);
    EXPECT_EQ(second->Events().size(), 3U);

    // Both gone: the expired sink is withdrawn.
    rig.adapter.SetEventSink(first);
    first.reset();
    second.reset();
    // An empty weak pointer matches the sink that has expired, so it is withdrawn and publishing
    // has nowhere to go.
    rig.adapter.ClearEventSink(std::weak_ptr<Fakes::RecordingHandler>());
    EXPECT_TRUE(rig.Frame(AdapterRig::Device(1)).Sink().expired());
    EXPECT_NO_THROW(rig.adapter.PublishProjectState(true));
}

TEST_F(ModelAdapter, SubscriptionsReachTheNamedFrameOrChannel)
{
    rig.adapter.SubscribeFrames("4", "name");
    rig.adapter.UnsubscribeFrames("4", "name");
    rig.adapter.SubscribeChannels("6", "mute");
    rig.adapter.UnsubscribeChannels("6", "mute");
    // Unknown IDs are ignored without an exception, and no other frame or channel records them.
    rig.adapter.SubscribeFrames("99", "name");
    rig.adapter.SubscribeChannels("99", "mute");
    // The fakes record "+key" for each subscribe and "-key" for each unsubscribe, in call order.
    EXPECT_EQ(rig.Frame(AdapterRig::Device(2)).subscriptions, (std::vector<std::string>{"+name", "-name"}));
    EXPECT_EQ(rig.Channel(AdapterRig::Device(2), 1).subscriptions, (std::vector<std::string>{"+mute", "-mute"}));
}

TEST_F(ModelAdapter, TheDirtyAnswersAndTheFrameDropTakeNoAdapterMutex)
{
    // This thread keeps the adapter mutex while the other asks. If either member took the mutex,
    // the wait would time out after ten seconds.
    std::unique_lock held(*rig.adapter.GetMutex());
    auto answer = std::async(std::launch::async, [&] {
        bool const dirty = rig.adapter.IsAnyFrameDirty() || rig.adapter.IsDirty();
        rig.adapter.DropFrames();
        return dirty;
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    held.unlock();
    // Nothing was dirty before the frames were dropped, and the drop removed every frame without
    // the mutex.
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(rig.adapter.GetAllFrames().empty());
}
// A project with nothing in it.
class NoProject : public Common::IProjectDataProvider
{
public:
    // Every member answers empty, so a recall of this project finds no components, no devices and
    // no settings.
    Common::ProjectInfo GetProjectInfo() const override { return {}; }
    std::vector<std::string> GetComponentNames() const override { return {}; }
    std::vector<std::uint8_t> GetComponentSettings(std::string const&) const override { return {}; }
    std::vector<Common::ProjectDeviceEntry> GetDevices() const override { return {}; }
    std::vector<std::uint8_t> GetDeviceSettings(Common::ProjectDeviceEntry const&) const override { return {}; }
};

// Each member whose contract is "caller holds the adapter mutex" refuses a
// caller that does not hold it, before it does anything: without the mutex,
// and while another thread holds it.
TEST_F(ModelAdapter, TheMembersForHoldersOfTheAdapterMutexRefuseEveryOtherCaller)
{
    auto const frame = rig.adapter.FindFrame("1");
    auto const partner = rig.adapter.FindFrame("4");
    ASSERT_TRUE(frame && partner);
    NoProject project;
    struct Case
    {
        std::string member;
        std::function<void()> call;
    };
    // One case for each member that checks for the mutex. The arguments do not matter, because the
    // check must come before any of them is used.
    Case const cases[] = {
        {"CreateOfflineFrame", [&] { rig.adapter.CreateOfflineFrame({{"model", 11}}); }},
        {"Reset", [&] { rig.adapter.Reset(); }},
        {"Recall", [&] { rig.adapter.Recall(project); }},
        {"ClearDirty", [&] { rig.adapter.ClearDirty(); }},
        {"RunSyncJob", [&] { rig.adapter.RunSyncJob("1", {{"status", "cancel"}}); }},
        {"RunRefreshJob", [&] { rig.adapter.RunRefreshJob("1"); }},
        {"RunFrameJob", [&] { rig.adapter.RunFrameJob("1", {{"frame_id", 1}, {"method", "set_power_status"}}); }},
        {"AssociateFrames", [&] { rig.adapter.AssociateFrames(frame, partner); }},
        {"DissociateFrame", [&] { rig.adapter.DissociateFrame(frame); }},
        {"FindChannel", [&] { rig.adapter.FindChannel("2"); }},
    };
    // The refusal must be a logic_error whose text names the member. Any other exception leaves
    // the lambda and fails the case.
    auto const refused = [](Case const& test) {
        try
        {
            test.call();
        }
        catch (std::logic_error const& error)
        {
            EXPECT_EQ(error.what(), test.member + " needs the adapter mutex.");
            return true;
        }
        return false;
    };
    for (auto const& test : cases)
    {
        SCOPED_TRACE(test.member);
        EXPECT_TRUE(refused(test));

        // The promises make sure the mutex is held by the other thread for the whole call, so the
        // member sees a held mutex that this thread does not own.
        std::promise<void> held;
        std::promise<void> release;
        std::thread holder([&] {
            std::lock_guard const lock(*rig.adapter.GetMutex());
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        EXPECT_TRUE(refused(test));
        release.set_value();
        holder.join();
    }
    // Nothing was done: no frame came or went, nothing turned dirty.
    EXPECT_EQ(FrameIDs(), (std::vector<std::string>{"1", "4", "7"}));
    // Twenty refused calls marked nothing dirty: the fake frame counts every dirty mark it
    // receives.
    EXPECT_EQ(rig.Frame(AdapterRig::Device(1)).dirtyMarks.load(), 0);
}
} // namespace
