/*
 * Checks VellDevicesMap, which maps frame IDs to device handles, and LockedVellDeviceInstance,
 * which locks a handle's device and gives access to it as a Vell instance. The fixture registers
 * two factories on a device layer host. One makes fake Vell instances for MapModel, the other
 * makes instances of the foreign type, so Discover can return handles of either kind.
 * FailingHandle adds handles whose Lock throws a chosen error. ForEach is expected to visit
 * entries in frame order, log and skip each one that has no usable Vell instance, and let any
 * other error out. A lock is re-entrant on its own thread and holds the device until its last copy
 * is gone.
 */
#include <VellExtension/Core/VellDevicesMap.h>

#include <VellExtension/Core/LockedVellDeviceInstance.h>

#include <Fakes/DeviceInstance.h>
#include <Fakes/VellDeviceInstance.h>
#include <Testing/DeviceLayerHost.h>
#include <Testing/LogCapture.h>

#include <Common/IDeviceInstanceHandle.h>
#include <Common/ILockedDeviceInstance.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
using Fakes::FakeVellDeviceInstance;
using VellExtension::LockedVellDeviceInstance;
using VellExtension::VellDevicesMap;

constexpr char const* MapModel = "JORVA 9N22";
// Handles of this type lock fine but hold an instance that is not a Vell one, so ForEach and
// FromHandle treat them as having no instance.
constexpr char const* Foreign = "FOREIGN";

class VellDevicesMapTest : public ::testing::Test
{
public:
    VellDevicesMapTest() { RegisterFactories(); }

    // DisposeDevices drops the factories along with the devices, so registration is kept in its
    // own method that ReleaseAllDevices runs again.
    void RegisterFactories()
    {
        host.layer->RegisterDeviceInstanceFactory(factory);
        host.layer->RegisterDeviceInstanceFactory(std::make_shared<Fakes::FakeFactory>(Foreign, 99));
    }

    // The server lets go of every device and instance (and of the factories,
    // which are registered again).
    void ReleaseAllDevices()
    {
        host.layer->DisposeDevices();
        RegisterFactories();
    }

    std::shared_ptr<Common::IDeviceInstanceHandle> Discover(std::string const& uniqueID,
                                                            std::string const& typeID = MapModel)
    {
        return host.layer->AddIncomingDeviceInstance(typeID, uniqueID);
    }

    FakeVellDeviceInstance& FakeOf(LockedVellDeviceInstance const& locked)
    {
        // A reference dynamic_cast throws std::bad_cast when the instance is not the fake, so this
        // is only used on MapModel handles.
        return dynamic_cast<FakeVellDeviceInstance&>(*locked);
    }

    // Declared first, the capture is built before the host and map and destroyed after them, so it
    // sees all they write.
    Testing::LogCapture log;
    std::shared_ptr<Fakes::FakeVellFactory> factory = std::make_shared<Fakes::FakeVellFactory>(MapModel, 20);
    Testing::DeviceLayerHost host;
    VellDevicesMap map;
};

// A handle whose lock or instance lookup fails the given way.
class FailingHandle final : public Common::IDeviceInstanceHandle
{
public:
    // Each value picks what Lock throws. Other leaves the switch and throws a runtime_error, which
    // ForEach does not take for a missing instance.
    enum class Failure
    {
        NoInstance,
        BadCast,
        Other,
    };

    explicit FailingHandle(Failure failure) : failure_(failure) {}

    std::shared_ptr<Common::ILockedDeviceInstance> Lock() override
    {
        switch (failure_)
        {
        case Failure::NoInstance:
            throw NoDeviceInstanceException();
        case Failure::BadCast:
            throw std::bad_cast();
        case Failure::Other:
            break;
        }
        throw std::runtime_error("lock failed");
    }
    // TryLock goes through Lock, so both paths fail the same way.
    std::shared_ptr<Common::ILockedDeviceInstance> TryLock() override { return Lock(); }
    bool Equals(std::shared_ptr<Common::IDeviceInstanceHandle> const&) const override { return false; }

private:
    Failure failure_;
};

