/*
 * Tests DeviceInstanceHandle, which pairs a device ID, the device's shared recursive mutex and one
 * instance. Lock holds the mutex for as long as the returned locked object lives. TryLock returns
 * nullptr instead of waiting, and both throw NoDeviceInstanceException once the instance is gone.
 * Equals compares device ID and instance, and handles whose instances are gone or were never set
 * compare equal. Every handle in the fixture shares one mutex, so FreeForOtherThreads can observe
 * from a second thread whether any lock is still held.
 */
#include <DeviceLayer/DeviceInstanceHandle.h>

#include <Fakes/DeviceInstance.h>

#include <Common/ILockedDeviceInstance.h>
#include <Common/TolvoIDGenerator.h>
#include <DeviceLayer/Device.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using Handle = DeviceLayer::DeviceInstanceHandle;
using NoInstance = Common::IDeviceInstanceHandle::NoDeviceInstanceException;

// Whether another thread can take the mutex right now.
bool FreeForOtherThreads(std::recursive_mutex& mutex)
{
    // The probe runs on a new thread because try_lock on a recursive_mutex succeeds on the thread
    // that already owns it, so a probe from the test thread would always report the mutex as free.
    // std::launch::async forces the new thread, and get() waits for its answer.
    return std::async(std::launch::async, [&mutex] {
               if (!mutex.try_lock())
               {
                   return false;
               }
               // The probe releases the mutex right away so that it never changes the state it is
               // measuring.
               mutex.unlock();
               return true;
           })
        .get();
}

// The fixture holds the strong references to both instances, and tests reset these members to make
// an instance gone.
struct HandleFixture : ::testing::Test
{
    std::shared_ptr<Fakes::FakeFactory> factory = std::make_shared<Fakes::FakeFactory>("PA4-1200");
    std::shared_ptr<std::recursive_mutex> mutex = std::make_shared<std::recursive_mutex>();
    Common::DeviceID deviceID = Common::TolvoIDGenerator::GenerateDeviceID("1234");
    std::shared_ptr<Common::IDeviceInstance> first = factory->CreateDeviceInstance();
    std::shared_ptr<Common::IDeviceInstance> second = factory->CreateDeviceInstance();

    std::shared_ptr<Handle> MakeHandle(std::shared_ptr<Common::IDeviceInstance> const& instance,
                                       Common::DeviceID const& id)
    {
        return std::make_shared<Handle>(id, mutex, instance);
    }
    std::shared_ptr<Handle> MakeHandle(std::shared_ptr<Common::IDeviceInstance> const& instance)
    {
        return MakeHandle(instance, deviceID);
    }
};

// Its Equals always returns true, so the table shows that a DeviceInstanceHandle still answers
// false for a handle of another type.
class OtherHandle : public Common::IDeviceInstanceHandle
{
public:
    std::shared_ptr<Common::ILockedDeviceInstance> Lock() override { return nullptr; }
    std::shared_ptr<Common::ILockedDeviceInstance> TryLock() override { return nullptr; }
    bool Equals(std::shared_ptr<Common::IDeviceInstanceHandle> const&) const override { return true; }
};
} // namespace

TEST_F(HandleFixture, EqualsTable)
{
    auto const otherDevice = Common::TolvoIDGenerator::GenerateDeviceID("5678");
    struct Case
    {
        char const* name;
        std::shared_ptr<Common::IDeviceInstanceHandle> a;
        std::shared_ptr<Common::IDeviceInstanceHandle> b;
        bool equal;
    };
    // Equal only when both device ID and instance match. Two handles made with a null instance
    // compare equal, while a null reference to compare with does not.
    Case const cases[] = {
        {"same device, same instance", MakeHandle(first), MakeHandle(first), true},
        {"same device, other live instance", MakeHandle(first), MakeHandle(second), false},
        {"other device, same instance", MakeHandle(first), MakeHandle(first, otherDevice), false},
        {"empty reference", MakeHandle(first), nullptr, false},
        {"another kind of handle", MakeHandle(first), std::make_shared<OtherHandle>(), false},
        {"both never had an instance", MakeHandle(nullptr), MakeHandle(nullptr), true},
        {"one never had an instance", MakeHandle(first), MakeHandle(nullptr), false},
    };
    for (auto const& c : cases)
    {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a->Equals(c.b), c.equal);
    }
}

TEST_F(HandleFixture, HandlesOfTwoGoneInstancesAreEqualAgain)
{
    auto const a = MakeHandle(first);
    auto const b = MakeHandle(second);
    EXPECT_FALSE(a->Equals(b));
    first.reset();
    // `second` is still alive, so the handles remain unequal.
    EXPECT_FALSE(a->Equals(b)) << "one instance is still alive";
    second.reset();
    // After both instances expire the handles compare equal, in both directions.
    EXPECT_TRUE(a->Equals(b));
    EXPECT_TRUE(b->Equals(a));
}

