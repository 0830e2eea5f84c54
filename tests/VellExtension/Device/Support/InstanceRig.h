#pragma once

// A real device instance of stand-in items (StandInDeviceItems.h) on a real
// manager, for tests of the instance and of what it feeds its items:
//
//   network  a Fakes::FakeVellNetwork that knows the rig's frame (FrameID) and
//            answers every request with a channel value (1.5 on channel 2)
//   manager  the real VellManager on the manual clock, initialised on `host`
//            (a recording host over a device layer that accepts everything),
//            with the fake network set
//   device   the instance, of product 20, with the frame's ID, whose handle
//            the manager's devices map holds for the frame (so that what asks
//            for an update of the frame's device reaches the host)
//
// Pump updates the instance as the server would, until it no longer asks the
// host for an update. Threads: the test's thread is the update worker; the
// fake's reply thread runs the callbacks. The rig drops held replies and
// waits for the reply thread before its members go.

#include "StandInDeviceItems.h"
#include "TestItem.h"

#include <VellExtension/Core/VellManager.h>

#include <DeviceLayer/DeviceInstanceHandle.h>
#include <Fakes/DeviceLayer.h>
#include <Fakes/RecordingHost.h>
#include <Fakes/VellNetwork.h>
#include <Testing/LogCapture.h>
#include <Vell/Frame.h>
#include <Vell/ManualClock.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Testing
{
class InstanceRig
{
public:
    static constexpr std::uint64_t FrameID = 0x0000000A0000000B;

    InstanceRig()
    {
        network->SetFrame(Frame());
        network->SetResponder([](Fakes::FakeVellNetwork::Request const& request) {
            return Fakes::FakeVellNetwork::Answer::With(ValueReplyTo(request, 2, 1.5f));
        });
        manager.Initialize(host, {});
        manager.SetNetwork(network);
        device.instance->SetFrameID(FrameID);
        manager.FrameEvents().Devices().AddDevice(FrameID, handle);
    }

    ~InstanceRig()
    {
        network->DropHeldReplies();
        network->WaitUntilIdle();
    }

    InstanceRig(InstanceRig const&) = delete;
    InstanceRig& operator=(InstanceRig const&) = delete;

    static Vell::Frame Frame(std::uint32_t safeMode = 0)
    {
        Vell::Frame frame;
        frame.id = FrameID;
        frame.frameClass = Fakes::FakeVellNetwork::FrameClass;
        frame.safeMode = safeMode;
        return frame;
    }

    // Updates until the instance no longer asks for one (bounded).
    void Pump()
    {
        for (int i = 0; i < 10; ++i)
        {
            auto const asked = Invalidations();
            device.instance->Update();
            network->WaitUntilIdle();
            if (Invalidations() == asked)
            {
                return;
            }
        }
        FAIL() << "the instance keeps asking for updates";
    }

    std::size_t Invalidations() const { return host.CallsOf("invalidate").size(); }

    // Declared first: every thread that logs has stopped before it goes.
    LogCapture log;
    Vell::ManualClock clock;
    Fakes::FakeDeviceLayer layer;
    Fakes::RecordingHost host{layer};
    std::shared_ptr<Fakes::FakeVellNetwork> network = std::make_shared<Fakes::FakeVellNetwork>();
    // Shared, as the server's is: its factories refer to it weakly.
    std::shared_ptr<::VellExtension::VellManager> managerOwner = std::make_shared<::VellExtension::VellManager>([this] {
        ::VellExtension::VellManager::Seams seams;
        seams.clock = &clock;
        return seams;
    }());
    ::VellExtension::VellManager& manager = *managerOwner;
    StandInInstance device{manager};
    std::shared_ptr<Common::IDeviceInstanceHandle> handle = std::make_shared<DeviceLayer::DeviceInstanceHandle>(
        Common::DeviceID{}, std::make_shared<std::recursive_mutex>(), device.instance);
};
} // namespace Testing
