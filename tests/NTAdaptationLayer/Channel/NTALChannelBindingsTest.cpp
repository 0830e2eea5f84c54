// The channel factory: which keys a channel binds for its frame's features,
// in which order, to which role paths, what it subscribes, and what it
// refuses to build. On fake trees for every combination of features, and on
// the real trees of the extension's models for the combinations they have.

#include <NTAL/Channel/NTALChannel.h>

#include "ChannelRig.h"

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Frame/FindChannelBlocks.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <Fakes/Backend.h>
#include <Testing/ModelDevices.h>

#include <Common/DeviceInstanceEntry.h>
#include <Common/DeviceUtils.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaRoot.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
using Testing::ChannelFeatures;
using Testing::ChannelRig;

// A key as the channel should bind it: `role` is a suffix of the block's
// role path when it starts with ".", an absolute role path otherwise, or,
// after "=", the fixed text of a key without an object.
struct ExpectedKey
{
    char const* key;
    char const* role;
};

std::vector<ExpectedKey> const BaseKeys{
    {"frame_type", "=vell"},
    {"name", ".Label"},
    {"mod_label", ".ModuleName"},
    {"dsp_label", ".DspName"},
    {"mon_frame_status", "Dev.Status.Status"},
    {"mon_frame_reason", "Dev.Status.StatusReason"},
    {"routed_name", "=Unrouted"},
    {"routing", "=unrouted"},
    {"channel_id", "=<n>"},
    {"mon_amp_status", ".Status.Status"},
    {"mon_amp_reason", ".Status.StatusReason"},
    {"mon_load_status", ".Status.LoadStatus"},
    {"mon_load_reason", ".Status.LoadStatusReason"},
    {"mon_signal_status", ".Status.SignalStatus"},
    {"mon_signal_reason", ".Status.SignalStatusReason"},
    {"mute", ".Mute"},
    {"gain", ".AmpGain"},
    {"attenuation", ".Attenuation"},
    {"threshold", ".PKLM.Threshold"},
    {"actual_vpl_threshold", ".PKLM.ActualThreshold"},
    {"profile", ".PKLM.Profile"},
    {"temperature", ".Status.TempLevel"},
};

// The high tone lists its amplitude right after its frequency.
std::vector<ExpectedKey> const OhmwatchKeys{
    {"enabled_tones", ".Ohmwatch.Enabled"},
    {"last_calibrated", ".Ohmwatch.LastCalibrationTime"},
    {"t1_cable_resistance", ".Ohmwatch.Low.CableImpedance"},
    {"t1_read_impedance", ".Ohmwatch.Low.ReadImpedance"},
    {"t1_frequency", ".Ohmwatch.Low.Frequency"},
    {"t1_ref_impedance", ".Ohmwatch.Low.ReferenceImpedance"},
    {"t1_upper_threshold", ".Ohmwatch.Low.UpperThreshold"},
    {"t1_lower_threshold", ".Ohmwatch.Low.LowerThreshold"},
    {"t1_amplitude", ".Ohmwatch.Low.Amplitude"},
    {"t1_factor", ".Ohmwatch.Low.Factor"},
    {"t2_cable_resistance", ".Ohmwatch.High.CableImpedance"},
    {"t2_read_impedance", ".Ohmwatch.High.ReadImpedance"},
    {"t2_frequency", ".Ohmwatch.High.Frequency"},
    {"t2_amplitude", ".Ohmwatch.High.Amplitude"},
    {"t2_ref_impedance", ".Ohmwatch.High.ReferenceImpedance"},
    {"t2_upper_threshold", ".Ohmwatch.High.UpperThreshold"},
    {"t2_lower_threshold", ".Ohmwatch.High.LowerThreshold"},
    {"t2_factor", ".Ohmwatch.High.Factor"},
};

