#pragma once

// One amplifier frame of the Python fake, found by the real manager on a real
// device network, with the server's real device layer as host: the loopback
// harness of item tests. Test programs that use it are OWN_NETWORK ones: each
// runs in a network namespace of its own with only loopback up.
//
//   fake     fakeamp.py with one frame, FrameID at 127.0.0.2 (class 2, the
//            product ID of Model), announcing itself every 0.2 s, answering
//            requests by the rig's rules (fakeamp.py's --rules JSON)
//   manager  the real VellManager on a real Vell::VellNetwork bound to
//            127.0.0.1, with short request time-outs (RequestTimeout per
//            attempt, RequestAttempts attempts) so that an unanswered request
//            ends quickly
//   layer    the server's device layer, started: its update workers run the
//            device's updates whenever the device is invalidated
//
// Until the extension builds the models' trees, discovered frames get a test
// tree: after Initialize, a Fakes::FakeVellFactory is registered with the host
// under Model's type ID (replacing the extension's own), and each instance it
// makes gets the manager, may transfer, and gets its items from the test's
// BuildItems. The manager's own frame callbacks then drive that instance: it
// is made when the frame is found, and every invalidation of it and every
// reply reaches the device layer, which runs its update on a worker.
//
// Threads: the device's updates run on the layer's workers with the device
// lock held; a test reaches the device only through WithDevice, which holds
// the same lock.

#include <Fakes/VellDeviceInstance.h>
#include <Testing/DeviceLayerHost.h>
#include <Testing/FakeAmp.h>
#include <Testing/LogCapture.h>

#include <VellExtension/Core/VellManager.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Testing
{
class LoopbackRig
{
public:
    static constexpr std::uint64_t FrameID = 0x0000000100000002;
    // The rig's model, as the extension registers it.
    struct RigModel
    {
        int productID;
        char const* typeID;
    };
    static constexpr RigModel Model{20, "JORVA 9N22"};
    static constexpr int RequestTimeoutMs = 100;
    static constexpr int RequestAttempts = 2;

    using BuildItems = std::function<void(Fakes::FakeVellDeviceInstance&)>;

    LoopbackRig(std::string const& rules, BuildItems buildItems);
    ~LoopbackRig();
    LoopbackRig(LoopbackRig const&) = delete;
    LoopbackRig& operator=(LoopbackRig const&) = delete;

    // Whether the fake bound its sockets.
    bool Ready() const;
    // Waits until the frame's instance exists; false after `limit`.
    bool WaitForDevice(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs `use` on the frame's instance with the device locked; false when
    // there is none.
    bool WithDevice(std::function<void(Fakes::FakeVellDeviceInstance&)> const& use);
    // Waits until `predicate` holds for the locked instance; false after
    // `limit` or without one.
    bool WaitUntil(std::function<bool(Fakes::FakeVellDeviceInstance&)> const& predicate,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The host ID that the network writes into every request.
    std::uint64_t HostID();

    // Declared first: every thread that logs has stopped before it goes.
    LogCapture log;
    FakeAmp fake;
    DeviceLayerHost layer;
    // Unloaded before the layer stops, destroyed after (its instances point
    // to it); shared, as the server's is: its factories refer to it weakly.
    std::shared_ptr<::VellExtension::VellManager> manager;
};
} // namespace Testing
