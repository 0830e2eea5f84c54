// The JSON of devices and device instances, whose state and classification
// come from the device layer behind the global backend.

#include <Serialization/DeviceVisitors.h>

#include <Serialization/JSONDeserializer.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>

#include <Common/BackendInstance.h>
#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Common/IDeviceLayer.h>
#include <Common/ITolvoBackend.h>
#include <DeviceLayer/IDeviceManager.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using Classification = Common::DeviceInstanceClassification;

[[noreturn]] void Unused()
{
    throw std::logic_error("not used by the visitors");
}

class FakeInstance : public Common::IDeviceInstance
{
public:
    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification) const override { Unused(); }
    std::string GetUniqueIdentificationString() const override { return "1"; }
    void Update() override {}
    bool Equals(Common::IDeviceInstance const&) const override { return false; }
    void SetMutable(bool) override {}
    Common::DeviceInstanceState GetState() const override { return Common::DeviceInstanceState::Online; }
    std::vector<std::uint8_t> Store() const override { return {}; }
    void Recall(std::vector<std::uint8_t> const&) override {}
};

// A device that knows the entries of some instances.
class FakeDevice : public Common::IDevice
{
public:
    explicit FakeDevice(Common::DeviceID id) : id_(id) {}

    void Serialize(Common::IJSONSerializer& serializer) const override { serializer.Serialize(*this); }
    void Deserialize(Common::IJSONDeserializer& deserializer) override { deserializer.Put(*this); }

    Common::DeviceID GetDeviceID() const override { return id_; }
    std::string GetTypeID() const override { return "PLM"; }
    std::shared_ptr<std::recursive_mutex> GetMutex() const override { Unused(); }
    Common::DeviceInstanceEntry CreateInstance(Classification, std::int64_t) override { Unused(); }
    Common::DeviceState GetState() const override { Unused(); }
    void RemoveInstance(Instance const&) override { Unused(); }
    void RemoveInstance(Common::DeviceInstanceID const&) override { Unused(); }
    void RemoveInactiveInstances() override { Unused(); }
    bool HasInstance(Instance const&) const override { Unused(); }
    Common::DeviceInstanceEntry GetInstance(Instance const&) const override { Unused(); }
    Common::DeviceInstanceEntry GetInstance(Common::DeviceInstanceID const&) const override { Unused(); }
    Common::DeviceInstanceEntry GetInstance(Common::IDeviceInstance const& instance) const override
    {
        auto const found = entries.find(&instance);
        if (found == entries.end())
        {
            throw DeviceInstanceNotFoundException();
        }
        return found->second;
    }
    Entries GetInstances(Classification) const override { Unused(); }
    Entries GetInstances() const override { Unused(); }
    Common::DeviceInstanceEntry GetActiveInstance() const override { Unused(); }
    Common::DeviceInstanceEntry GetOnlineIncomingInstance() const override { Unused(); }
    void ActivateInstance(Instance const&) override { Unused(); }
    void ActivateInstance(Common::DeviceInstanceID const&) override { Unused(); }
    void ReclassifyInstance(Instance const&, Classification) override { Unused(); }
    void ReclassifyInstance(Common::DeviceInstanceID const&, Classification) override { Unused(); }
    void UpdateInstance(Instance const&, bool) override { Unused(); }
    std::vector<std::uint8_t> Store() const override { Unused(); }
    void Recall(std::vector<std::uint8_t> const&) override { Unused(); }

    std::map<Common::IDeviceInstance const*, Common::DeviceInstanceEntry> entries;

private:
    Common::DeviceID id_;
};

