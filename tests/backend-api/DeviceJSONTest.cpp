// The JSON of devices and device instances, whose state and classification
// come from the device layer behind the global backend.

#include <Serialization/DeviceVisitors.h>

#include <Serialization/JSONDeserializer.h>
#include <Serialization/JSONSerializer.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/JSONText.h>

#include <Fakes/Backend.h>
#include <Fakes/DeviceLayer.h>
#include <Testing/JSONText.h>

#include <Common/BackendInstance.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using Classification = Common::DeviceInstanceClassification;

using Fakes::FakeBackend;
using Fakes::FakeDevice;
using Fakes::FakeDeviceManager;
using Fakes::Unused;
using Testing::ToText;

// An online instance, as the visitors see one.
std::shared_ptr<Fakes::FakeDeviceInstance> MakeInstance()
{
    auto instance = std::make_shared<Fakes::FakeDeviceInstance>("1");
    instance->state = Common::DeviceInstanceState::Online;
    return instance;
}

// Byte 9 is 0 among ones, so the fourth group prints as "0100"; this shows the bytes are written
// in order within each group.
Common::DeviceID const deviceID(Common::UUIDBytes{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2, 3, 4, 5, 6});
// Only the first and last bytes are nonzero, which pins the first and last characters of the
// printed UUID.
Common::DeviceInstanceID const instanceID(Common::UUIDBytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});

// Installs a fresh default FakeBackend as the global backend for each test; Manager gives access
// to the fake device manager inside that backend's layer, whose states and holders the visitors
// read.
class DeviceJSONTest : public testing::Test
{
protected:
    void SetUp() override { Common::SetBackendInstance(backend_); }
    void TearDown() override { Common::SetBackendInstance({}); }

    FakeDeviceManager& Manager() { return backend_->layer.manager; }

    // Returns the kind of the JSONSerializerException that the action throws, or -1 if it throws
    // nothing; any other exception type escapes and fails the test.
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
    // The values 6, -1 and 99 lie outside the named states and must all fall back to "notready".
    Case const cases[] = {{0, "notready"},  {1, "unmanaged"}, {2, "virtual"},  {3, "offline"}, {4, "outofsync"},
                          {5, "insync"},    {6, "notready"},  {-1, "notready"}, {99, "notready"}};
    FakeDevice const device(deviceID);
    for (Case const& testCase : cases)
    {
        SCOPED_TRACE(testCase.state);
        // States are keyed by device ID, so the same device object serializes to a different word
        // on each pass.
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
    auto const instance = MakeInstance();
    auto const device = std::make_shared<FakeDevice>(deviceID);
    // The instance is found through its holder device, and its classification comes from the
    // matching entry in that device's entries.
    Manager().holders[instance.get()] = device;
    for (Case const& testCase : cases)
    {
        SCOPED_TRACE(testCase.word);
        // The entries are replaced on each pass; the UUID printed is this entry's instanceID,
        // because the instance itself is built with only the string "1".
        device->entries = {{instanceID, testCase.classification, 0, instance, nullptr}};
        EXPECT_EQ(ToText(*instance), std::string(R"({"Classification":")") + testCase.word +
                                         R"(","UUID":"02000000-0000-0000-0000-000000000007"})");
    }
}

TEST_F(DeviceJSONTest, MissingDevicesAndInstancesAreNotFound)
{
    FakeDevice const unknownDevice(deviceID);
    Serialization::JSONSerializer serializer;
    // No state is set for deviceID here, so even a device built with that ID is not found.
    EXPECT_EQ(KindOf([&] { unknownDevice.Serialize(serializer); }), Serialization::JSONSerializerException::NotFound);

    // No device holds the instance.
    auto const instance = MakeInstance();
    EXPECT_EQ(KindOf([&] { instance->Serialize(serializer); }), Serialization::JSONSerializerException::NotFound);

    // The device holds no entry for it (the instance was removed).
    Manager().holders[instance.get()] = std::make_shared<FakeDevice>(deviceID);
    EXPECT_EQ(KindOf([&] { instance->Serialize(serializer); }), Serialization::JSONSerializerException::NotFound);
    // The failed calls leave the serializer's JSON null instead of half written.
    EXPECT_TRUE(serializer.GetJSON().is_null());
}

TEST_F(DeviceJSONTest, DevicesAndInstancesAreNotWrittenFromJSON)
{
    nlohmann::json const body = {{"UUID", "x"}};
    Serialization::JSONDeserializer deserializer(body);
    FakeDevice device(deviceID);
    Fakes::FakeDeviceInstance instance;
    // Any body is refused with ReadOnly, even though "UUID" is a field these types write.
    EXPECT_EQ(KindOf([&] { device.Deserialize(deserializer); }), Serialization::JSONSerializerException::ReadOnly);
    EXPECT_EQ(KindOf([&] { instance.Deserialize(deserializer); }), Serialization::JSONSerializerException::ReadOnly);
}

TEST_F(DeviceJSONTest, AnOcaDeviceThatIsNoInstanceIsTheWrongObject)
{
    // Only GetObject is overridden, so this object is an IOcaDevice but not a device instance.
    class BareOcaDevice : public OCAModel::IOcaDevice
    {
    public:
        std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification) const override { Unused(); }
    } const bare;
    Serialization::JSONSerializer serializer;
    EXPECT_EQ(KindOf([&] { bare.Serialize(serializer); }), Serialization::JSONSerializerException::WrongObject);
}

// Uses a plain TEST so that no global backend is installed; serializing then fails with a
// std::runtime_error rather than a JSONSerializerException.
TEST(DeviceJSONWithoutBackendTest, FailsWithTheAccessorsError)
{
    FakeDevice const device(deviceID);
    Serialization::JSONSerializer serializer;
    EXPECT_THROW(device.Serialize(serializer), std::runtime_error);
}
} // namespace
