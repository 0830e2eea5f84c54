#pragma once

// A fake device tree behind a fake backend, for calling the generic REST face
// directly: the shared fakes of the device layer and the OCA objects, a
// project manager with components, and a subscription manager that records
// what it is asked.

#include <Fakes/Backend.h>
#include <Fakes/DeviceLayer.h>
#include <Fakes/OcaObjects.h>
#include <Fakes/ProjectManager.h>

#include <Common/BackendInstance.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace APIFakes
{
using Classification = Common::DeviceInstanceClassification;

using Fakes::Unused;

inline Common::DeviceID DeviceIDOf(std::string const& text)
{
    return Common::DeviceIDFromString(text);
}

inline Common::DeviceInstanceID InstanceIDOf(std::string const& text)
{
    return Common::DeviceInstanceIDFromString(text);
}

using Fakes::FakeComponent;
using Fakes::FakeProjectManager;

// The shared fake backend with the face's project manager and a recording
// subscription manager; a test may hand out a real one in its place.
class Backend : public Fakes::FakeBackend
{
public:
    Backend()
    {
        subscriptionManager = &subscriptions;
        projectManager = &projects;
    }

    Fakes::FakeSubscriptionManager subscriptions;
    FakeProjectManager projects;
};
} // namespace APIFakes