std::vector<ExpectedKey> const BridgeKeys{{"bridged", ".Bridged"}, {"controls_bridge", "=true"}};
std::vector<ExpectedKey> const NoBridgeKeys{{"bridged", "=false"}, {"controls_bridge", "=false"}};
std::vector<ExpectedKey> const QRMKeys{{"zafo_desired_vpl", ".QRM.DesiredVPL"},
                                       {"zafo_actual_vpl", ".PKLM.ActualThreshold"},
                                       {"zafo_crest_factor", ".QRM.CrestFactor"},
                                       {"zafo_z_nominal_load", ".QRM.ZNominalLoad"}};

std::vector<ExpectedKey> ExpectedKeys(ChannelFeatures features)
{
    auto keys = BaseKeys;
    auto append = [&](std::vector<ExpectedKey> const& more) { keys.insert(keys.end(), more.begin(), more.end()); };
    if (features.ohmwatch)
    {
        append(OhmwatchKeys);
    }
    append(features.bridgeMode ? BridgeKeys : NoBridgeKeys);
    if (features.qrm)
    {
        append(QRMKeys);
    }
    return keys;
}

std::vector<std::string> Names(std::vector<ExpectedKey> const& keys)
{
    std::vector<std::string> names;
    for (auto const& key : keys)
    {
        names.push_back(key.key);
    }
    return names;
}

std::vector<std::string> Names(NTAL::NTALChannel const& channel)
{
    std::vector<std::string> names;
    for (auto const& property : channel.GetProperties())
    {
        names.push_back(property->GetName());
    }
    return names;
}

std::string RoleOf(std::weak_ptr<OCAModel::IOcaRoot> const& weak)
{
    auto const object = weak.lock();
    std::string role = "<no object>";
    if (object)
    {
        object->GetRole(role);
    }
    return role;
}

// Every bound key against the expectation: the role path of its object, or
// its fixed text and no object.
void ExpectBindings(NTAL::NTALChannel const& channel, std::vector<ExpectedKey> const& expected,
                    std::string const& blockRole, std::string const& channelNumber)
{
    auto const& properties = channel.GetProperties();
    ASSERT_EQ(Names(channel), Names(expected));
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i].key);
        std::string const role = expected[i].role;
        if (role.front() == '=')
        {
            auto const text = role == "=<n>" ? channelNumber : role.substr(1);
            EXPECT_EQ(properties[i]->ToJSON(), json({{expected[i].key, text}}));
            EXPECT_TRUE(properties[i]->GetObject().expired());
        }
        else
        {
            EXPECT_EQ(RoleOf(properties[i]->GetObject()), role.front() == '.' ? blockRole + role : role);
        }
    }
}

struct FeatureCase
{
    char const* what;
    ChannelFeatures features;
    std::size_t keys;
};

FeatureCase const FeatureCases[] = {
    {"all", {true, true, true}, 46},      {"none", {false, false, false}, 24},
    {"Ohmwatch alone", {true, false, false}, 42}, {"bridge mode alone", {false, true, false}, 24},
    {"QRM alone", {false, false, true}, 28},
};

TEST(NTALChannelBindingsTest, TheFramesFeaturesDecideTheKeysAndTheirOrder)
{
    for (auto const& c : FeatureCases)
    {
        SCOPED_TRACE(c.what);
        ChannelRig rig(c.features, "Dev.Channels.3");
        auto const channel = rig.Create();
        auto const expected = ExpectedKeys(c.features);
        EXPECT_EQ(expected.size(), c.keys);
        ExpectBindings(*channel, expected, "Dev.Channels.3", "3");
    }
}