class FakeDeviceManager : public DeviceLayer::IDeviceManager
{
public:
    std::shared_ptr<Common::IDevice> CreateVirtualDevice(std::string const&) override { Unused(); }
    void DisposeDevices() override { Unused(); }
    std::shared_ptr<Common::IDevice> GetDevice(Common::DeviceID const&) override { Unused(); }
    std::weak_ptr<Common::IDevice> FindDevice(Common::DeviceID const&) override { Unused(); }
    std::weak_ptr<Common::IDevice> FindManagedDevice(Common::DeviceID const&) override { Unused(); }
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(Common::DeviceID const&) override { Unused(); }
    std::shared_ptr<Common::IDevice> GetDeviceFromInstance(Common::IDeviceInstance const& instance) override
    {
        auto const found = holders.find(&instance);
        if (found == holders.end())
        {
            throw DeviceNotFoundException();
        }
        return found->second;
    }
    std::weak_ptr<Common::IDevice> LookupDevice(Common::DeviceID const&) override { Unused(); }
    DeviceLayer::DeviceManagerState GetDeviceState(Common::DeviceID const& id) override
    {
        auto const found = states.find(id);
        if (found == states.end())
        {
            throw DeviceNotFoundException();
        }
        return found->second;
    }
    DeviceIDs GetDevices() override { Unused(); }
    void UnmanageAllDevices() override { Unused(); }
    void ManageDevice(Common::DeviceID const&) override { Unused(); }
    void UnmanageDevice(Common::DeviceID const&) override { Unused(); }
    DeviceIDs GetManagedDevices() override { Unused(); }
    DeviceIDs GetUnmanagedDevices() override { Unused(); }
    void ResolveOutOfSync(Common::DeviceID const&, DeviceLayer::OutOfSyncResolution) override { Unused(); }

    std::map<Common::DeviceID, DeviceLayer::DeviceManagerState> states;
    std::map<Common::IDeviceInstance const*, std::shared_ptr<Common::IDevice>> holders;
};

class FakeDeviceLayer : public Common::IDeviceLayer
{
public:
    void Dispose() override { Unused(); }
    std::shared_ptr<Common::IAcquiredLock> AcquireInitializationLock() override { Unused(); }
    std::shared_ptr<Common::IAcquiredLock> AcquireUpdateLock() override { Unused(); }
    DeviceLayer::IDeviceManager* GetDeviceManager() override { return &manager; }
    DeviceLayer::IDeviceInstanceFactoryRegistry* GetDeviceInstanceFactoryRegistry() override { Unused(); }
    DeviceLayer::IDeviceStateChangeHandler* GetDeviceStateChangeHandler() override { Unused(); }
    std::vector<Common::DeviceID> GetDevices() override { Unused(); }

    FakeDeviceManager manager;
};

class FakeBackend : public Common::ITolvoBackend
{
public:
    Common::IBackendAPI* GetBackendAPI() const override { return nullptr; }
    Common::ISystemLayer* GetSystemLayer() const override { return nullptr; }
    Common::IDeviceLayer* GetDeviceLayer() const override { return &layer; }
    Common::ISubscriptionManager* GetSubscriptionManager() const override { return nullptr; }
    Common::IProjectManager* GetProjectManager() const override { return nullptr; }
    Common::IDeviceComponentHost* GetDeviceComponentHost() const override { return nullptr; }

    mutable FakeDeviceLayer layer;
};

Common::DeviceID const deviceID(Common::UUIDBytes{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2, 3, 4, 5, 6});
Common::DeviceInstanceID const instanceID(Common::UUIDBytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});

class DeviceJSONTest : public testing::Test
{
protected:
    void SetUp() override { Common::SetBackendInstance(backend_); }
    void TearDown() override { Common::SetBackendInstance({}); }

    FakeDeviceManager& Manager() { return backend_->layer.manager; }

    static int KindOf(std::function<void()> const& action)
    {
        try
        {
            action();
        }
        catch (Serialization::JSONSerializerException const& error)
        {
            return error.GetKind();
        }
        return -1;
    }

    static std::string ToText(Common::IJSONObject const& object)
    {
        Serialization::JSONSerializer serializer;
        object.Serialize(serializer);
        return Serialization::DumpJSON(serializer.GetJSON());
    }

private:
    std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
};