TEST_F(HandleFixture, LockHandsOutTheInstanceUnderTheMutex)
{
    auto const handle = MakeHandle(first);
    EXPECT_EQ(handle->GetDeviceID(), deviceID);
    {
        auto const locked = handle->Lock();
        EXPECT_EQ(locked->GetInstance(), first);
        // While `locked` lives, another thread cannot take the mutex.
        EXPECT_FALSE(FreeForOtherThreads(*mutex));
    }
    EXPECT_TRUE(FreeForOtherThreads(*mutex));
}

// Both handles share the mutex, so the second Lock on the same thread proceeds only because the
// mutex is recursive. The mutex is freed only after both locks are released.
TEST_F(HandleFixture, LockIsReentrantOnOneThread)
{
    auto const a = MakeHandle(first);
    auto const b = MakeHandle(second);
    auto outer = a->Lock();
    auto inner = b->Lock();
    EXPECT_EQ(inner->GetInstance(), second);
    outer.reset();
    EXPECT_FALSE(FreeForOtherThreads(*mutex)) << "the second lock still holds the mutex";
    inner.reset();
    EXPECT_TRUE(FreeForOtherThreads(*mutex));
}

TEST_F(HandleFixture, LockWaitsWhileAnotherThreadHoldsTheDevice)
{
    auto const handle = MakeHandle(first);
    auto const otherHandle = MakeHandle(second);
    auto held = handle->Lock();

    std::atomic<bool> acquired{false};
    std::promise<void> release;
    std::thread other([&] {
        auto locked = otherHandle->Lock();
        acquired = true;
        release.get_future().wait();
    });
    // The 50 ms wait gives the other thread time to try; it stays blocked because a different
    // handle of the same device still waits for the shared mutex.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired) << "the other thread got the device while it was held";

    held.reset();
    // Polls for up to 5 s after the release instead of assuming the other thread runs at once.
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (!acquired && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(acquired);
    // The other thread keeps its lock until this promise is fulfilled, so it must be fulfilled
    // before the join or the join never returns.
    release.set_value();
    other.join();
}

// TryLock: the device at once when free (and on the thread that holds it),
// nothing while another thread holds it, and the gone instance's exception.
TEST_F(HandleFixture, TryLockNeverWaits)
{
    auto const handle = MakeHandle(first);
    {
        auto const locked = handle->TryLock();
        ASSERT_NE(locked, nullptr);
        EXPECT_EQ(locked->GetInstance(), first);
        EXPECT_FALSE(FreeForOtherThreads(*mutex));
        EXPECT_NE(handle->TryLock(), nullptr) << "re-entrant on the holding thread";
    }
    EXPECT_TRUE(FreeForOtherThreads(*mutex));

    auto held = handle->Lock();
    // From a thread other than the holder, TryLock reports failure at once instead of blocking.
    auto fromOtherThread = std::async(std::launch::async, [&] { return handle->TryLock() != nullptr; });
    EXPECT_FALSE(fromOtherThread.get());
    held.reset();
    EXPECT_TRUE(FreeForOtherThreads(*mutex));

    EXPECT_THROW(MakeHandle(nullptr)->TryLock(), NoInstance);
    // The throw from an instance-less handle leaves the mutex free.
    EXPECT_TRUE(FreeForOtherThreads(*mutex));
}

TEST_F(HandleFixture, LockOfAGoneInstanceThrows)
{
    // The device is built on the fixture's mutex, so the device and the handle lock the same
    // mutex.
    auto device = DeviceLayer::Device::CreateForName(factory, "1234", mutex);
    auto incoming = device->CreateInstance(Common::DeviceInstanceClassification::Incoming, 200);
    auto const handle = MakeHandle(incoming.instance, device->GetDeviceID());
    EXPECT_NO_THROW(handle->Lock());

    std::weak_ptr<Common::IDeviceInstance> const watch = incoming.instance;
    incoming.instance.reset();
    device->RemoveInstance(incoming.instanceID);
    // Confirms that the device no longer holds the instance and the handle keeps it only weakly.
    ASSERT_TRUE(watch.expired());
    EXPECT_THROW(handle->Lock(), NoInstance);
    EXPECT_THROW(MakeHandle(nullptr)->Lock(), NoInstance);
    // Neither failed Lock leaves the mutex held.
    EXPECT_TRUE(FreeForOtherThreads(*mutex));
}

TEST_F(HandleFixture, DeviceOperationsWaitForALockedInstance)
{
    auto device = DeviceLayer::Device::CreateForName(factory, "1234", mutex);
    auto const handle = MakeHandle(device->GetActiveInstance().instance, device->GetDeviceID());
    auto held = handle->Lock();

    std::atomic<bool> done{false};
    std::thread other([&] {
        // This blocks on the shared mutex until `held` is released.
        device->CreateInstance(Common::DeviceInstanceClassification::Incoming, 200);
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done) << "the device changed while an instance of it was locked";
    held.reset();
    other.join();
    EXPECT_TRUE(done);
    // The active instance plus the incoming one created after the release.
    EXPECT_EQ(device->GetInstances().size(), 2u);
}

TEST_F(HandleFixture, HandleNeedsAMutex)
{
    // A null mutex is rejected at construction instead of at the first Lock.
    EXPECT_THROW(Handle(deviceID, nullptr, first), std::invalid_argument);
}