TEST(NTALChannelBindingsTest, EveryObjectKeyIsSubscribedAfterTheJobSwitchesThenTheDeviceUpdates)
{
    for (auto const& c : FeatureCases)
    {
        SCOPED_TRACE(c.what);
        ChannelRig rig(c.features);
        Fakes::FakeSubscriptionManager subscriptions;
        rig.backend.backend->subscriptionManager = &subscriptions;
        auto const channel = rig.Create();

        auto const prefix = "subscribe instance " + rig.device.DeviceID().ToString() + " " +
                            rig.device.instanceID.ToString() + " ";
        std::vector<std::string> expected;
        if (c.features.ohmwatch)
        {
            for (char const* job : {".Ohmwatch.Calibration", ".ImpedanceSweep.Measurement"})
            {
                expected.push_back(prefix + std::to_string(rig.tree.Number(rig.block + job)) + " 1.1");
            }
        }
        for (auto const& key : ExpectedKeys(c.features))
        {
            std::string const role = key.role;
            if (role.front() != '=')
            {
                auto const path = role.front() == '.' ? rig.block + role : role;
                expected.push_back(prefix + std::to_string(rig.tree.Number(path)) + " 1.1");
            }
        }
        expected.push_back("subscribe update " + rig.device.DeviceID().ToString());
        EXPECT_EQ(subscriptions.Lines(), expected);
    }
}

TEST(NTALChannelBindingsTest, AMissingRoleIsBoundAllTheSameAndFailsWhenRead)
{
    ChannelRig rig;
    rig.tree.Vanish(rig.block + ".Status.TempLevel");
    rig.tree.Vanish(rig.block + ".Ohmwatch.Calibration");
    Fakes::FakeSubscriptionManager subscriptions;
    rig.backend.backend->subscriptionManager = &subscriptions;
    auto const channel = rig.Create();

    EXPECT_EQ(Names(*channel), Names(ExpectedKeys(Testing::AllChannelFeatures)));
    auto const temperature = std::find_if(channel->GetProperties().begin(), channel->GetProperties().end(),
                                          [](auto const& property) { return property->GetName() == "temperature"; });
    ASSERT_NE(temperature, channel->GetProperties().end());
    EXPECT_TRUE((*temperature)->GetObject().expired());
    try
    {
        channel->ToJSON();
        ADD_FAILURE() << "the document cannot be read without the temperature";
    }
    catch (NTAL::NTALChannelException const& error)
    {
        EXPECT_EQ(error.GetMessage(), "This property does not exist.(temperature). ");
    }

    // The missing switch is watched under number 0 and cannot start.
    auto const lines = subscriptions.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), ::testing::EndsWith(" 0 1.1"));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr(
                           " " + std::to_string(rig.tree.Number(rig.block + ".Status.TempLevel")) + " "))));
    try
    {
        channel->StartOhmwatch("9");
        ADD_FAILURE() << "no calibration switch";
    }
    catch (NTAL::NTALChannelException const& error)
    {
        EXPECT_EQ(error.GetMessage(), "OhmwatchStatus OCA object does not exist");
        EXPECT_EQ(error.GetID(), "7");
    }
}

TEST(NTALChannelBindingsTest, AJobSwitchRoleOfAnotherClassKeepsItsNumberButCannotStart)
{
    ChannelRig rig(ChannelFeatures{});
    rig.frame->ohmwatch = true;
    auto& notASwitch = rig.tree.Add<Fakes::FakeBooleanActuator>(rig.block + ".ImpedanceSweep.Measurement");
    Fakes::FakeSubscriptionManager subscriptions;
    rig.backend.backend->subscriptionManager = &subscriptions;
    auto const channel = rig.Create();

    auto const prefix = "subscribe instance " + rig.device.DeviceID().ToString() + " " +
                        rig.device.instanceID.ToString() + " ";
    auto const lines = subscriptions.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], prefix + "0 1.1");
    EXPECT_EQ(lines[1], prefix + std::to_string(notASwitch.objectNumber) + " 1.1");
    EXPECT_THROW(channel->StartImpedanceSweep("9", {}), NTAL::NTALChannelException);
}

