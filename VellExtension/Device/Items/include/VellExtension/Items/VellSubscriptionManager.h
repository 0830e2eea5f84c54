#pragma once

// The OCA subscription manager of one device instance: object 4, role
// "Dev.SubscriptionManager", class 1.3.4 version 1. Every OCA event of the
// device's item tree goes through PublishEvent here: the properties' value
// changes, the blocks' member changes and the manager's own 3.1 and 3.2.
//
// Subscriptions. The table maps an OCA event {emitter object number,
// DefLevel, EventIndex} to its subscribers in subscription order, each a weak
// handler with the context bytes it gave; the table never keeps a handler
// alive. A handler is registered at most once per event: subscribing it again
// only replaces its context, keeping its place. Entries whose handler has
// expired are erased wherever a scan of their list meets them and after each
// delivery to their event; a key goes with its last entry.
//
// Delivery. PublishEvent copies the event's list under the mutex and calls
// each live handler outside it, on the publishing thread, with the entry's
// context and a weak reference to the event (held strongly for the whole
// delivery). A handler may thus subscribe or unsubscribe, itself included,
// while it runs: the delivery in progress goes on with its copy. An exception
// of a handler passes out to the publisher; the remaining handlers are not
// called and no clean-up follows that delivery.
//
// While notifications are disabled, PublishEvent delivers nothing and only
// collects the emitters' object numbers; ReEnableNotifications announces them,
// ascending and each once, in one 3.2 event.
//
// Threads and locks. The mutex guards the subscription table only and is never
// held while a handler runs; AddSubscription and RemoveSubscription may come
// from any thread (the server's subscription service calls them under the
// device's lock). The state and the collected numbers have no lock: every
// caller of PublishEvent, DisableNotifications and ReEnableNotifications holds
// the device's lock, which serialises them. Nothing is logged.
//
// The table and the collected numbers are not part of the stored device: the
// manager stores JSON null and a recalled instance starts with no
// subscriptions.

#include <VellExtension/Items/BaseVellManager.h>

#include <OCAModel/IOcaEventHandler.h>
#include <OCAModel/IOcaSubscriptionManager.h>
#include <OCAModel/OcaEventData.h>
#include <OCAModel/OcaIdentifiers.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace VellExtension
{
class VellSubscriptionManager : public BaseVellManager<OCAModel::IOcaSubscriptionManager>
{
public:
    static constexpr std::uint32_t ObjectNumber = 4;
    // Definition levels and event indexes above this are refused.
    static constexpr std::uint16_t MaxEventIDField = 255;

    struct Subscriber
    {
        std::weak_ptr<OCAModel::IOcaEventHandler> handler;
        std::vector<std::uint8_t> context;
    };
    using SubscriberList = std::vector<Subscriber>;
    using SubscriptionTable = std::unordered_map<OCAModel::OcaEvent, SubscriberList, OCAModel::OcaEventHash>;

    VellSubscriptionManager(std::string const& role, IVellDeviceInstance& device);
    ~VellSubscriptionManager() override;

    // IVellItem: the manager has no parent and no children.
    std::uint32_t GetID() const override;
    void SetParentID(std::uint32_t parentID) override;
    // Both throw std::runtime_error "Not supported.".
    void AddChild(std::shared_ptr<IVellItem> child) override;
    void RemoveChild(std::shared_ptr<IVellItem> child) override;

    // IOcaRoot: the manager cannot be locked; all three answer 8.
    std::uint32_t GetObjectNumber() const override;
    OCAModel::OcaStatus GetLockable(bool* lockable) const override;
    OCAModel::OcaStatus Lock() override;
    OCAModel::OcaStatus Unlock() override;

    // IOcaSubscriptionManager. AddSubscription and RemoveSubscription answer
    // 7 for a DefLevel or EventIndex above 255 and 6 for an expired handler,
    // changing nothing; otherwise 0 (also when removing what was never
    // subscribed).
    int GetState() const override;
    OCAModel::OcaStatus AddSubscription(OCAModel::OcaEvent const& event,
                                        std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber,
                                        std::vector<std::uint8_t> const& context) override;
    OCAModel::OcaStatus RemoveSubscription(OCAModel::OcaEvent const& event,
                                           std::weak_ptr<OCAModel::IOcaEventHandler> const& subscriber) override;
    // Publishes 3.1 (while still delivering), then stops delivery.
    OCAModel::OcaStatus DisableNotifications() override;
    // Resumes delivery, then publishes 3.2 with the collected numbers.
    OCAModel::OcaStatus ReEnableNotifications() override;

    // Delivers the event to the subscribers of its emitter and event ID, or
    // collects its emitter while notifications are disabled. An expired event
    // is neither delivered nor collected.
    void PublishEvent(std::weak_ptr<OCAModel::OcaEventData> const& event);

    // The entry of `handler` in `list`, or its end. Entries whose handler has
    // expired are erased on the way.
    static SubscriberList::iterator FindSubscriberEntry(SubscriberList& list,
                                                        std::shared_ptr<OCAModel::IOcaEventHandler> const& handler);

    // What the table holds: its keys, and the entries (live or not) of one.
    std::size_t GetEventCount() const;
    std::size_t GetEntryCount(OCAModel::OcaEvent const& event) const;

private:
    // What both subscription calls answer before touching the table: 7 for an
    // event ID out of range, 6 for a handler without target, else 0.
    static OCAModel::OcaStatus CheckSubscription(OCAModel::OcaEvent const& event,
                                                 std::shared_ptr<OCAModel::IOcaEventHandler> const& target);

    mutable std::mutex mutex_;
    SubscriptionTable subscriptions_;
    std::set<std::uint32_t> collected_;
    std::int32_t state_ = Delivering;
};
} // namespace VellExtension
