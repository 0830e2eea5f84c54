/*
 * These fakes record what server code asks of the backend as text, so tests can compare plain
 * string lists. FakeSubscriptionManager keeps two separate logs under one mutex: subscribe and
 * unsubscribe lines, and publication lines. Each log can be read, and the publication log cleared,
 * on its own. FakeBackend returns null for the backend API and the system layer, its own
 * FakeDeviceLayer unless deviceLayer is set, and the other service pointers as stored. It deletes
 * none of those pointers, so whatever a test sets must outlive the backend.
 */
#pragma once

// Test doubles of the backend and of its subscription manager:
// - FakeSubscriptionManager writes each subscription as one line
//   ("subscribe discovery", "subscribe activation", "unsubscribe update
//   <id>", "subscribe instance <id> <iid> <object> <level>.<index>") and each publication of a
//   device-manager event as one line ("update <id>", "discovery <id> 0",
//   "activation <id> <active> <previous>"), marking a line whose identifier
//   does not fit its event. Its Dispose goes to the call log when there is
//   one.
// - FakeBackend hands out its own fake device layer (see DeviceLayer.h) and
//   whatever other services the test sets (none by default).

#include <Fakes/DeviceLayer.h>

#include <Common/IDeviceManagerEvent.h>
#include <Common/IEvent.h>
#include <Common/ISubscriptionManager.h>
#include <Common/ITolvoBackend.h>
#include <Common/SubscriptionIdentifiers.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Fakes
{
class FakeSubscriptionManager : public Common::ISubscriptionManager
{
public:
    explicit FakeSubscriptionManager(std::shared_ptr<CallLog> log = nullptr) : log_(std::move(log)) {}

    void Dispose() override { Note(log_, "subscriptions disposed"); }
    void Subscribe(Common::ISubscriptionIdentifier const& identifier,
                   std::weak_ptr<Common::IEventHandler> const&) override
    {
        // The lock lets subscribers on several threads record without losing or interleaving
        // lines.
        std::lock_guard const lock(mutex_);
        lines_.push_back("subscribe " + Describe(identifier));
    }
    void Unsubscribe(Common::ISubscriptionIdentifier const& identifier,
                     std::weak_ptr<Common::IEventHandler> const&) override
    {
        std::lock_guard const lock(mutex_);
        lines_.push_back("unsubscribe " + Describe(identifier));
    }
    void Publish(Common::ISubscriptionIdentifier const& identifier,
                 std::weak_ptr<Common::IEvent> const& weakEvent) override
    {
        // The line is built before locking, so the event's accessors run without the mutex held
        // and the lock covers only the push. An expired event locks to null and is described as
        // not a device-manager publication.
        auto const line = DescribePublication(identifier, weakEvent.lock());
        std::lock_guard const lock(mutex_);
        published_.push_back(line);
    }
    void UnsubscribeAll(std::weak_ptr<Common::IEventHandler> const&) override
    {
        std::lock_guard const lock(mutex_);
        // The handler is not recorded, so this line is the same whichever handler is dropped.
        lines_.push_back("unsubscribe all");
    }

    // Subscriptions and unsubscriptions, in order.
    std::vector<std::string> Lines() const
    {
        std::lock_guard const lock(mutex_);
        // Returns a copy taken under the lock, so the caller can inspect it while other threads
        // keep recording.
        return lines_;
    }
    std::vector<std::string> Published() const
    {
        std::lock_guard const lock(mutex_);
        return published_;
    }
    void Clear()
    {
        std::lock_guard const lock(mutex_);
        // Empties only the publications. Subscription lines stay, so a test can check one step's
        // publications without losing the earlier subscriptions.
        published_.clear();
    }

    // A publication whose identifier does not fit its event, or whose event
    // is gone or of another kind, gets a line no test expects.
    static std::string DescribePublication(Common::ISubscriptionIdentifier const& identifier,
                                           std::shared_ptr<Common::IEvent> const& event)
    {
        // Every accepted publication must come under a DeviceManagerEventSubscriptionIdentifier.
        // Its event kind is what the discovery and activation checks compare against.
        auto const* kind = dynamic_cast<Common::DeviceManagerEventSubscriptionIdentifier const*>(&identifier);
        if (!event || kind == nullptr)
        {
            return "not a device-manager publication";
        }
        std::ostringstream line;
        bool fits = false;
        if (auto const* discovery = dynamic_cast<Common::IDeviceManagerDeviceDiscoveryEvent const*>(event.get()))
        {
            // A discovery fits only when the identifier's kind is the discovery kind and the event
            // carries the discovery name.
            fits = kind->GetEventKind() == kind->DeviceDiscoveryEventKind &&
                   event->GetName() == "DeviceManager.DeviceDiscovery";
            line << "discovery " << discovery->GetDeviceID() << " " << discovery->GetDiscoveryStatus();
        }
        else if (auto const* update = dynamic_cast<Common::IDeviceManagerDeviceUpdateEvent const*>(event.get()))
        {
            auto const* byDevice =
                dynamic_cast<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier const*>(&identifier);
            // An update needs the per-device identifier with the same device ID. An update for
            // device 5 published under the identifier for device 6 gives "update 5 (published
            // under another identifier or name)".
            fits = byDevice != nullptr && byDevice->GetDeviceID() == update->GetDeviceID() &&
                   event->GetName() == "DeviceManager.DeviceUpdate";
            line << "update " << update->GetDeviceID();
        }
        else if (auto const* activation =
                     dynamic_cast<Common::IDeviceManagerDeviceInstanceActivationEvent const*>(event.get()))
        {
            // An activation fits only under the activation kind and the activation name. Its line
            // lists the device, then the active instance, then the previous instance.
            fits = kind->GetEventKind() == kind->DeviceInstanceActivationEventKind &&
                   event->GetName() == "DeviceManager.DeviceInstanceActivation";
            line << "activation " << activation->GetDeviceID() << " " << activation->GetActiveInstanceID() << " "
                 << activation->GetPreviousInstanceID();
        }
        else
        {
            // A device-manager identifier carrying any other kind of event is reported by that
            // event's name.
            return "unexpected event " + event->GetName();
        }
        if (!fits)
        {
            line << " (published under another identifier or name)";
        }
        return line.str();
    }

    // Produces the text that follows "subscribe " or "unsubscribe ". For a device-instance
    // identifier it prints the device ID, the instance ID, the emitter number and the event ID as
    // level.index. For example, emitter 4096 with event 1.1 ends in "4096 1.1".
    static std::string Describe(Common::ISubscriptionIdentifier const& identifier)
    {
        std::ostringstream text;
        if (auto const* instance = dynamic_cast<Common::DeviceInstanceEventSubscriptionIdentifier const*>(&identifier))
        {
            auto const& event = instance->GetEvent();
            text << "instance " << instance->GetDeviceID() << " " << instance->GetDeviceInstanceID() << " "
                 << event.EmitterONo << " " << event.EventID.DefLevel << "." << event.EventID.EventIndex;
        }
        else if (auto const* update =
                     dynamic_cast<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier const*>(&identifier))
        {
            text << "update " << update->GetDeviceID();
        }
        else if (dynamic_cast<Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier const*>(&identifier))
        {
            text << "discovery";
        }
        else if (dynamic_cast<Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier const*>(
                     &identifier))
        {
            text << "activation";
        }
        else
        {
            // An identifier of any other type still gets a line, so it shows up in a comparison
            // instead of vanishing.
            text << "unknown";
        }
        return text.str();
    }

private:
    std::shared_ptr<CallLog> log_;
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> published_;
};

class FakeBackend : public Common::ITolvoBackend
{
public:
    FakeBackend() = default;
    FakeBackend(Common::IDeviceLayer* layerInUse, Common::ISubscriptionManager* subscriptions,
                Common::IProjectManager* projects, Common::IDeviceComponentHost* componentHost)
        : deviceLayer(layerInUse), subscriptionManager(subscriptions), projectManager(projects), host(componentHost)
    {
    }

    Common::IBackendAPI* GetBackendAPI() const override { return nullptr; }
    Common::ISystemLayer* GetSystemLayer() const override { return nullptr; }
    // Falls back to the fake's own layer whenever no replacement has been set.
    Common::IDeviceLayer* GetDeviceLayer() const override { return deviceLayer != nullptr ? deviceLayer : &layer; }
    Common::ISubscriptionManager* GetSubscriptionManager() const override { return subscriptionManager; }
    Common::IProjectManager* GetProjectManager() const override { return projectManager; }
    Common::IDeviceComponentHost* GetDeviceComponentHost() const override { return host; }

    // Mutable so the const GetDeviceLayer can hand out a non-const pointer to it.
    mutable FakeDeviceLayer layer;
    // Take the place of the backend's own layer, or hand out a service.
    Common::IDeviceLayer* deviceLayer = nullptr;
    // Null by default, so GetSubscriptionManager returns null until a test sets one.
    Common::ISubscriptionManager* subscriptionManager = nullptr;
    Common::IProjectManager* projectManager = nullptr;
    Common::IDeviceComponentHost* host = nullptr;
};
} // namespace Fakes
