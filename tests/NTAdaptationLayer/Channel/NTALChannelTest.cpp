// A channel's documents: the full document with its routing, the documents
// of single keys, applying a client's document, the stored keys, the
// subscriptions and the device lock, on a channel block of a fake frame tree.

#include <NTAL/Channel/NTALChannel.h>

#include "ChannelRig.h"

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <OCAModel/IOcaActuator.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;
using Testing::ChannelFeatures;
using Testing::ChannelRig;

// The message of the frame or channel exception `call` throws, prefixed by
// its kind; "none" without one.
std::string Failure(std::function<void()> const& call)
{
    // Returns "channel <id>: <message>" or "frame <id>: <message>" according to the exception
    // caught, for example "frame 7: Frame no longer exist". Any other exception passes through to
    // the test.
    try
    {
        call();
    }
    catch (NTAL::NTALChannelException const& error)
    {
        return "channel " + error.GetID() + ": " + error.GetMessage();
    }
    catch (NTAL::NTALFrameException const& error)
    {
        return "frame " + error.GetID() + ": " + error.GetMessage();
    }
    return "none";
}

// The rig's channel has id "7" on frame "2". Label sets the name actuator and the module and DSP
// sensors, which together decide routed_name and routing.
class NTALChannelTest : public ::testing::Test
{
protected:
    // The labels that decide the routing.
    void Label(std::string const& name, std::string const& module, std::string const& dsp)
    {
        rig.Object<Fakes::FakeStringActuator>(".Label").setting.value = name;
        rig.Object<Fakes::FakeStringSensor>(".ModuleName").text.value = module;
        rig.Object<Fakes::FakeStringSensor>(".DspName").text.value = dsp;
    }

    ChannelRig rig;
    std::shared_ptr<NTAL::NTALChannel> channel = rig.Create();
};

TEST_F(NTALChannelTest, TheDocumentHoldsTheFramesSummaryEveryKeyTheStoredKeysAndTheRouting)
{
    Label("", "Amp2", "Out7");
    rig.Object<Fakes::FakeBooleanActuator>(".Mute").setting.value = true;
    // The stored model is given alongside tags and zone, so the test can check that the frame's
    // model wins.
    channel->StoreDocument({{"tags", {"front", "left"}}, {"model", "stored model"}, {"zone", "A"}});

    auto const document = channel->ToJSON();
    // 46 keys plus 3 frame summary keys, plus id, plus the 2 stored keys tags and zone, plus
    // ptg2_sequential_support, makes 53. The stored model adds no key, because the frame's model
    // replaces it.
    EXPECT_EQ(document.size(), 46u + 3u /* summary */ + 1u /* id */ + 2u /* stored */ + 1u /* ptg2 */);
    EXPECT_EQ(document["id"], "7");
    EXPECT_EQ(document["frame_id"], "2");
    EXPECT_EQ(document["model"], "PLM 20K44") << "the frame's model hides a stored one";
    EXPECT_EQ(document["tags"], json({"front", "left"}));
    EXPECT_EQ(document["zone"], "A");
    EXPECT_EQ(document["mute"], true);
    EXPECT_EQ(document["mon_amp_status"], 0);
    EXPECT_EQ(document["channel_id"], "1");
    EXPECT_EQ(document["bridged"], false);
    EXPECT_EQ(document["controls_bridge"], "true");
    EXPECT_EQ(document["ptg2_sequential_support"], true);
    EXPECT_EQ(document["routed_name"], "Amp2.Out7");
    EXPECT_EQ(document["routing"], "primary");
}

TEST(NTALChannelDocumentTest, OnlyAFrameWithOhmwatchSupportsSequentialMeasurement)
{
    // A frame with no features gives 24 keys plus 3 summary keys plus id, making 28. In that case
    // bridged and controls_bridge are the texts "false".
    ChannelRig rig(ChannelFeatures{});
    auto const document = rig.Create()->ToJSON();
    EXPECT_FALSE(document.contains("ptg2_sequential_support"));
    EXPECT_EQ(document["bridged"], "false");
    EXPECT_EQ(document["controls_bridge"], "false");
    EXPECT_EQ(document.size(), 24u + 3u + 1u);
}

