// The channel mute's and bridged flag's start and the mute's stored form,
// whose recalled key depends on who manages its transfers.

#include <VellExtension/Channel/VellAmpChanMute.h>

#include <VellExtension/Channel/VellAmpChanBridged.h>

#include "GenericItemFixture.h"
#include "TestItem.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::VellAmpChanBridged;
using VellExtension::VellAmpChanMute;

using VellAmpChanMuteTest = Testing::GenericItemTest;

// Muted ignores GetSetting's status and returns false if nothing was written.
bool Muted(VellAmpChanMute const& mute)
{
    bool muted = false;
    mute.GetSetting(muted);
    return muted;
}

// A new mute on channel 0 reads as muted, and a new bridged flag reads as false. Channels -1 and 4
// make both constructors throw std::logic_error.
TEST_F(VellAmpChanMuteTest, StartsMutedAndUnbridgedAndRefusesABadChannel)
{
    VellAmpChanMute const mute("Ch1.Mute", Emitter, Owner, device, 0);
    EXPECT_TRUE(Muted(mute));
    VellAmpChanBridged bridged("Ch1.Bridged", Emitter, Owner, device, 0);
    bool reading = true;
    bridged.GetReading(reading);
    EXPECT_FALSE(reading);
    for (short const channel : {short{-1}, short{4}})
    {
        EXPECT_THROW(VellAmpChanMute("m", Emitter, Owner, device, channel), std::logic_error);
        EXPECT_THROW(VellAmpChanBridged("b", Emitter, Owner, device, channel), std::logic_error);
    }
}

// An item on its own recalls the "Setting" key, and under a managing parent it recalls "Mute"
// instead. With neither key present, the item keeps its initial muted state.
TEST_F(VellAmpChanMuteTest, RecallsSettingOnItsOwnAndMuteUnderAManagingParent)
{
    struct Case
    {
        bool managed;
        char const* stored;
        bool muted;
    };
    Case const cases[] = {
        {false, R"({"Label":"","Setting":false,"Mute":true})", false},
        {true, R"({"Label":"","Setting":false,"Mute":false})", false},
        {true, R"({"Label":"","Mute":true})", true},
        {false, R"({"Label":""})", true},
        {true, R"({"Label":""})", true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.stored);
        VellAmpChanMute mute("Ch1.Mute", Emitter, Owner, device, 0);
        // A managing parent takes the recall's write.
        auto const parent = std::make_shared<Testing::TestItem>(device);
        mute.SetParentManagesPhysical(c.managed);
        mute.SetParentItem(parent);
        mute.DeserializeItem(nlohmann::json::parse(c.stored));
        EXPECT_EQ(Muted(mute), c.muted);
    }
}

// "Mute" is always stored. "Setting" is dropped once a parent manages the physical transfers.
TEST_F(VellAmpChanMuteTest, StoresMuteAlwaysAndSettingOnlyOnItsOwn)
{
    VellAmpChanMute mute("Ch1.Mute", Emitter, Owner, device, 0);
    mute.SetSetting(false);
    EXPECT_EQ(mute.SerializeItem(), nlohmann::json::parse(R"({"Label":"","Setting":false,"Mute":false})"));
    mute.SetParentManagesPhysical(true);
    EXPECT_EQ(mute.SerializeItem(), nlohmann::json::parse(R"({"Label":"","Mute":false})"));
}
} // namespace
