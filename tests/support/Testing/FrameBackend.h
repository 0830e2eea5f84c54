#pragma once

// A backend for the adaptation layer's tests: the fake backend
// (Fakes/Backend.h) with the server's own subscription manager, frame devices
// in its fake device layer, and the layer's services over the two
// (`services`, for the frames, channels and event proxies under test). A
// frame device is a managed fake device (Fakes/DeviceLayer.h) whose one
// active instance carries a FrameTree, so its objects' changes travel the way
// they do in the server: the instance's OCA subscription manager, the
// subscription manager, the subscribed handlers. The subscription manager
// finds the instances through the global backend instance, which this holds
// while it lives.
//
//   Testing::FrameBackend backend;
//   auto& frame = backend.AddFrame();
//   auto& gain = frame.tree.Add<Fakes::FakeGain>("Dev.Channels.1.Gain");
//
// Device-manager events are published through `subscriptions` directly.

#include <Testing/FrameTree.h>

#include <Fakes/Backend.h>
#include <Fakes/DeviceLayer.h>
#include <Fakes/NTALServices.h>
#include <Fakes/ProjectManager.h>

#include <Common/DeviceID.h>
#include <Common/TolvoSubscriptionManager.h>

#include <list>
#include <memory>
#include <string>

namespace Testing
{
struct FrameDevice
{
    FrameDevice(std::shared_ptr<Fakes::FakeDevice> fakeDevice, Common::DeviceInstanceID const& activeInstanceID);

    Common::DeviceID DeviceID() const { return device->GetDeviceID(); }

    std::shared_ptr<Fakes::FakeDevice> device;
    Common::DeviceInstanceID instanceID;
    FrameTree tree;
};

class FrameBackend
{
public:
    static constexpr char const* DefaultDeviceID = "00000000-0000-0000-0000-0000000000a1";
    static constexpr char const* DefaultInstanceID = "00000000-0000-0000-0000-0000000000b1";

    FrameBackend();
    ~FrameBackend();

    FrameBackend(FrameBackend const&) = delete;
    FrameBackend& operator=(FrameBackend const&) = delete;

    // A managed device with one active, online instance laid out as a frame.
    FrameDevice& AddFrame(std::string const& deviceID = DefaultDeviceID,
                          std::string const& instanceID = DefaultInstanceID);

    Common::TolvoSubscriptionManager subscriptions;
    Fakes::FakeProjectManager projects;
    std::shared_ptr<Fakes::FakeBackend> backend = std::make_shared<Fakes::FakeBackend>();
    std::shared_ptr<Fakes::FakeNTALServices> services = std::make_shared<Fakes::FakeNTALServices>();

private:
    std::list<FrameDevice> frames_;
};
} // namespace Testing
