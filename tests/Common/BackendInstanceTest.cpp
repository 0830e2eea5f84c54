/*
 * Tests the process-wide backend accessors. With no backend set, or after its last owner is gone,
 * each accessor, LockBackendInstance included, throws std::runtime_error with the message "No
 * instance.". With a backend set, each accessor returns exactly what that backend's getter
 * returns, and setting a new backend redirects them. SentinelBackend supplies distinct non-null
 * addresses; EmptyBackend supplies nulls. TearDown clears the instance so that each test starts
 * with none.
 */
#include <Common/BackendInstance.h>

#include <Common/ITolvoBackend.h>
#include <Common/TolvoBackend.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
// Hands out a distinct address per service. The accessors only pass the
// pointers on, so the test needs no implementation of the services.
class SentinelBackend : public Common::ITolvoBackend
{
public:
    template <typename Service>
    Service* At(int slot) const
    {
        // Slots 0 to 5 map to offsets 0, 8, … 40 inside the 48-byte array, so each getter returns
        // a different address; slot 3, for example, gives &slots_[24].
        return reinterpret_cast<Service*>(const_cast<char*>(&slots_[slot * 8]));
    }

    Common::IBackendAPI* GetBackendAPI() const override { return At<Common::IBackendAPI>(0); }
    Common::ISystemLayer* GetSystemLayer() const override { return At<Common::ISystemLayer>(1); }
    Common::IDeviceLayer* GetDeviceLayer() const override { return At<Common::IDeviceLayer>(2); }
    Common::ISubscriptionManager* GetSubscriptionManager() const override
    {
        return At<Common::ISubscriptionManager>(3);
    }
    Common::IProjectManager* GetProjectManager() const override { return At<Common::IProjectManager>(4); }
    Common::IDeviceComponentHost* GetDeviceComponentHost() const override
    {
        return At<Common::IDeviceComponentHost>(5);
    }

private:
    alignas(16) char slots_[48] = {};
};

// The backend object as its composition finds it: created empty.
class EmptyBackend : public Common::TolvoBackend
{
};

// Casting each result to void const* lets the tests loop over getters of different types; the name
// labels failures through SCOPED_TRACE.
struct Accessor
{
    char const* name;
    std::function<void const*()> call;
};

Accessor const kAccessors[] = {
    {"GetBackendAPI", [] { return static_cast<void const*>(Common::GetBackendAPI()); }},
    {"GetSystemLayer", [] { return static_cast<void const*>(Common::GetSystemLayer()); }},
    {"GetDeviceLayer", [] { return static_cast<void const*>(Common::GetDeviceLayer()); }},
    {"GetSubscriptionManager", [] { return static_cast<void const*>(Common::GetSubscriptionManager()); }},
    {"GetProjectManager", [] { return static_cast<void const*>(Common::GetProjectManager()); }},
    {"GetDeviceComponentHost", [] { return static_cast<void const*>(Common::GetDeviceComponentHost()); }},
    {"LockBackendInstance", [] { return static_cast<void const*>(Common::LockBackendInstance().get()); }},
};

void ExpectNoInstance()
{
    for (auto const& accessor : kAccessors)
    {
        SCOPED_TRACE(accessor.name);
        // Returning normally is a failure; an exception of another type is not caught here and
        // fails the test on its own.
        try
        {
            accessor.call();
            ADD_FAILURE() << "no exception";
        }
        catch (std::runtime_error const& e)
        {
            EXPECT_STREQ(e.what(), "No instance.");
        }
    }
}

class BackendInstanceTest : public testing::Test
{
protected:
    // An empty pointer clears the instance, so a backend from one test never reaches the next.
    void TearDown() override { Common::SetBackendInstance({}); }
};

TEST_F(BackendInstanceTest, AccessorsThrowBeforeTheBackendIsSetAndAfterItIsReleased)
{
    ExpectNoInstance();

    std::shared_ptr<Common::ITolvoBackend> backend = std::make_shared<SentinelBackend>();
    Common::SetBackendInstance(backend);
    for (auto const& accessor : kAccessors)
    {
        SCOPED_TRACE(accessor.name);
        EXPECT_NE(accessor.call(), nullptr);
    }
    // GetBackendInstance gives something lockable back to the very same object.
    EXPECT_EQ(Common::GetBackendInstance().lock(), backend);

    // This drops the test's only reference, so the accessors must throw again; the set instance
    // must not keep the backend alive.
    backend.reset();
    ExpectNoInstance();
}

TEST_F(BackendInstanceTest, AccessorsReturnWhatTheBackendsGettersReturn)
{
    auto const backend = std::make_shared<SentinelBackend>();
    Common::SetBackendInstance(backend);
    EXPECT_EQ(Common::GetBackendAPI(), backend->GetBackendAPI());
    EXPECT_EQ(Common::GetSystemLayer(), backend->GetSystemLayer());
    EXPECT_EQ(Common::GetDeviceLayer(), backend->GetDeviceLayer());
    EXPECT_EQ(Common::GetSubscriptionManager(), backend->GetSubscriptionManager());
    EXPECT_EQ(Common::GetProjectManager(), backend->GetProjectManager());
    EXPECT_EQ(Common::GetDeviceComponentHost(), backend->GetDeviceComponentHost());
}

TEST_F(BackendInstanceTest, ReplacingTheInstanceRedirectsTheAccessors)
{
    auto const first = std::make_shared<SentinelBackend>();
    auto const second = std::make_shared<SentinelBackend>();
    Common::SetBackendInstance(first);
    EXPECT_EQ(Common::GetDeviceLayer(), first->GetDeviceLayer());
    // Both backends are still alive, so the result shows that the second replaced the first.
    Common::SetBackendInstance(second);
    EXPECT_EQ(Common::GetDeviceLayer(), second->GetDeviceLayer());
}

TEST_F(BackendInstanceTest, EmptyBackendHandsOutNullPointers)
{
    auto const backend = std::make_shared<EmptyBackend>();
    Common::SetBackendInstance(backend);
    for (auto const& accessor : kAccessors)
    {
        // LockBackendInstance is left out, since with a backend set it is expected to give a
        // non-null pointer, as the first test checks.
        if (std::string(accessor.name) != "LockBackendInstance")
        {
            SCOPED_TRACE(accessor.name);
            EXPECT_EQ(accessor.call(), nullptr);
        }
    }
}
} // namespace