TEST_F(VellDevicesMapTest, AddsReplacesLooksUpAndRemoves)
{
    auto const first = Discover("1");
    auto const second = Discover("2");
    EXPECT_EQ(map.Lookup(7), nullptr);
    map.AddDevice(7, first);
    // A second add on frame 7 replaces the first handle, and removing frame 8, which is absent,
    // changes nothing.
    map.AddDevice(7, second);
    EXPECT_EQ(map.Lookup(7), second);
    map.AddDevice(3, first);
    map.RemoveDevice(7);
    map.RemoveDevice(8);
    EXPECT_EQ(map.Lookup(7), nullptr);
    EXPECT_EQ(map.Lookup(3), first);
    map.RemoveAllDevices();
    EXPECT_EQ(map.Lookup(3), nullptr);
}

TEST_F(VellDevicesMapTest, ForEachHandleWalksTheEntriesOfItsStartInFrameOrder)
{
    map.AddDevice(9, Discover("9"));
    map.AddDevice(2, Discover("2"));
    map.AddDevice(5, Discover("5"));
    std::vector<std::uint64_t> seen;
    map.ForEachHandle([&](std::uint64_t frameID, VellDevicesMap::Handle handle) {
        EXPECT_NE(handle, nullptr);
        seen.push_back(frameID);
        // The callback empties the map and refills it, yet the walk still visits 2, 5 and 9. So
        // ForEachHandle walks the entries as they were when it started, and the changes only show
        // once it returns.
        map.RemoveAllDevices();
        map.AddDevice(100, handle);
    });
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{2, 5, 9}));
    EXPECT_NE(map.Lookup(100), nullptr);
    EXPECT_EQ(map.Lookup(5), nullptr);
}

TEST_F(VellDevicesMapTest, ForEachLocksEachDeviceAndSkipsThoseWithoutAnInstance)
{
    map.AddDevice(1, Discover("1"));
    map.AddDevice(2, Discover("2"));
    map.AddDevice(3, Discover("3", Foreign));
    map.AddDevice(4, Discover("4"));
    // A null handle is stored like any other and is logged by ForEach as having no instance.
    map.AddDevice(5, nullptr);
    map.AddDevice(6, std::make_shared<FailingHandle>(FailingHandle::Failure::NoInstance));
    map.AddDevice(7, std::make_shared<FailingHandle>(FailingHandle::Failure::BadCast));

    std::vector<std::uint64_t> visited;
    map.ForEach([&](std::uint64_t frameID, LockedVellDeviceInstance& locked) {
        visited.push_back(frameID);
        locked->SetSelectedStatus(static_cast<std::uint32_t>(frameID));
        // A NoInstanceException thrown from the callback is logged and skipped like a failed lock,
        // and the walk goes on to frame 4.
        if (frameID == 2)
        {
            throw LockedVellDeviceInstance::NoInstanceException();
        }
    });
    EXPECT_EQ(visited, (std::vector<std::uint64_t>{1, 2, 4}));
    // The frame ID is logged as two 8-digit hex halves, so frame 2 reads 00000000:00000002.
    for (auto const* text : {"Vell Device [00000000:00000002] has no device instance!",
                             "Vell Device [00000000:00000003] has no device instance!",
                             "Vell Device [00000000:00000005] has no device instance!",
                             "Vell Device [00000000:00000006] has no device instance!",
                             "Vell Device [00000000:00000007] has no device instance!"})
    {
        EXPECT_EQ(log.Count(text), 1) << text;
    }
    EXPECT_EQ(log.Count("Vell Device [00000000:00000001] has no device instance!"), 0);
}

