#pragma once

// Items of one device instance on a fake device network, for tests of the
// item base, the item templates and the items built on them.
//
//   network  a Fakes::FakeVellNetwork that knows the rig's frame (FrameID,
//            class FrameClass); its responder scripts the amplifier
//   services the extension's services without the extension
//            (Fakes::FakeVellServices): the fake network, update requests to
//            `host` (a recording host over a device layer that accepts
//            everything), the clock given to the rig (the system's when none
//            is)
//   device   a Fakes::FakeVellDeviceInstance of the frame that allows
//            transfers, reaches the services and passes every invalidation to
//            the host; AddRootItem builds an item on it and adds it
//
// A transfer goes: device->Update() sends; the fake's reply thread calls the
// reply callback (network->WaitUntilIdle() waits for it), which asks the host
// for an update; the next device->Update() hands the reply to the item.
// Pump does that as the server would: it updates the device whenever the host
// was asked for an update since the last one (many requests, one update),
// delivering the fake's replies before each look, until nobody asks again. A
// device that was never updated counts as asked, as a new instance is (the
// host updates every device it gets). Update answers every request so far.
//
// Threads: the test's thread is the update worker (it is the only one that
// touches items); the fake's reply thread runs the callbacks. The rig drops
// held replies and waits for the reply thread before its members go.

#include <Fakes/DeviceLayer.h>
#include <Fakes/RecordingHost.h>
#include <Fakes/VellDeviceInstance.h>
#include <Fakes/VellNetwork.h>
#include <Fakes/VellServices.h>
#include <Testing/LogCapture.h>

#include <VellExtension/Instance/VellDeviceAliveHandler.h>
#include <VellExtension/Items/BaseVellItem.h>

#include <Vell/Clock.h>

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Testing
{
class ItemRig
{
public:
    static constexpr std::uint64_t FrameID = 0x0000000A0000000B;
    static constexpr std::uint16_t FrameClass = 2;
    // How often an item sends a read or write whose exchange keeps failing
    // for one asking: again after each failure, until its third failure,
    // which also makes the device dead.
    static constexpr std::size_t SendsOfAFailingTransfer = 1 + ::VellExtension::BaseVellItem::FailedTransferRepeats;
    static_assert(SendsOfAFailingTransfer == ::VellExtension::VellDeviceAliveHandler::DeadFailureCount);

    // `clock`, when given, must outlive the rig.
    explicit ItemRig(Vell::IClock const* clock = nullptr);
    // The device is of `productType` (0, as above: a model without optional
    // features).
    explicit ItemRig(int productType, Vell::IClock const* clock = nullptr);
    ~ItemRig();
    ItemRig(ItemRig const&) = delete;
    ItemRig& operator=(ItemRig const&) = delete;

    // An item made with the device and `args`, added to the device's root
    // items.
    template <typename Item, typename... Args>
    std::shared_ptr<Item> AddRootItem(Args&&... args)
    {
        auto item = std::make_shared<Item>(*device, std::forward<Args>(args)...);
        device->AddRootItem(item);
        return item;
    }

    // One update of the device, then waits until the fake has delivered the
    // replies it was asked for.
    void Update();
    // The updates it ran; throws std::runtime_error when the device still
    // asks for updates after `limit` of them.
    int Pump(int limit = 20);
    // Everything the host was asked to update since the rig started.
    std::size_t HostInvalidations() const;
    // Texts of the captured log lines, in order.
    std::vector<std::string> LogTexts() const;
    // Texts of the captured Warnings and Errors, in order.
    std::vector<std::string> Warnings() const;

    // Declared first: every thread that logs has stopped before it goes.
    LogCapture log;
    Fakes::FakeDeviceLayer layer;
    Fakes::RecordingHost host{layer};
    std::shared_ptr<Fakes::FakeVellNetwork> network = std::make_shared<Fakes::FakeVellNetwork>();
    Fakes::FakeVellServices services;
    std::shared_ptr<Fakes::FakeVellDeviceInstance> device;

private:
    // One update that answers every request for one so far.
    void UpdateOnce();

    bool updated_ = false;
    std::size_t answered_ = 0;
};
// The log lines of one send, once for each of `sends` (a failed exchange that
// went again).
inline std::vector<std::string> Repeated(std::vector<std::string> const& lines, std::size_t sends)
{
    std::vector<std::string> repeated;
    for (std::size_t i = 0; i < sends; ++i)
    {
        repeated.insert(repeated.end(), lines.begin(), lines.end());
    }
    return repeated;
}
} // namespace Testing
