// A model's tree that cannot be built: when an item constructor throws (here
// because an allocation fails, as when memory runs out), CreateDeviceInstance
// fails with that exception and the partly built instance is released.

#include <VellExtension/Trees/VellDeviceFactories.h>

#include <VellExtension/Core/VellManager.h>

#include <Common/IDeviceInstance.h>
#include <Testing/HeapPeak.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

namespace
{
using Testing::HeapPeak;

std::shared_ptr<Common::IDeviceInstanceFactory> FactoryFor(std::shared_ptr<VellExtension::VellManager> const& manager,
                                                           std::string const& typeID)
{
    for (auto const& registration : VellExtension::VellFactoryRegistrations())
    {
        if (auto factory = registration.make(manager); factory->GetTypeID() == typeID)
        {
            return factory;
        }
    }
    return nullptr;
}

TEST(VellDeviceFactoriesMemoryTest, AFailingItemConstructorFailsTheBuildAndReleasesThePartlyBuiltInstance)
{
    auto const manager = std::make_shared<VellExtension::VellManager>();
    // One model of each family.
    for (std::string const typeID : {"JORVA 9N22", "JORVA 7400R", "JORVA 3600R", "IVRA 31", "IVRA 57 FENNA"})
    {
        SCOPED_TRACE(typeID);
        auto const factory = FactoryFor(manager, typeID);
        ASSERT_NE(factory, nullptr);
        factory->CreateDeviceInstance(); // first-use allocations of the libraries
        std::size_t const before = HeapPeak::Allocations();
        factory->CreateDeviceInstance();
        std::size_t const count = HeapPeak::Allocations() - before;
        ASSERT_GT(count, 100u);
        for (std::size_t const skipped : {std::size_t{1}, count / 4, count / 2, count * 3 / 4, count - 2})
        {
            SCOPED_TRACE(skipped);
            std::size_t const inUse = HeapPeak::InUse();
            bool thrown = false;
            bool failed = false;
            {
                Testing::AllocationFailure const failure(skipped);
                try
                {
                    factory->CreateDeviceInstance();
                }
                catch (std::bad_alloc const&)
                {
                    thrown = true;
                }
                failed = failure.Failed();
            }
            EXPECT_TRUE(failed);
            EXPECT_TRUE(thrown);
            EXPECT_EQ(HeapPeak::InUse(), inUse);
        }
    }
}
} // namespace