TEST(NTALChannelBindingsTest, InvalidInputsCreateNothing)
{
    struct Case
    {
        char const* what;
        std::function<void(ChannelRig&)> breakIt;
        char const* message;
    } const cases[] = {
        {"frame gone", [](ChannelRig& rig) { rig.frame.reset(); },
         "Invalid frame and/or channel while creating channel."},
        {"block gone", [](ChannelRig& rig) { rig.tree.Vanish(rig.block); },
         "Invalid frame and/or channel while creating channel."},
        {"frame without a device instance", [](ChannelRig& rig) { rig.frame->instance.reset(); },
         "Invalid frame while creating channel."},
        {"block whose role cannot be read",
         [](ChannelRig& rig) {
             rig.tree.Object<Fakes::FakeBlock>(rig.block).role.status = OCAModel::OcaStatusCode::ProcessingFailed;
         },
         "Invalid channel status while creating channel."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        ChannelRig rig;
        Fakes::FakeSubscriptionManager subscriptions;
        rig.backend.backend->subscriptionManager = &subscriptions;
        std::weak_ptr<NTAL::INTALFrame> const frame = rig.frame;
        auto const block = rig.BlockObject();
        c.breakIt(rig);
        try
        {
            NTAL::NTALChannel::Create(frame, "7", block);
            ADD_FAILURE() << "created";
        }
        catch (NTAL::NTALChannelException const&)
        {
            ADD_FAILURE() << "a channel exception";
        }
        catch (NTAL::NTALObjectException const& error)
        {
            EXPECT_EQ(error.GetMessage(), c.message);
        }
        EXPECT_THAT(subscriptions.Lines(), ::testing::IsEmpty());
    }
}

// A channel of a real model's virtual device, on a test frame that answers
// the model's features.
struct ModelCase
{
    char const* model;
    ChannelFeatures features;
};

TEST(NTALChannelBindingsTest, RealModelsBindEveryKeyToTheirOwnObjects)
{
    Testing::ModelDevices models;
    Testing::FrameBackend backend;
    ModelCase const cases[] = {
        {"JORVA 9N22", {true, true, true}},
        {"RUNA 7:2V", {true, false, true}},
        {"JORVA 3600R", {false, true, false}},
        {"7400 SX", {false, false, false}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.model);
        auto const device = models.Create(c.model);
        Fakes::FakeSubscriptionManager subscriptions;
        backend.backend->subscriptionManager = &subscriptions;
        std::lock_guard const lock(*device->GetMutex());
        auto const entry = device->GetActiveInstance();
        auto const frame = std::make_shared<Fakes::FakeNTALFrame>(device->GetDeviceID());
        frame->device = device;
        frame->instance = entry.instance;
        frame->instanceID = entry.instanceID;
        frame->ohmwatch = c.features.ohmwatch;
        frame->bridgeMode = c.features.bridgeMode;
        frame->qrm = c.features.qrm;
        auto const blocks = NTAL::FindChannelBlocks(entry.instance);
        ASSERT_EQ(blocks.size(), 4u);
        auto const channel = NTAL::NTALChannel::Create(frame, "12", blocks[3]);

        ExpectBindings(*channel, ExpectedKeys(c.features), "Dev.Channels.3", "3");
        EXPECT_NO_THROW(channel->ToJSON()) << "every key reads on a fresh virtual device";
        if (c.features.ohmwatch)
        {
            EXPECT_EQ(RoleOf(channel->GetProperties()[39]->GetObject()), "Dev.Channels.3.Ohmwatch.High.Factor");
            EXPECT_EQ(channel->GetProperties()[39]->GetName(), "t2_factor");
            // The two job switches come first among the subscriptions.
            auto const cache = Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache(entry.instance);
            auto const lines = subscriptions.Lines();
            ASSERT_GE(lines.size(), 2u);
            for (std::size_t i = 0; i < 2; ++i)
            {
                auto const job = cache->Find(i == 0 ? "Dev.Channels.3.Ohmwatch.Calibration"
                                                    : "Dev.Channels.3.ImpedanceSweep.Measurement")
                                     .lock();
                ASSERT_TRUE(job);
                EXPECT_THAT(lines[i], ::testing::EndsWith(" " + std::to_string(job->GetObjectNumber()) + " 1.1"));
            }
        }
        backend.backend->subscriptionManager = &backend.subscriptions;
    }
}
} // namespace
