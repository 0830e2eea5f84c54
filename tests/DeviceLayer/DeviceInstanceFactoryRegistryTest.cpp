/*
 * Tests DeviceInstanceFactoryRegistry, which keys factories by their type ID. Registering the same
 * type ID again replaces the earlier factory. Find throws an exception that carries the ID asked
 * for. Unregister ignores IDs that are absent. GetFactories returns a list sorted by type ID that
 * later changes to the registry do not affect. A null factory is refused.
 */
#include <DeviceLayer/DeviceInstanceFactoryRegistry.h>

#include <Fakes/DeviceInstance.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using Registry = DeviceLayer::DeviceInstanceFactoryRegistry;
using NotFound = DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException;
} // namespace

TEST(DeviceInstanceFactoryRegistry, SecondFactoryOfATypeReplacesTheFirst)
{
    Registry registry;
    auto first = std::make_shared<Fakes::FakeFactory>("PA4-1200");
    auto second = std::make_shared<Fakes::FakeFactory>("PA4-1200");
    registry.Register(first);
    registry.Register(second);

    // Only the second factory is kept under the shared ID.
    EXPECT_EQ(registry.Find("PA4-1200"), second);
    EXPECT_EQ(registry.GetFactories()->size(), 1u);
    // A use count of 1 means only the local `first` still holds it, so the registry dropped its
    // reference.
    EXPECT_EQ(first.use_count(), 1) << "the replaced factory is released";
}

TEST(DeviceInstanceFactoryRegistry, FindIsCaseSensitiveAndReportsTheTypeAskedFor)
{
    Registry registry;
    registry.Register(std::make_shared<Fakes::FakeFactory>("PA4-1200"));
    try
    {
        // Only "PA4-1200" is registered, so this lowercase spelling must miss.
        registry.Find("pa4-1200");
        FAIL() << "found a factory under another spelling";
    }
    catch (NotFound const& error)
    {
        // The exception carries the spelling that was requested, not the registered one.
        EXPECT_EQ(error.GetTypeID(), "pa4-1200");
    }
}

TEST(DeviceInstanceFactoryRegistry, UnregisterRemovesOnceAndIgnoresAbsentTypes)
{
    Registry registry;
    registry.Register(std::make_shared<Fakes::FakeFactory>("A"));
    registry.Register(std::make_shared<Fakes::FakeFactory>("B"));
    registry.Unregister("A");
    EXPECT_THROW(registry.Find("A"), NotFound);
    // Removing an ID that is already gone is a no-op and does not throw.
    EXPECT_NO_THROW(registry.Unregister("A"));
    EXPECT_NE(registry.Find("B"), nullptr);
}

TEST(DeviceInstanceFactoryRegistry, GetFactoriesListsInTypeOrderAndClearEmpties)
{
    Registry registry;
    for (auto const* name : {"c", "A", "b", "B"})
    {
        registry.Register(std::make_shared<Fakes::FakeFactory>(name));
    }
    auto const list = registry.GetFactories();
    std::string order;
    for (auto const& factory : *list)
    {
        order += factory->GetTypeID();
    }
    // Byte-wise string order puts capitals first, giving A < B < b < c.
    EXPECT_EQ(order, "ABbc");

    registry.Clear();
    EXPECT_TRUE(registry.GetFactories()->empty());
    // `list` was taken before Clear and still holds all four factories.
    EXPECT_EQ(list->size(), 4u) << "an earlier list is a copy";
}

TEST(DeviceInstanceFactoryRegistry, EmptyFactoryIsRefused)
{
    Registry registry;
    // Nothing is stored when registration fails.
    EXPECT_THROW(registry.Register(nullptr), std::invalid_argument);
    EXPECT_TRUE(registry.GetFactories()->empty());
}
