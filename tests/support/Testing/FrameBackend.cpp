/*
 * Joins a fake backend, the real subscription manager and the layer's services, and makes the
 * backend the global instance while this object lives. AddFrame makes a fake device whose one
 * active instance carries a FrameTree, then puts the device in the fake device manager.
 */
#include <Testing/FrameBackend.h>

#include <Common/BackendInstance.h>

namespace Testing
{
FrameDevice::FrameDevice(std::shared_ptr<Fakes::FakeDevice> fakeDevice, Common::DeviceInstanceID const& activeInstanceID)
    : device(std::move(fakeDevice)),
      instanceID(activeInstanceID),
      tree(device->AddInstance(activeInstanceID.ToString(), Common::DeviceInstanceClassification::Active))
{
}

FrameBackend::FrameBackend()
{
    backend->subscriptionManager = &subscriptions;
    services->deviceManager = &backend->layer.manager;
    services->subscriptionManager = &subscriptions;
    services->projectManager = &projects;
    Common::SetBackendInstance(backend);
}

FrameBackend::~FrameBackend()
{
    // Clears the global instance so that nothing reaches this backend's devices after it is gone.
    Common::SetBackendInstance({});
}

FrameDevice& FrameBackend::AddFrame(std::string const& deviceID, std::string const& instanceID)
{
    // A list keeps references to earlier frames valid as more are added.
    auto& frame = frames_.emplace_back(std::make_shared<Fakes::FakeDevice>(Common::DeviceIDFromString(deviceID)),
                                       Common::DeviceInstanceIDFromString(instanceID));
    backend->layer.manager.Put(frame.device);
    return frame;
}
} // namespace Testing