TEST_F(VellDevicesMapTest, ForEachLetsOtherFailuresLeave)
{
    map.AddDevice(1, std::make_shared<FailingHandle>(FailingHandle::Failure::Other));
    map.AddDevice(2, Discover("2"));
    int calls = 0;
    // Frame 1 comes first in frame order, so its runtime_error escapes before the callback runs at
    // all.
    EXPECT_THROW(map.ForEach([&](std::uint64_t, LockedVellDeviceInstance&) { ++calls; }), std::runtime_error);
    EXPECT_EQ(calls, 0);
}

TEST_F(VellDevicesMapTest, ForEachOverAnEmptyMapDoesNothing)
{
    map.ForEach([](std::uint64_t, LockedVellDeviceInstance&) { FAIL(); });
    // LinesOf filters lines by source file, which shows an empty walk writes nothing.
    EXPECT_TRUE(log.LinesOf("VellDevicesMap.cpp").empty());
}

TEST_F(VellDevicesMapTest, ADeviceReleasedByTheServerIsSkippedAndTheWalkGoesOn)
{
    auto const released = Discover("1");
    // A handle taken before the release points at a device the layer has dropped, so locking it
    // finds no instance.
    ReleaseAllDevices();
    map.AddDevice(1, released);
    map.AddDevice(2, Discover("2"));
    std::vector<std::uint64_t> visited;
    map.ForEach([&](std::uint64_t frameID, LockedVellDeviceInstance&) { visited.push_back(frameID); });
    EXPECT_EQ(visited, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(log.Count("Vell Device [00000000:00000001] has no device instance!"), 1);
}

TEST_F(VellDevicesMapTest, FromHandleRaisesNoInstanceForEveryUnusableHandle)
{
    auto const released = Discover("released");
    ReleaseAllDevices();
    std::shared_ptr<Common::IDeviceInstanceHandle> const handles[] = {
        nullptr,
        released,
        Discover("foreign", Foreign),
        std::make_shared<FailingHandle>(FailingHandle::Failure::NoInstance),
        std::make_shared<FailingHandle>(FailingHandle::Failure::BadCast),
    };
    for (std::size_t index = 0; index < std::size(handles); ++index)
    {
        // The trace names which handle in the array did not throw.
        SCOPED_TRACE(index);
        EXPECT_THROW(LockedVellDeviceInstance::FromHandle(handles[index]),
                     LockedVellDeviceInstance::NoInstanceException);
    }
}

TEST_F(VellDevicesMapTest, ALockHoldsTheDeviceUntilItsLastCopyGoes)
{
    auto const handle = Discover("1");
    std::optional<LockedVellDeviceInstance> locked(LockedVellDeviceInstance::FromHandle(handle));
    std::optional<LockedVellDeviceInstance> copy(*locked);
    // Re-entrant on this thread.
    LockedVellDeviceInstance::FromHandle(handle)->SetFrameID(5);
    auto other = std::async(std::launch::async, [&] { LockedVellDeviceInstance::FromHandle(handle)->SetFrameID(6); });
    locked.reset();
    // The other thread is still blocked after 100 ms because copy holds the lock, so frame ID 5
    // stays. Only after copy.reset can that thread set 6.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(FakeOf(*copy).GetFrameID(), 5u);
    copy.reset();
    other.get();
    EXPECT_EQ(FakeOf(LockedVellDeviceInstance::FromHandle(handle)).GetFrameID(), 6u);
}

TEST_F(VellDevicesMapTest, WithInstanceDoCallsWhileLockedAndRefusesAnEmptyFunction)
{
    auto const locked = LockedVellDeviceInstance::FromHandle(Discover("1"));
    std::shared_ptr<VellExtension::IVellDeviceInstance> seen;
    locked.WithInstanceDo([&](std::shared_ptr<VellExtension::IVellDeviceInstance> instance) { seen = instance; });
    // The function receives the same instance that the lock dereferences to.
    EXPECT_EQ(seen.get(), &*locked);
    EXPECT_THROW(locked.WithInstanceDo(nullptr), std::bad_function_call);
}
} // namespace