TEST_F(DeviceJSONTest, DeviceShowsItsIDAndTheWordForItsState)
{
    // The numbers clients know, with the words they read; unknown numbers
    // read as not ready.
    struct Case
    {
        std::int32_t state;
        char const* word;
    };
    Case const cases[] = {{0, "notready"},  {1, "unmanaged"}, {2, "virtual"},  {3, "offline"}, {4, "outofsync"},
                          {5, "insync"},    {6, "notready"},  {-1, "notready"}, {99, "notready"}};
    FakeDevice const device(deviceID);
    for (Case const& testCase : cases)
    {
        SCOPED_TRACE(testCase.state);
        Manager().states[deviceID] = static_cast<DeviceLayer::DeviceManagerState>(testCase.state);
        EXPECT_EQ(ToText(device),
                  std::string(R"({"State":")") + testCase.word + R"(","UUID":"01010101-0101-0101-0100-010203040506"})");
    }
}

TEST_F(DeviceJSONTest, InstanceShowsItsIDAndClassification)
{
    struct Case
    {
        Classification classification;
        char const* word;
    };
    Case const cases[] = {{Classification::Active, "Active"},
                          {Classification::Incoming, "Incoming"},
                          {Classification::Unclassified, "Unclassified"},
                          {static_cast<Classification>(7), "Unclassified"}};
    auto const instance = std::make_shared<FakeInstance>();
    auto const device = std::make_shared<FakeDevice>(deviceID);
    Manager().holders[instance.get()] = device;
    for (Case const& testCase : cases)
    {
        SCOPED_TRACE(testCase.word);
        device->entries[instance.get()] = {instanceID, testCase.classification, 0, instance, nullptr};
        EXPECT_EQ(ToText(*instance), std::string(R"({"Classification":")") + testCase.word +
                                         R"(","UUID":"02000000-0000-0000-0000-000000000007"})");
    }
}

TEST_F(DeviceJSONTest, MissingDevicesAndInstancesAreNotFound)
{
    FakeDevice const unknownDevice(deviceID);
    Serialization::JSONSerializer serializer;
    EXPECT_EQ(KindOf([&] { unknownDevice.Serialize(serializer); }), Serialization::JSONSerializerException::NotFound);

    // No device holds the instance.
    auto const instance = std::make_shared<FakeInstance>();
    EXPECT_EQ(KindOf([&] { instance->Serialize(serializer); }), Serialization::JSONSerializerException::NotFound);

    // The device holds no entry for it (the instance was removed).
    Manager().holders[instance.get()] = std::make_shared<FakeDevice>(deviceID);
    EXPECT_EQ(KindOf([&] { instance->Serialize(serializer); }), Serialization::JSONSerializerException::NotFound);
    EXPECT_TRUE(serializer.GetJSON().is_null());
}

TEST_F(DeviceJSONTest, DevicesAndInstancesAreNotWrittenFromJSON)
{
    nlohmann::json const body = {{"UUID", "x"}};
    Serialization::JSONDeserializer deserializer(body);
    FakeDevice device(deviceID);
    FakeInstance instance;
    EXPECT_EQ(KindOf([&] { device.Deserialize(deserializer); }), Serialization::JSONSerializerException::ReadOnly);
    EXPECT_EQ(KindOf([&] { instance.Deserialize(deserializer); }), Serialization::JSONSerializerException::ReadOnly);
}

TEST_F(DeviceJSONTest, AnOcaDeviceThatIsNoInstanceIsTheWrongObject)
{
    class BareOcaDevice : public OCAModel::IOcaDevice
    {
    public:
        std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification) const override { Unused(); }
    } const bare;
    Serialization::JSONSerializer serializer;
    EXPECT_EQ(KindOf([&] { bare.Serialize(serializer); }), Serialization::JSONSerializerException::WrongObject);
}

TEST(DeviceJSONWithoutBackendTest, FailsWithTheAccessorsError)
{
    FakeDevice const device(deviceID);
    Serialization::JSONSerializer serializer;
    EXPECT_THROW(device.Serialize(serializer), std::runtime_error);
}
} // namespace