TEST_F(NTALChannelTest, RoutingTakesTheNameElseBothLabelsElseUnrouted)
{
    // A non-empty name wins. Otherwise module and DSP must both be non-empty to form "Amp2.Out7".
    // Either one empty gives "Unrouted".
    struct Case
    {
        char const* name;
        char const* module;
        char const* dsp;
        char const* routedName;
        char const* routing;
    } const cases[] = {
        {"Kick L", "Amp2", "Out7", "Kick L", "primary"}, {"", "Amp2", "Out7", "Amp2.Out7", "primary"},
        {"", "", "Out7", "Unrouted", "unrouted"},         {"", "Amp2", "", "Unrouted", "unrouted"},
        {"", "", "", "Unrouted", "unrouted"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + "/" + c.module + "/" + c.dsp);
        Label(c.name, c.module, c.dsp);
        auto const document = channel->ToJSON();
        EXPECT_EQ(document["routed_name"], c.routedName);
        EXPECT_EQ(document["routing"], c.routing);
    }
}

TEST_F(NTALChannelTest, WrapperFailuresAreCollectedIntoOneExceptionInListOrder)
{
    // Two failures, the vanished attenuation and the unreadable mute, are joined in the channel's
    // key order, mute first. Each part ends in "(key). ".
    rig.tree.Vanish(rig.block + ".Attenuation");
    rig.Object<Fakes::FakeBooleanActuator>(".Mute").setting.status = OCAModel::OcaStatusCode::ProcessingFailed;
    EXPECT_EQ(Failure([&] { channel->ToJSON(); }),
              "channel 7: Can not read value.(mute). This property does not exist.(attenuation). ");
}

TEST_F(NTALChannelTest, ADocumentNeedsItsFrame)
{
    // Without its frame, ToJSON throws a channel exception instead of returning a partial
    // document.
    rig.frame.reset();
    EXPECT_EQ(Failure([&] { channel->ToJSON(); }), "channel 7: Invalid frame while reading channel information.");
}

TEST_F(NTALChannelTest, ApplyingWritesBoundKeysThenStoredKeysEachWithADirtyMark)
{
    rig.Object<Fakes::FakeBooleanActuator>(".Mute").setting.value = false;
    // "unknown" is dropped without an error and never reaches the stored document.
    channel->FromJSON({{"mute", true}, {"tags", "stage"}, {"unknown", 1}});

    EXPECT_THAT(rig.Object<Fakes::FakeBooleanActuator>(".Mute").calls, ElementsAre("SetSetting(true)"));
    // The setter's change comes back on the same thread, while the channel
    // holds the device's lock: its event and dirty mark come first.
    EXPECT_THAT(rig.log->Take(),
                ElementsAre(R"(event application/json{"events":[{"obj":{"id":"7","mute":true},)"
                            R"("path":{"id":"7","type":"channels"}}]})",
                            "dirty true", "dirty true", "dirty true"));
    EXPECT_EQ(channel->ToJSON()["tags"], "stage");
    EXPECT_EQ(channel->GetStoredDocument(), json({{"id", "7"}, {"tags", "stage"}}));
}

TEST_F(NTALChannelTest, AStoredModelIsKeptButTheFramesModelIsShown)
{
    // The stored document keeps the client's model, while ToJSON shows the frame's "PLM 20K44".
    channel->FromJSON({{"model", "PLM 10K44"}});
    EXPECT_EQ(channel->GetStoredDocument()["model"], "PLM 10K44");
    EXPECT_EQ(channel->ToJSON()["model"], "PLM 20K44");
}

TEST_F(NTALChannelTest, AConversionErrorStopsAtOnceAndKeepsWhatWasApplied)
{
    // "abc" cannot convert to attenuation's type. FromJSON throws std::invalid_argument before
    // calling that setter, keeps the mute written earlier, and never stores zone.
    auto& mute = rig.Object<Fakes::FakeBooleanActuator>(".Mute");
    auto& attenuation = rig.Object<Fakes::FakeGain>(".Attenuation");
    EXPECT_THROW(channel->FromJSON({{"mute", false}, {"attenuation", "abc"}, {"zone", "B"}}), std::invalid_argument);
    EXPECT_THAT(mute.calls, ElementsAre("SetSetting(false)"));
    EXPECT_THAT(attenuation.calls, IsEmpty());
    EXPECT_EQ(channel->GetStoredDocument(), json({{"id", "7"}})) << "stored keys untouched";
    EXPECT_THAT(rig.log->Take(), ElementsAre("dirty true")) << "the mute only";

    // A number given for name throws BadRequestException, which is a different type from the
    // conversion failure above.
    EXPECT_THROW(channel->FromJSON({{"name", 5}}), NTAL::BadRequestException);
}

