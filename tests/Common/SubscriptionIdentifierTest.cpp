/*
 * Checks equality, ordering and kind numbers of the subscription identifier classes. Also checks
 * that a DeviceInstanceEvent keeps its device and instance IDs once its OCA event data has
 * expired. Each table case either changes one value against a base identifier or pairs a class
 * with the kind numbers it must report.
 */
#include <Common/SubscriptionIdentifiers.h>

#include <Common/DeviceInstanceEvent.h>
#include <Common/IDeviceManagerEvent.h>

#include <OCAModel/OcaEventData.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{
using Common::DeviceInstanceEventSubscriptionIdentifier;
using Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier;

// The IDs are parsed from fixed text, so the equal and the differing cases compare the same values
// on every run.
Common::DeviceID const kDevice = Common::DeviceIDFromString("00000000-0000-0000-0000-000000000001");
Common::DeviceID const kOtherDevice = Common::DeviceIDFromString("00000000-0000-0000-0000-000000000002");
Common::DeviceInstanceID const kInstance = Common::DeviceInstanceIDFromString("10000000-0000-0000-0000-000000000001");
Common::DeviceInstanceID const kOtherInstance =
    Common::DeviceInstanceIDFromString("10000000-0000-0000-0000-000000000002");

TEST(SubscriptionIdentifier, InstanceIdentifiersDifferInAnyOfTheirFiveValues)
{
    DeviceInstanceEventSubscriptionIdentifier const base(kDevice, kInstance, {4100, {1, 1}});
    EXPECT_EQ(base, DeviceInstanceEventSubscriptionIdentifier(kDevice, kInstance, {4100, {1, 1}}));

    struct Case
    {
        char const* what;
        DeviceInstanceEventSubscriptionIdentifier other;
    };
    // Each case differs from base in one value: the device, the instance, the emitter, or either
    // part of the event ID. Every case must compare unequal.
    Case const cases[] = {
        {"device", {kOtherDevice, kInstance, {4100, {1, 1}}}},
        {"instance", {kDevice, kOtherInstance, {4100, {1, 1}}}},
        {"emitter", {kDevice, kInstance, {4101, {1, 1}}}},
        {"definition level", {kDevice, kInstance, {4100, {2, 1}}}},
        {"event index", {kDevice, kInstance, {4100, {1, 2}}}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NE(base, c.other);
    }
}

TEST(SubscriptionIdentifier, UpdateIdentifiersAreTheirDeviceID)
{
    DeviceManagerDeviceUpdateEventSubscriptionIdentifier const a(kDevice);
    EXPECT_EQ(a, DeviceManagerDeviceUpdateEventSubscriptionIdentifier(kDevice));
    EXPECT_NE(a, DeviceManagerDeviceUpdateEventSubscriptionIdentifier(kOtherDevice));

    // As map keys, identifiers with the same device ID collide. The write of 3 under kDevice
    // replaces the 1 written through a, leaving two entries, and kDevice orders first.
    std::map<DeviceManagerDeviceUpdateEventSubscriptionIdentifier, int> byDevice;
    byDevice[DeviceManagerDeviceUpdateEventSubscriptionIdentifier(kOtherDevice)] = 2;
    byDevice[a] = 1;
    byDevice[DeviceManagerDeviceUpdateEventSubscriptionIdentifier(kDevice)] = 3;
    ASSERT_EQ(byDevice.size(), 2u);
    EXPECT_EQ(byDevice.begin()->first.GetDeviceID(), kDevice);
    EXPECT_EQ(byDevice.begin()->second, 3);
}

TEST(SubscriptionIdentifier, KindsTellTheClassesApart)
{
    struct Case
    {
        std::shared_ptr<Common::ISubscriptionIdentifier> identifier;
        int kind;
        int eventKind; // 0: not a device-manager identifier
    };
    // Instance identifiers report kind 1 and device-manager ones kind 2. Their event kinds are 1
    // for discovery, 2 for update and 3 for activation.
    Case const cases[] = {
        {std::make_shared<DeviceInstanceEventSubscriptionIdentifier>(kDevice, kInstance, OCAModel::OcaEvent{}), 1, 0},
        {std::make_shared<Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>(), 2, 1},
        {std::make_shared<DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(kDevice), 2, 2},
        {std::make_shared<Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier>(), 2, 3},
    };
    for (auto const& c : cases)
    {
        // The trace joins both numbers, so the update case shows as 22 and the instance case as
        // 10.
        SCOPED_TRACE(c.kind * 10 + c.eventKind);
        EXPECT_EQ(c.identifier->GetKind(), c.kind);
        auto const* manager =
            dynamic_cast<Common::DeviceManagerEventSubscriptionIdentifier const*>(c.identifier.get());
        // The instance identifier must not cast to DeviceManagerEventSubscriptionIdentifier. Each
        // device-manager case must cast and report its event kind.
        if (c.eventKind == 0)
        {
            EXPECT_EQ(manager, nullptr);
        }
        else
        {
            ASSERT_NE(manager, nullptr);
            EXPECT_EQ(manager->GetEventKind(), c.eventKind);
        }
    }
}

TEST(DeviceInstanceEvent, KeepsItsIdentityAfterTheEventDataHasGone)
{
    auto data = std::make_shared<OCAModel::OcaEventData>(4096, OCAModel::OcaEventID{1, 1});
    Common::DeviceInstanceEvent const event(kDevice, kInstance, data);
    EXPECT_EQ(event.GetEventData().lock(), data);

    // The event holds the data only weakly: once the last shared_ptr goes, GetEventData expires
    // while the name and IDs stay.
    data.reset();
    EXPECT_EQ(event.GetName(), "Device.Event");
    EXPECT_EQ(event.GetDeviceID(), kDevice);
    EXPECT_EQ(event.GetDeviceInstanceID(), kInstance);
    EXPECT_TRUE(event.GetEventData().expired());
}
} // namespace
