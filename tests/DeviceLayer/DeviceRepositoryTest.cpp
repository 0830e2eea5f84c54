/*
 * Tests DeviceLayer::DeviceRepository, which holds devices keyed by their DeviceID. Each test
 * makes devices through the fixture's MakeDevice, adds them, and then checks lookups, replacement,
 * ID ordering, lifetime, clearing and visiting. Each device gets its own recursive mutex, but all
 * of them share one fake factory.
 */
#include <DeviceLayer/DeviceRepository.h>

#include <Fakes/DeviceInstance.h>

#include <DeviceLayer/Device.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using DeviceNotFound = DeviceLayer::IDeviceRepository::DeviceNotFoundException;

struct RepositoryFixture : ::testing::Test
{
    std::shared_ptr<Fakes::FakeFactory> factory = std::make_shared<Fakes::FakeFactory>("PA4-1200");
    DeviceLayer::DeviceRepository repository;

    // The DeviceID comes from the name, so two devices made from the same name share an ID, which
    // the replacement test relies on.
    std::shared_ptr<Common::IDevice> MakeDevice(std::string const& name)
    {
        return DeviceLayer::Device::CreateForName(factory, name, std::make_shared<std::recursive_mutex>());
    }
};
} // namespace

TEST_F(RepositoryFixture, AddingADeviceOfAPresentIDReplacesItAndKeepsTheEntryMutex)
{
    repository.Initialize();
    auto const first = MakeDevice("1001");
    auto const second = MakeDevice("1001");
    repository.AddDevice(first);
    // Taken before the replacement so that the check below can compare the same mutex object
    // across the second AddDevice.
    auto const entryMutex = repository.GetDeviceEntryMutex(first->GetDeviceID());
    ASSERT_NE(entryMutex, nullptr);

    repository.AddDevice(second);
    EXPECT_EQ(repository.GetDevice(first->GetDeviceID()), second);
    EXPECT_EQ(repository.GetDeviceIDs().size(), 1u);
    EXPECT_EQ(repository.GetDeviceEntryMutex(first->GetDeviceID()), entryMutex);
    // A count of 1 means only this local variable still refers to the first device; the repository
    // has dropped its reference.
    EXPECT_EQ(first.use_count(), 1) << "the replaced device left the repository";
}

TEST_F(RepositoryFixture, IDsAreListedInAscendingByteOrder)
{
    std::vector<Common::DeviceID> added;
    // The names are added in neither name nor byte order, so matching the listing by insertion
    // order alone would fail.
    for (auto const* name : {"7", "3", "1002", "44"})
    {
        auto const device = MakeDevice(name);
        added.push_back(device->GetDeviceID());
        repository.AddDevice(device);
    }
    // The expected order is built by comparing the raw ID bytes, not the names.
    std::sort(added.begin(), added.end(), [](Common::DeviceID const& a, Common::DeviceID const& b) {
        return a.GetBytes() < b.GetBytes();
    });
    EXPECT_EQ(repository.GetDeviceIDs(), added);
}

TEST_F(RepositoryFixture, AbsentIDs)
{
    auto const device = MakeDevice("1");
    // Each lookup of an ID that was never added has its own outcome: GetDevice throws, FindDevice
    // gives an expired pointer, the entry mutex is null and RemoveDevice does nothing.
    EXPECT_THROW(repository.GetDevice(device->GetDeviceID()), DeviceNotFound);
    EXPECT_TRUE(repository.FindDevice(device->GetDeviceID()).expired());
    EXPECT_EQ(repository.GetDeviceEntryMutex(device->GetDeviceID()), nullptr);
    EXPECT_NO_THROW(repository.RemoveDevice(device->GetDeviceID()));
    // Adding a null device fails with the same not-found exception as a lookup.
    EXPECT_THROW(repository.AddDevice(nullptr), DeviceNotFound);
    EXPECT_TRUE(repository.GetDeviceIDs().empty());
}

TEST_F(RepositoryFixture, TheRepositoryKeepsItsDevicesAlive)
{
    auto device = MakeDevice("1");
    auto const id = device->GetDeviceID();
    repository.AddDevice(device);
    // The weak pointer shows whether the repository's reference is the last one left after the
    // local one is reset.
    std::weak_ptr<Common::IDevice> const watch = device;
    device.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(repository.GetDevice(id), watch.lock());

    repository.RemoveDevice(id);
    EXPECT_TRUE(watch.expired());
    EXPECT_THROW(repository.GetDevice(id), DeviceNotFound);
}

TEST_F(RepositoryFixture, ClearDropsEverything)
{
    auto const device = MakeDevice("1");
    repository.AddDevice(device);
    repository.AddDevice(MakeDevice("2"));
    repository.Clear();
    EXPECT_THROW(repository.GetDevice(device->GetDeviceID()), DeviceNotFound);
    EXPECT_TRUE(repository.GetDeviceIDs().empty());
}

TEST_F(RepositoryFixture, ForEachDeviceStopsAtFalse)
{
    for (auto const* name : {"1", "2", "3"})
    {
        repository.AddDevice(MakeDevice(name));
    }
    int calls = 0;
    // Returning false from the visitor stops the walk after the first device.
    repository.ForEachDevice([&](std::shared_ptr<Common::IDevice>) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);

    std::vector<Common::DeviceID> visited;
    repository.ForEachDevice([&](std::shared_ptr<Common::IDevice> device) {
        visited.push_back(device->GetDeviceID());
        return true;
    });
    // The visiting order matches the order of GetDeviceIDs.
    EXPECT_EQ(visited, repository.GetDeviceIDs());
}

TEST_F(RepositoryFixture, ForEachDeviceMayChangeTheSameRepository)
{
    for (auto const* name : {"1", "2", "3"})
    {
        repository.AddDevice(MakeDevice(name));
    }
    int calls = 0;
    // The visitor removes the device it is given and adds a new one. The three calls show that the
    // visit runs over the devices present at its start and skips those added during it.
    repository.ForEachDevice([&](std::shared_ptr<Common::IDevice> device) {
        ++calls;
        repository.RemoveDevice(device->GetDeviceID());
        repository.AddDevice(MakeDevice("new" + std::to_string(calls)));
        return true;
    });
    EXPECT_EQ(calls, 3) << "the visit runs over the devices held when it began";
    EXPECT_EQ(repository.GetDeviceIDs().size(), 3u);
}

TEST_F(RepositoryFixture, EmptyVisitorFailsOnlyWhenThereIsADevice)
{
    // The empty callable is only invoked when there is a device to visit, so it throws only after
    // one has been added.
    EXPECT_NO_THROW(repository.ForEachDevice({}));
    repository.AddDevice(MakeDevice("1"));
    EXPECT_THROW(repository.ForEachDevice({}), std::bad_function_call);
}
