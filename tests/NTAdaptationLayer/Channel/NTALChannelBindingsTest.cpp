// The channel factory: how many keys a channel binds for its frame's
// features, what it subscribes, and what it refuses to build, on fake trees;
// the job switches' subscriptions on a real model's tree. Which key each row
// of the table binds, to what, is the table test's (Frame/
// KeyBindingTablesTest.cpp).

#include <NTAL/Channel/NTALChannel.h>

#include "ChannelRig.h"

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Frame/FindChannelBlocks.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <Fakes/Backend.h>
#include <Fakes/NTALServices.h>
#include <Testing/ModelDevices.h>

#include <VellExtension/Models/ModelTraits.h>

#include <Common/DeviceInstanceEntry.h>
#include <Common/DeviceUtils.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaStatus.h>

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
using Testing::ChannelFeatures;
using Testing::ChannelRig;

// One row of the feature table: a label for SCOPED_TRACE, the frame's feature flags, and how many
// properties the channel must bind with them.
struct FeatureCase
{
    char const* what;
    ChannelFeatures features;
    std::size_t keys;
};

// Bridge mode alone binds no more than none (24), Ohmwatch adds 18 and QRM adds 4, so all three
// give 24 + 18 + 0 + 4 = 46.
FeatureCase const FeatureCases[] = {
    {"all", {true, true, true}, 46},      {"none", {false, false, false}, 24},
    {"Ohmwatch alone", {true, false, false}, 42}, {"bridge mode alone", {false, true, false}, 24},
    {"QRM alone", {false, false, true}, 28},
};

// For each row the expected lines are built in three parts: the two job switches when Ohmwatch is
// on, then each bound property's live object in property order, then the device update last.
TEST(NTALChannelBindingsTest, EveryObjectKeyIsSubscribedAfterTheJobSwitchesThenTheDeviceUpdates)
{
    for (auto const& c : FeatureCases)
    {
        SCOPED_TRACE(c.what);
        ChannelRig rig(c.features);
        Fakes::FakeSubscriptionManager subscriptions;
        // The fake records each subscription as a line; it is installed before Create because the
        // lines are read right after it.
        rig.backend.services->subscriptionManager = &subscriptions;
        auto const channel = rig.Create();

        auto const prefix = "subscribe instance " + rig.device.DeviceID().ToString() + " " +
                            rig.device.instanceID.ToString() + " ";
        std::vector<std::string> expected;
        if (c.features.ohmwatch)
        {
            // Calibration is expected before Measurement, and both ahead of every property line.
            for (char const* job : {".Ohmwatch.Calibration", ".ImpedanceSweep.Measurement"})
            {
                expected.push_back(prefix + std::to_string(rig.tree.Number(rig.block + job)) + " 1.1");
            }
        }
        EXPECT_EQ(channel->GetProperties().size(), c.keys);
        for (auto const& property : channel->GetProperties())
        {
            // A property whose object has expired is bound but adds no subscription line.
            if (auto const object = property->GetObject().lock())
            {
                expected.push_back(prefix + std::to_string(object->GetObjectNumber()) + " 1.1");
            }
        }
        // The device update subscription follows all instance subscriptions.
        expected.push_back("subscribe update " + rig.device.DeviceID().ToString());
        EXPECT_EQ(subscriptions.Lines(), expected);
    }
}

TEST(NTALChannelBindingsTest, AMissingRoleIsBoundAllTheSameAndFailsWhenRead)
{
    ChannelRig rig;
    // The temperature property's role and the calibration switch's role both vanish from the rig's
    // tree before the channel is built.
    rig.tree.Vanish(rig.block + ".Status.TempLevel");
    rig.tree.Vanish(rig.block + ".Ohmwatch.Calibration");
    Fakes::FakeSubscriptionManager subscriptions;
    rig.backend.services->subscriptionManager = &subscriptions;
    auto const channel = rig.Create();

    // Missing roles drop no keys: the count stays 46, the same as the "all" row.
    EXPECT_EQ(channel->GetProperties().size(), 46U);
    auto const temperature = std::find_if(channel->GetProperties().begin(), channel->GetProperties().end(),
                                          [](auto const& property) { return property->GetName() == "temperature"; });
    ASSERT_NE(temperature, channel->GetProperties().end());
    // The key is bound to nothing: its weak object pointer is already expired.
    EXPECT_TRUE((*temperature)->GetObject().expired());
    try
    {
        // Rendering the whole document fails on the one unreadable property instead of skipping
        // it, and the message names that property.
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
    // The missing calibration switch still takes the first subscription line, under number 0.
    EXPECT_THAT(lines.front(), ::testing::EndsWith(" 0 1.1"));
    // TempLevel's object number appears in no line, since its property holds no object.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr(
                           " " + std::to_string(rig.tree.Number(rig.block + ".Status.TempLevel")) + " "))));
    try
    {
        // Starting Ohmwatch needs the calibration switch, so with it gone the call throws.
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
    // The frame claims Ohmwatch while the tree holds no calibration role, and a boolean actuator
    // sits under the measurement role.
    rig.frame->ohmwatch = true;
    auto& notASwitch = rig.tree.Add<Fakes::FakeBooleanActuator>(rig.block + ".ImpedanceSweep.Measurement");
    Fakes::FakeSubscriptionManager subscriptions;
    rig.backend.services->subscriptionManager = &subscriptions;
    auto const channel = rig.Create();

    auto const prefix = "subscribe instance " + rig.device.DeviceID().ToString() + " " +
                        rig.device.instanceID.ToString() + " ";
    auto const lines = subscriptions.Lines();
    ASSERT_GE(lines.size(), 2u);
    // The absent calibration switch is still subscribed first, under number 0.
    EXPECT_EQ(lines[0], prefix + "0 1.1");
    // The actuator is watched under its own number although it is not a switch.
    EXPECT_EQ(lines[1], prefix + std::to_string(notASwitch.objectNumber) + " 1.1");
    // Its class is what stops the sweep: the start call throws a channel exception.
    EXPECT_THROW(channel->StartImpedanceSweep("9", {}), NTAL::NTALChannelException);
}

