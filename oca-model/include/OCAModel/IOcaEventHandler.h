#pragma once

// Receives the OCA events it subscribed to through a device instance's
// subscription manager. Called on the publishing thread, outside the
// subscription manager's lock, with the context bytes given at subscription
// and a weak reference to the event's data.

#include <OCAModel/IOcaAgent.h>
#include <OCAModel/OcaEventData.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace OCAModel
{
class IOcaEventHandler : public IOcaAgent
{
public:
    // Class 1.2.8, version 1.
    IOcaEventHandler() : IOcaAgent({1, 2, 8}, 1) {}
    IOcaEventHandler(std::vector<std::uint16_t> classID, std::uint16_t const& classVersion)
        : IOcaAgent(std::move(classID), classVersion)
    {
    }

    virtual void OnEvent(std::vector<std::uint8_t> const& context, std::weak_ptr<OcaEventData> const& eventData) = 0;
};
} // namespace OCAModel