// The channel's writable keys (those bound to an actuator) in binding order,
// each with a value other than the one it shows.
std::vector<std::pair<std::string, json>> NewValuesOfWritableKeys(NTAL::NTALChannel const& channel)
{
    // Keeps only properties whose object is an actuator. Booleans are negated, strings get "+"
    // appended, and numbers get 1 added, so 0.5 becomes 1.5.
    std::vector<std::pair<std::string, json>> values;
    for (auto const& property : channel.GetProperties())
    {
        if (!std::dynamic_pointer_cast<OCAModel::IOcaActuator>(property->GetObject().lock()))
        {
            continue;
        }
        auto const key = property->GetName();
        auto const shown = property->ToJSON().at(key);
        values.emplace_back(key, shown.is_boolean()  ? json(!shown.get<bool>())
                                 : shown.is_string() ? json(shown.get<std::string>() + "+")
                                                     : json(shown.get<double>() + 1));
    }
    return values;
}

// A document of every writable key and a stored key, with the Nth setter
// refused, N counting up from 1 until the document goes through untouched:
// the Nth key alone is named and keeps its value; every other key is applied
// (a refusal does not stop the document) with its event and two dirty marks,
// the change's and the write's; the stored keys wait for a document without
// failures.
TEST(NTALChannelApplyTest, TheNthRefusedSetterIsNamedAndEveryOtherKeyApplied)
{
    // A fresh rig is built for each n. With 22 writable keys, n runs from 1 to 22 refusing one
    // setter each time. At n = 23 no setter is refused, the document goes through, and the loop
    // breaks.
    for (std::size_t n = 1;; ++n)
    {
        SCOPED_TRACE("setter " + std::to_string(n));
        ChannelRig rig;
        auto const channel = rig.Create();
        auto const values = NewValuesOfWritableKeys(*channel);
        ASSERT_EQ(values.size(), 22U) << "4 always, 15 with Ohmwatch, 3 with QRM";
        json document{{"zone", "B"}};
        for (auto const& [key, value] : values)
        {
            document[key] = value;
        }
        rig.log->Take();
        rig.tree.FailCount().RefuseNth(n);

        auto const failure = Failure([&] { channel->FromJSON(document); });
        // Every setter is still called once, which shows that a refusal does not stop the keys
        // after it.
        EXPECT_EQ(rig.tree.FailCount().Calls(), values.size()) << "one setter for each key";
        bool const refused = n <= values.size();
        std::string const refusedKey = refused ? values[n - 1].first : "";
        std::vector<::testing::Matcher<std::string>> log;
        // Expected lines are built in GetProperties order: for each applied key, its event
        // followed by two dirty marks. The refused key contributes none.
        for (auto const& property : channel->GetProperties())
        {
            auto const key = property->GetName();
            auto const value =
                std::find_if(values.begin(), values.end(), [&](auto const& entry) { return entry.first == key; });
            if (value == values.end())
            {
                continue;
            }
            SCOPED_TRACE(key);
            auto const shown = property->ToJSON().at(key);
            if (key == refusedKey)
            {
                EXPECT_NE(shown, value->second);
                // FailCount().Refused() reports the object number of the refused setter, which
                // must be the refused key's object.
                EXPECT_EQ(property->GetObject().lock()->GetObjectNumber(), rig.tree.FailCount().Refused());
                continue;
            }
            EXPECT_EQ(shown, value->second);
            log.push_back(::testing::HasSubstr("\"" + key + "\":"));
            log.push_back("dirty true");
            log.push_back("dirty true");
        }
        if (refused)
        {
            // The message names only the refused key, in "(key). " form, and the stored zone is
            // not written.
            EXPECT_THAT(failure, ::testing::MatchesRegex("channel 7: [^()]*\\(" + refusedKey + "\\)\\. "));
            EXPECT_EQ(channel->GetStoredDocument(), json({{"id", "7"}}));
        }
        else
        {
            EXPECT_EQ(failure, "none");
            EXPECT_EQ(rig.tree.FailCount().Refused(), 0U);
            EXPECT_EQ(channel->GetStoredDocument(), json({{"id", "7"}, {"zone", "B"}}));
            // With no refusal, zone is stored and its dirty mark comes last.
            log.push_back("dirty true");
        }
        EXPECT_THAT(rig.log->Take(), ::testing::ElementsAreArray(log));
        if (!refused)
        {
            break;
        }
    }
}