// Each case breaks one input of a rig that would otherwise build; Create must then throw an object
// exception with the case's message and subscribe nothing.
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
        rig.backend.services->subscriptionManager = &subscriptions;
        // Taken before breakIt, so the frame-gone case passes a pointer to a frame the rig has
        // released.
        std::weak_ptr<NTAL::INTALFrame> const frame = rig.frame;
        // The block is fetched while it still exists; the block-gone case then removes it from the
        // tree under this handle.
        auto const block = rig.BlockObject();
        c.breakIt(rig);
        try
        {
            NTAL::NTALChannel::Create(rig.backend.services, frame, "7", block);
            ADD_FAILURE() << "created";
        }
        catch (NTAL::NTALChannelException const&)
        {
            // A channel exception here fails the case; it is caught ahead of the object exception
            // so it is never checked against the message.
            ADD_FAILURE() << "a channel exception";
        }
        catch (NTAL::NTALObjectException const& error)
        {
            EXPECT_EQ(error.GetMessage(), c.message);
        }
        // A refused Create leaves no subscription behind, whichever check refused it.
        EXPECT_THAT(subscriptions.Lines(), ::testing::IsEmpty());
    }
}

// On a real model's tree the two job switches come first among the
// subscriptions too: a channel of the first model with Ohmwatch in the
// extension's model table, on a test frame that answers the model's features.
TEST(NTALChannelBindingsTest, ARealModelsJobSwitchesAreWatchedFirst)
{
    // The first model whose traits set ohmwatch, so both job switch roles are expected in its
    // tree.
    auto const model = std::ranges::find_if(VellExtension::Models(), &VellExtension::ModelTraits::ohmwatch);
    ASSERT_NE(model, VellExtension::Models().end());
    SCOPED_TRACE(model->typeID);
    Testing::ModelDevices models;
    // No backend: the channel reaches the models' device manager and a
    // recording subscription manager through services of the test's own.
    Fakes::FakeSubscriptionManager subscriptions;
    auto const services = std::make_shared<Fakes::FakeNTALServices>();
    services->deviceManager = models.host.layer->GetDeviceManager();
    services->subscriptionManager = &subscriptions;
    auto const device = models.Create(std::string(model->typeID));
    // The device's mutex is held until the test ends, across reading the active instance and
    // creating the channel.
    std::lock_guard const lock(*device->GetMutex());
    auto const entry = device->GetActiveInstance();
    auto const frame = std::make_shared<Fakes::FakeNTALFrame>(device->GetDeviceID());
    frame->device = device;
    frame->instance = entry.instance;
    frame->instanceID = entry.instanceID;
    // The frame reports the model's own traits, so the channel binds what that model declares.
    frame->ohmwatch = model->ohmwatch;
    frame->bridgeMode = model->bridging;
    frame->qrm = model->qrm;
    auto const blocks = NTAL::FindChannelBlocks(entry.instance);
    ASSERT_FALSE(blocks.empty());
    // The channel is built on the last channel block found in the instance.
    auto const channel = NTAL::NTALChannel::Create(services, frame, "12", blocks.back());

    // The expected numbers come from a role lookup built from the same instance, not from the
    // channel, with the block's role as prefix.
    auto const cache = Common::DeviceUtils::CreateRoleToOcaObjectIDLookupCache(entry.instance);
    std::string blockRole;
    ASSERT_EQ(blocks.back().lock()->GetRole(blockRole), OCAModel::OcaStatusCode::OK);
    auto const lines = subscriptions.Lines();
    ASSERT_GE(lines.size(), 2u);
    // Only the first two lines are checked: Calibration first, then Measurement.
    for (std::size_t i = 0; i < 2; ++i)
    {
        auto const job =
            cache->Find(blockRole + (i == 0 ? ".Ohmwatch.Calibration" : ".ImpedanceSweep.Measurement")).lock();
        ASSERT_TRUE(job);
        EXPECT_THAT(lines[i], ::testing::EndsWith(" " + std::to_string(job->GetObjectNumber()) + " 1.1"));
    }
}
} // namespace
