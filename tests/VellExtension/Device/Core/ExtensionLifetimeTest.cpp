// Device instances that outlive their extension: the server keeps its devices
// (and their instances) after it unloads "vell", an update the unload queued
// runs after it, a request may still hold a device. The instances keep the
// manager alive and see it without network; the factories, which the server
// may still hold, refuse once the manager has gone.

#include "ManagerFixture.h"

#include <VellExtension/Core/Instance.h>
#include <VellExtension/Core/VellManager.h>
#include <VellExtension/Instance/VellDeviceInstance.h>
#include <VellExtension/Instance/VellStoreRecallUtil.h>
#include <VellExtension/Items/IVellItem.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Module/VellMeter.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstanceFactory.h>
#include <Common/IExtension.h>
#include <Common/ILockedDeviceInstance.h>
#include <DeviceLayer/DeviceInstanceHandle.h>
#include <DeviceLayer/IDeviceInstanceFactoryRegistry.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using OCAModel::OcaSensorReadingState;
using VellExtension::VellDeviceInstance;
using VellExtension::VellManager;

constexpr char const* TypeID = "JORVA 9N22";
constexpr int ProductID = 20;
constexpr std::uint64_t FrameID = 10;

// The first meter of an instance's tree.
class FirstMeter final : public VellExtension::IVellItemVisitor
{
public:
    bool Visit(std::shared_ptr<VellExtension::IVellItem> item) override
    {
        meter = std::dynamic_pointer_cast<VellExtension::VellMeter>(item);
        return meter == nullptr;
    }

    std::shared_ptr<VellExtension::VellMeter> meter;
};

// A meter's reading state: what a GET of the device's objects asks of every
// meter, and which asks the instance how the network holds its frame.
OcaSensorReadingState MeterReadingState(VellDeviceInstance& instance)
{
    FirstMeter visitor;
    for (auto const& item : instance.GetRootItems())
    {
        item->Accept(visitor);
    }
    EXPECT_NE(visitor.meter, nullptr);
    auto state = OcaSensorReadingState::Valid;
    if (visitor.meter)
    {
        visitor.meter->GetReadingState(state);
    }
    return state;
}

std::string RefusalOf(Common::IDeviceInstanceFactory& factory)
{
    try
    {
        factory.CreateDeviceInstance();
    }
    catch (Common::IDevice::DeviceException const& error)
    {
        return error.GetMessage();
    }
    return "(made an instance)";
}

class ExtensionLifetimeTest : public Testing::ManagerFixture
{
protected:
    std::shared_ptr<std::recursive_mutex> MutexOf(std::shared_ptr<Common::IDeviceInstanceHandle> const& handle)
    {
        return std::dynamic_pointer_cast<DeviceLayer::DeviceInstanceHandle>(handle)->GetMutex();
    }
};

// As the server holds the extension: the loader's reference from
// VellExtension::Instance(), the project manager's weak one.
TEST_F(ExtensionLifetimeTest, AnInstanceMadeByAFactoryOutlivesTheUnloadedExtensionAndAnswersAsOffline)
{
    ownTypes = {TypeID};
    std::shared_ptr<Common::IExtension> extension = VellExtension::Instance();
    std::weak_ptr<Common::IExtension> const listed = extension;
    extension->Initialize(host, {});
    auto const factory = layer.layer->GetDeviceInstanceFactoryRegistry()->Find(TypeID);
    ASSERT_NE(factory, nullptr);
    auto instance = std::dynamic_pointer_cast<VellDeviceInstance>(factory->CreateDeviceInstance());
    ASSERT_NE(instance, nullptr);
    instance->SetFrameID(FrameID);
    auto const* const services = &instance->GetServices();

    extension->Unload();
    extension.reset();
    // The server's own references go at the unload, as before.
    EXPECT_TRUE(listed.expired());
    EXPECT_EQ(&instance->GetServices(), services);
    EXPECT_EQ(instance->GetServices().TryGetNetwork().network, nullptr);

    // What the unload's queued update and a later read of the objects do.
    instance->Update();
    EXPECT_EQ(instance->GetState(), Common::DeviceInstanceState::Offline);
    EXPECT_FALSE(instance->IsDeviceAvailableViaVellNetwork());
    EXPECT_EQ(MeterReadingState(*instance), OcaSensorReadingState::Unknown);
    EXPECT_EQ(instance->GetServices().GetTypeIDForProductID(ProductID), std::nullopt);
    // An item's request for an update goes nowhere: the host is forgotten.
    instance->Invalidate();
    // Its blob still names its model, its frame and its identification, so a
    // project stored now recalls it.
    auto const stored = VellExtension::VellStoreRecallUtil::BlobToData(instance->Store());
    EXPECT_EQ(stored.typeID, TypeID);
    EXPECT_EQ(stored.frameID, FrameID);
    EXPECT_EQ(stored.uniqueID, instance->GetUniqueIdentificationString());

    instance.reset();
    EXPECT_EQ(RefusalOf(*factory), "Cannot create instance, invalid factory.");
}

// The server's real device layer runs the update that the unload asks for
// on its worker, after the manager's last other owner let go; the last
// instance goes on another thread that holds the device's lock, as an HTTP
// thread does while it serializes the device's objects.
TEST_F(ExtensionLifetimeTest, TheUnloadsUpdateAndTheLastReleaseRunOnTheServersThreads)
{
    ownTypes = {TypeID};
    MakeManager();
    manager->RecallSettings(Bytes(R"({"network":"127.0.0.2"})"));
    manager->Initialize(host, {});
    auto const factory = layer.layer->GetDeviceInstanceFactoryRegistry()->Find(TypeID);
    ASSERT_NE(factory, nullptr);
    Network()->SetFrame(Frame(FrameID, ProductID));
    Network()->FireFrameAdded(FrameID);
    Network()->WaitUntilIdle();
    auto const handle = manager->GetInstanceHandleForFrameID(FrameID).lock();
    ASSERT_NE(handle, nullptr);
    auto const mutex = MutexOf(handle);
    std::shared_ptr<VellDeviceInstance> instance;
    {
        std::lock_guard const lock(*mutex);
        instance = std::dynamic_pointer_cast<VellDeviceInstance>(handle->Lock()->GetInstance());
        ASSERT_NE(instance, nullptr);
        EXPECT_TRUE(instance->IsDeviceAvailableViaVellNetwork());
    }

    std::weak_ptr<VellManager> const watched = manager;
    manager->Unload();
    manager.reset();
    ASSERT_FALSE(watched.expired());
    EXPECT_EQ(Network()->LiveSubscriptions(), 0u);

    EXPECT_TRUE(Testing::LogCapture::WaitFor([&] {
        std::lock_guard const lock(*mutex);
        return instance->GetState() == Common::DeviceInstanceState::Offline;
    })) << "the unload's update of the device did not run";
    {
        std::lock_guard const lock(*mutex);
        EXPECT_EQ(MeterReadingState(*instance), OcaSensorReadingState::Unknown);
    }

    // The layer lets its devices go; the test's reference is the last.
    layer.layer->Dispose();
    ASSERT_FALSE(watched.expired());
    std::thread reader([&] {
        std::lock_guard const lock(*mutex);
        instance.reset();
    });
    reader.join();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(RefusalOf(*factory), "Cannot create instance, invalid factory.");
}

TEST_F(ExtensionLifetimeTest, AManagerThatNoSharedPointerOwnsRegistersNoFactories)
{
    VellManager unowned;
    EXPECT_THROW(unowned.Initialize(host, {}), std::logic_error);
}
} // namespace