TEST_F(NTALChannelTest, WhatIsNotADocumentOfKnownKeysChangesNothing)
{
    // Null, an array, a bare string and an object of unknown keys are each ignored: no log line
    // and no stored change.
    for (json const& input : {json(nullptr), json::array({1, 2}), json("mute"), json({{"color", "red"}})})
    {
        SCOPED_TRACE(input.dump());
        channel->FromJSON(input);
    }
    EXPECT_THAT(rig.log->Take(), IsEmpty());
    EXPECT_EQ(channel->GetStoredDocument(), json({{"id", "7"}}));
}

TEST_F(NTALChannelTest, WithItsFrameGoneAnAppliedDocumentStaysAppliedWithoutDirtyMarks)
{
    // With the frame reset, the mute is still written and zone still stored.
    rig.frame.reset();
    channel->FromJSON({{"mute", false}, {"zone", "C"}});
    EXPECT_THAT(rig.Object<Fakes::FakeBooleanActuator>(".Mute").calls, ElementsAre("SetSetting(false)"));
    EXPECT_EQ(channel->GetStoredDocument()["zone"], "C");
}

TEST_F(NTALChannelTest, OnlyWritableKeysHaveAPropertyDocument)
{
    // Mute holds true so its document is checked with a value. Label vanishes so name must give
    // null even though it is an actuator key.
    rig.Object<Fakes::FakeBooleanActuator>(".Mute").setting.value = true;
    rig.tree.Vanish(rig.block + ".Label");
    struct Case
    {
        char const* key;
        json expected;
    } const cases[] = {
        {"mute", {{"mute", true}}},
        {"t1_factor", {{"t1_factor", 0.5}}},
        {"profile", nullptr},     // a switch, but never offered
        {"gain", nullptr},        // a reading
        {"frame_type", nullptr},  // a fixed text
        {"name", nullptr},        // its object has gone
        {"no_such_key", nullptr},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(channel->GetPropertyJSON(c.key), c.expected);
    }
    // An unreadable mute setting throws NeskOcaPropertyException instead of giving null.
    rig.Object<Fakes::FakeBooleanActuator>(".Mute").setting.status = OCAModel::OcaStatusCode::ProcessingFailed;
    EXPECT_THROW(channel->GetPropertyJSON("mute"), NTAL::NeskOcaPropertyException);
}

TEST_F(NTALChannelTest, TheStoredDocumentKeepsOnlyStoredKeys)
{
    // The stored document is replaced as a whole, so the earlier tags disappear. Id always stays
    // the channel's "7", and the non-stored gain is dropped.
    channel->FromJSON({{"tags", "old"}});
    channel->StoreDocument({{"id", "99"}, {"zone", "A"}, {"gain", 3}, {"last_impedance_sweep", 1700000000}});
    EXPECT_EQ(channel->GetStoredDocument(), json({{"id", "7"}, {"last_impedance_sweep", 1700000000}, {"zone", "A"}}));
    EXPECT_EQ(channel->ToJSON()["last_impedance_sweep"], 1700000000);

    // Storing again without last_impedance_sweep removes it, leaving only the id.
    channel->StoreDocument({{"id", "99"}, {"gain", 3}});
    EXPECT_EQ(channel->GetStoredDocument(), json({{"id", "7"}}));
    EXPECT_EQ(NTAL::NTALChannel::GetStoredKeys().size(), 16u);
}

