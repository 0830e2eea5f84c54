// A real frame whose device the device manager does not know for a moment
// (it lists no state for it, as while a recall replaces the device), then
// knows again while another thread holds the device: the null the frame
// renders meanwhile is never recorded, so a list that finds the device held
// shows the frame's last real document, and a list that renders the null
// leaves the frame out. On a fake frame tree; run under ThreadSanitizer too.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "DeviceHolder.h"
#include "FrameRig.h"

#include <NTAL/Base/INTALFrame.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace
{
using nlohmann::json;
using Testing::DeviceHolder;
using Testing::FrameRig;

class FrameOfAnUnknownDevice : public ::testing::Test
{
protected:
    // Whether the device manager answers for the frame's device.
    void Know(bool known)
    {
        auto& unknown = rig.backend.backend->layer.manager.stateless;
        if (known)
        {
            unknown.clear();
        }
        else
        {
            unknown.insert(rig.device.DeviceID());
        }
    }

    FrameRig rig;
};

TEST_F(FrameOfAnUnknownDevice, ItsNullIsNeverRecorded)
{
    auto const frame = rig.Create();
    auto const document = frame->ToJSON();
    ASSERT_TRUE(document.is_object());

    Know(false);
    EXPECT_TRUE(frame->ToJSON().is_null());
    Know(true);

    DeviceHolder const holder(*frame);
    EXPECT_EQ(frame->ToJSONWithoutWaiting(), document);
}

TEST_F(FrameOfAnUnknownDevice, TheFrameListNeverHoldsANull)
{
    NTAL::TolvoModelAdapter adapter(rig.backend.services);
    adapter.SynchronizeDeviceList();
    auto const frames = adapter.GetAllFrames();
    ASSERT_EQ(frames.size(), 1U);
    auto const& frame = frames.front();
    auto const listed = adapter.GetFrameList();
    ASSERT_EQ(listed.size(), 1U);
    ASSERT_TRUE(listed.at(0).is_object());

    Know(false);
    EXPECT_EQ(adapter.GetFrameList(), json::array()) << "rendered null: left out";
    EXPECT_TRUE(adapter.GetFrame(frame->GetID()).is_null()) << "its own document is the null";
    Know(true);

    {
        DeviceHolder const holder(*frame);
        EXPECT_EQ(adapter.GetFrameList(), listed) << "held: its last real document";
    }
    EXPECT_EQ(adapter.GetAllFrames(), frames) << "a device known again keeps its frame";
    EXPECT_EQ(adapter.GetFrameList(), listed);
}
} // namespace
