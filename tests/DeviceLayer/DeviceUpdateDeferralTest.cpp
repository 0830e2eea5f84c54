#include <DeviceLayer/DeviceUpdateDeferral.h>

#include "DeviceLayerFixture.h"

#include <Common/IAcquiredLock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using HandlePtr = std::shared_ptr<Common::IDeviceInstanceHandle>;

using DeviceUpdateDeferralTest = Testing::DeviceLayerFixture;

// The release of an initialization lock runs what its mode collected before
// it returns (on the update threads, in any order): so each Order() below is
// complete when it is read.
TEST_F(DeviceUpdateDeferralTest, RequestsWaitForTheOutermostScopeAndAreAskedOnceEach)
{
    Start();
    auto const a = DiscoverTracked("a");
    auto const b = DiscoverTracked("b");
    auto first = layer->AcquireInitializationLock();
    {
        DeviceLayer::DeviceUpdateDeferral const outer;
        {
            DeviceLayer::DeviceUpdateDeferral const inner;
            layer->InvalidateDeviceInstance(a);
            layer->InvalidateDeviceInstance(b);
            layer->InvalidateDeviceInstance(a);
        }
        layer->InvalidateDeviceInstance(b);
        // Nothing was queued for the initialization: its release runs nothing.
        first.reset();
        EXPECT_TRUE(Order().empty());
        // The mode at the end of the scope decides the queue.
        first = layer->AcquireInitializationLock();
    }
    EXPECT_TRUE(Order().empty());
    first.reset();
    auto collected = Order();
    std::sort(collected.begin(), collected.end()); // ten threads: any order
    EXPECT_EQ(collected, (std::vector<std::string>{"a", "b"}));
}

TEST_F(DeviceUpdateDeferralTest, AnExceptionStillAsks)
{
    Start();
    auto const a = DiscoverTracked("a");
    auto init = layer->AcquireInitializationLock();
    EXPECT_THROW(
        {
            DeviceLayer::DeviceUpdateDeferral const scope;
            layer->InvalidateDeviceInstance(a);
            throw std::runtime_error("leaves the scope");
        },
        std::runtime_error);
    init.reset();
    EXPECT_EQ(Order(), (std::vector<std::string>{"a"}));
}

TEST_F(DeviceUpdateDeferralTest, AnotherThreadsScopeDefersNothingHere)
{
    Start();
    auto const a = DiscoverTracked("a");
    auto init = layer->AcquireInitializationLock();
    DeviceLayer::DeviceUpdateDeferral const scope;
    std::thread([&] { layer->InvalidateDeviceInstance(a); }).join();
    init.reset();
    EXPECT_EQ(Order(), (std::vector<std::string>{"a"}));
}
} // namespace