TEST_F(NTALChannelTest, MonitoringAndBridgedDocumentsThrowTheFirstFailure)
{
    // The load status text "Fault: open load" maps to mon_load_status 2, and the reason comes from
    // its own sensor.
    rig.Object<Fakes::FakeStringSensor>(".Status.LoadStatus").text.value = "Fault: open load";
    rig.Object<Fakes::FakeStringSensor>(".Status.LoadStatusReason").text.value = "open load";
    EXPECT_EQ(channel->GetMonitoringJSON(), json({{"mon_amp_status", 0},
                                                  {"mon_amp_reason", ""},
                                                  {"mon_load_status", 2},
                                                  {"mon_load_reason", "open load"},
                                                  {"mon_signal_status", 0},
                                                  {"mon_signal_reason", ""}}));
    EXPECT_EQ(channel->GetBridgedJSON(), json({{"bridged", false}}));

    rig.tree.Vanish(rig.block + ".Status.SignalStatus");
    rig.tree.Vanish(rig.block + ".Bridged");
    // These documents throw the first failure alone, with no trailing ". " as seen in the
    // collected ToJSON message.
    EXPECT_EQ(Failure([&] { channel->GetMonitoringJSON(); }),
              "channel 7: This property does not exist.(mon_signal_status)");
    EXPECT_EQ(Failure([&] { channel->GetBridgedJSON(); }), "channel 7: This property does not exist.(bridged)");
}

TEST(NTALChannelDocumentTest, WithoutBridgeModeBridgedIsAFixedText)
{
    // Without bridge mode, bridged is the fixed text "false" and not a reading.
    ChannelRig rig(ChannelFeatures{});
    EXPECT_EQ(rig.Create()->GetBridgedJSON(), json({{"bridged", "false"}}));
}

TEST_F(NTALChannelTest, SubscriptionsFollowTheKeys)
{
    auto changeMute = [&] { rig.Publish(".Mute"); };
    // Once mute is unsubscribed, its change sends nothing. Adding and removing an unknown key
    // throws nothing, and re-adding mute restores one event.
    channel->RemoveSubscription("mute");
    changeMute();
    EXPECT_THAT(rig.Texts(), IsEmpty());

    channel->AddSubscription("no_such_key");
    channel->RemoveSubscription("no_such_key");
    channel->AddSubscription("mute");
    changeMute();
    EXPECT_EQ(rig.Texts().size(), 1u);
}

TEST_F(NTALChannelTest, OnceTheDeviceHasGoneEveryLockedOperationSaysSo)
{
    // The device is removed from the manager and released. Every operation that takes the device's
    // lock then throws the frame exception with id 7, and no setter runs.
    rig.backend.backend->layer.manager.Remove(rig.device.DeviceID());
    rig.device.device.reset();
    std::vector<std::pair<char const*, std::function<void()>>> const operations{
        {"SetEventSink", [&] { channel->SetEventSink({}); }},
        {"AddSubscription", [&] { channel->AddSubscription("mute"); }},
        {"RemoveSubscription", [&] { channel->RemoveSubscription("mute"); }},
        {"ToJSON", [&] { channel->ToJSON(); }},
        {"FromJSON", [&] { channel->FromJSON({{"mute", true}}); }},
        {"GetMonitoringJSON", [&] { channel->GetMonitoringJSON(); }},
        {"GetBridgedJSON", [&] { channel->GetBridgedJSON(); }},
        {"GetPropertyJSON", [&] { channel->GetPropertyJSON("mute"); }},
        {"StartOhmwatch", [&] { channel->StartOhmwatch("1"); }},
        {"StartImpedanceSweep", [&] { channel->StartImpedanceSweep("1", {}); }},
        {"OnPropertyChanged", [&] { channel->OnPropertyChanged(channel->GetProperties()[15], {}); }},
        {"OnObjectChanged", [&] { channel->OnObjectChanged(1, {}); }},
        {"OnDeviceStateChange", [&] { channel->OnDeviceStateChange(); }},
    };
    for (auto const& [name, operation] : operations)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(Failure(operation), "frame 7: Frame no longer exist");
    }
    EXPECT_THAT(rig.Object<Fakes::FakeBooleanActuator>(".Mute").calls, IsEmpty());
    // What needs no lock still answers.
    EXPECT_EQ(channel->GetID(), "7");
    EXPECT_EQ(channel->GetBlockObjectNumber(), rig.tree.Number(rig.block));
    EXPECT_EQ(channel->GetStoredDocument(), json({{"id", "7"}}));
    EXPECT_NO_THROW(channel->OnInstanceActivation());
}
} // namespace
