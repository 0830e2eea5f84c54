/*
 * Checks that each OCA interface sets its objects' class identification and version by itself. It
 * builds minimal concrete objects and reads GetClassID and GetClassVersion through IOcaRoot.
 * RootStub, WorkerStub and SensorStub stack the do-nothing overrides that each interface layer
 * demands, so a leaf stub only adds its own operations and default-constructs its leaf interface.
 * The first test walks a table of factories and expected identities. The second builds a sensor
 * straight on its interface with an explicit identity, to show that a caller-supplied ID and
 * version are stored unchanged.
 */
#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaBooleanSensor.h>
#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaEventHandler.h>
#include <OCAModel/IOcaFirmwareManager.h>
#include <OCAModel/IOcaFloat32Actuator.h>
#include <OCAModel/IOcaFloat32Sensor.h>
#include <OCAModel/IOcaFrequencyActuator.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaLevelSensor.h>
#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/IOcaStringActuator.h>
#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/IOcaSubscriptionManager.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaUint64Sensor.h>
#include <OCAModel/IOcaUint8Sensor.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace OCAModel;

// Every stubbed operation returns this status, so no stub can pass for a working object. The tests
// in this file call only the identity readers, never these operations.
constexpr OcaStatus kNo = OcaStatusCode::NotImplemented;

// Minimal implementations: every operation answers "not implemented". The
// identity comes from the leaf interface alone.
template <typename Base>
class RootStub : public Base
{
public:
    // Object number 0 for every stub. The tests never register these objects anywhere, so no
    // number has to be unique.
    std::uint32_t GetObjectNumber() const override { return 0; }
    OcaStatus GetLockable(bool*) const override { return kNo; }
    OcaStatus Lock() override { return kNo; }
    OcaStatus Unlock() override { return kNo; }
    OcaStatus GetRole(std::string&) const override { return kNo; }
};

// Adds the worker-level operations on top of RootStub. The actuators and the block build on it
// directly, and the sensors build on it through SensorStub. The managers and the event handler
// skip it and derive from RootStub alone.
template <typename Base>
class WorkerStub : public RootStub<Base>
{
public:
    OcaStatus GetEnabled(bool&) override { return kNo; }
    OcaStatus SetEnabled(bool const&) override { return kNo; }
    OcaStatus GetPorts(std::vector<OcaPort>&) override { return kNo; }
    OcaStatus GetPortName(OcaPortID const&, std::string&) override { return kNo; }
    OcaStatus GetLabel(std::string&) override { return kNo; }
    OcaStatus SetLabel(std::string const&) override { return kNo; }
    OcaStatus GetOwner(std::uint32_t&) override { return kNo; }
    OcaStatus GetLatency(float&) override { return kNo; }
};

// The sensor layer adds only the reading state. Each sensor leaf still supplies its own reading
// call, because the signatures differ per value type: one bool, three numbers, three vectors, or
// GetString for text.
template <typename Base>
class SensorStub : public WorkerStub<Base>
{
public:
    OcaStatus GetReadingState(OcaSensorReadingState&) const override { return kNo; }
};

// Leaf stubs are final and default-constructible, which Make needs. Nothing here sets an identity,
// so whatever GetClassID returns comes from the leaf interface's default construction.
class BooleanActuator final : public WorkerStub<IOcaBooleanActuator>
{
public:
    OcaStatus GetSetting(bool&) const override { return kNo; }
    OcaStatus SetSetting(bool const&) override { return kNo; }
};

class Float32Actuator final : public WorkerStub<IOcaFloat32Actuator>
{
public:
    OcaStatus GetSetting(float&, float&, float&) override { return kNo; }
    OcaStatus SetSetting(float const&) override { return kNo; }
};

class StringActuator final : public WorkerStub<IOcaStringActuator>
{
public:
    OcaStatus GetSetting(std::string&) override { return kNo; }
    OcaStatus SetSetting(std::string const&) override { return kNo; }
    OcaStatus GetMaxLen(std::uint16_t&) override { return kNo; }
};

// Position, position name and position-enabled are each offered singly by index and as a whole
// list. Every one of them answers kNo.
class Switch final : public WorkerStub<IOcaSwitch>
{
public:
    OcaStatus GetPosition(unsigned short&, unsigned short&, unsigned short&) const override { return kNo; }
    OcaStatus SetPosition(unsigned short const&) override { return kNo; }
    OcaStatus GetPositionName(unsigned short const&, std::string&) const override { return kNo; }
    OcaStatus SetPositionName(unsigned short const&, std::string const&) override { return kNo; }
    OcaStatus GetPositionNames(std::vector<std::string>&) const override { return kNo; }
    OcaStatus SetPositionNames(std::vector<std::string> const&) override { return kNo; }
    OcaStatus GetPositionEnabled(unsigned short const&, bool&) const override { return kNo; }
    OcaStatus SetPositionEnabled(unsigned short const&, bool const&) override { return kNo; }
    OcaStatus GetPositionEnableds(std::vector<bool>&) const override { return kNo; }
    OcaStatus SetPositionEnableds(std::vector<bool> const&) override { return kNo; }
};

class Gain final : public WorkerStub<IOcaGain>
{
public:
    OcaStatus GetGain(float&, float&, float&) const override { return kNo; }
    OcaStatus SetGain(float const&) override { return kNo; }
};

class FrequencyActuator final : public WorkerStub<IOcaFrequencyActuator>
{
public:
    OcaStatus GetFrequency(float&, float&, float&) const override { return kNo; }
    OcaStatus SetFrequency(float const&) override { return kNo; }
};

class BooleanSensor final : public SensorStub<IOcaBooleanSensor>
{
public:
    OcaStatus GetReading(bool&) override { return kNo; }
};

class Uint8Sensor final : public SensorStub<IOcaUint8Sensor>
{
public:
    OcaStatus GetReading(std::uint8_t&, std::uint8_t&, std::uint8_t&) override { return kNo; }
};

class Uint64Sensor final : public SensorStub<IOcaUint64Sensor>
{
public:
    OcaStatus GetReading(std::uint64_t&, std::uint64_t&, std::uint64_t&) override { return kNo; }
};

class Float32Sensor final : public SensorStub<IOcaFloat32Sensor>
{
public:
    OcaStatus GetReading(float&, float&, float&) const override { return kNo; }
};

class StringSensor final : public SensorStub<IOcaStringSensor>
{
public:
    OcaStatus GetString(std::string&) override { return kNo; }
    OcaStatus GetMaxLen(std::uint16_t&) override { return kNo; }
    OcaStatus SetMaxLen(std::uint16_t const&) override { return kNo; }
};

// The expected ID for this leaf ends in 32768, the largest field in the case table. That value
// still fits the uint16_t fields of a class ID.
class ImpedanceSweepDataSensor final : public SensorStub<IOcaVellImpedanceSweepDataSensor>
{
public:
    OcaStatus GetReading(std::vector<float>&, std::vector<float>&, std::vector<float>&) const override
    {
        return kNo;
    }
};

class LevelSensor final : public SensorStub<IOcaLevelSensor>
{
public:
    OcaStatus GetReading(float&, float&, float&) const override { return kNo; }
};

// GetType returns a plain number, not a status, so it answers 0 instead of kNo.
class Block final : public WorkerStub<IOcaBlock>
{
public:
    std::uint32_t GetType() const override { return 0; }
    OcaStatus GetMembers(std::vector<OcaObjectIdentification>&) const override { return kNo; }
    OcaStatus GetSignalPaths(std::map<unsigned short, OcaSignalPath>&) override { return kNo; }
};

// The managers derive straight from RootStub. Here GetEnabled is const and SetEnabled matches the
// device manager's own signatures, not the worker ones.
class DeviceManager final : public RootStub<IOcaDeviceManager>
{
public:
    OcaStatus GetDeviceName(std::string&) const override { return kNo; }
    OcaStatus GetEnabled(bool&) const override { return kNo; }
    OcaStatus GetManagers(std::vector<OcaManagerDescriptor>&) const override { return kNo; }
    OcaStatus GetMessage(std::string&) const override { return kNo; }
    OcaStatus GetModelDescription(OcaModelDescription&) const override { return kNo; }
    OcaStatus GetModelGUID(OcaModelGUID&) const override { return kNo; }
    OcaStatus GetSerialNumber(std::string&) const override { return kNo; }
    OcaStatus GetState(OcaDeviceState&) const override { return kNo; }
    // GetBusy yields an int rather than a status, so the stub answers 0.
    int GetBusy() override { return 0; }
    OcaStatus SetDeviceName(std::string const&) override { return kNo; }
    OcaStatus SetEnabled(bool const&) override { return kNo; }
    OcaStatus SetMessage(std::string const&) override { return kNo; }
};

class FirmwareManager final : public RootStub<IOcaFirmwareManager>
{
public:
    OcaStatus GetComponentVersions(std::vector<OcaVersion>&) const override { return kNo; }
    OcaStatus StartUpdateProcess() override { return kNo; }
    OcaStatus BeginActiveImageUpdate(OcaComponent&) override { return kNo; }
    OcaStatus AddImageData(unsigned int, std::vector<std::uint8_t> const&) override { return kNo; }
    OcaStatus VerifyImage(std::vector<std::uint8_t> const&) override { return kNo; }
    OcaStatus EndActiveImageUpdate() override { return kNo; }
    OcaStatus BeginPassiveComponentUpdate(OcaComponent const&, std::vector<std::uint8_t> const&,
                                          std::string const&) override
    {
        return kNo;
    }
    OcaStatus EndUpdateProcess() override { return kNo; }
};

class SubscriptionManager final : public RootStub<IOcaSubscriptionManager>
{
public:
    // GetState reports a state value rather than a status, so it answers Delivering instead of
    // kNo.
    int GetState() const override { return Delivering; }
    OcaStatus AddSubscription(OcaEvent const&, std::weak_ptr<IOcaEventHandler> const&,
                              std::vector<std::uint8_t> const&) override
    {
        return kNo;
    }
    OcaStatus RemoveSubscription(OcaEvent const&, std::weak_ptr<IOcaEventHandler> const&) override { return kNo; }
    OcaStatus DisableNotifications() override { return kNo; }
    OcaStatus ReEnableNotifications() override { return kNo; }
};

class PowerManager final : public RootStub<IOcaPowerManager>
{
public:
    OcaStatus GetState(OcaPowerState&) const override { return kNo; }
    OcaStatus SetState(OcaPowerState const&) override { return kNo; }
};

class EventHandler final : public RootStub<IOcaEventHandler>
{
public:
    OcaStatus GetLabel(std::string&) override { return kNo; }
    OcaStatus SetLabel(std::string const&) override { return kNo; }
    OcaStatus GetOwner(std::uint32_t&) override { return kNo; }
    // The event is dropped. OnEvent returns nothing, so there is no status to report.
    void OnEvent(std::vector<std::uint8_t> const&, std::weak_ptr<OcaEventData> const&) override {}
};

// Wraps construction in a factory so the case table can stay a constant array, and each loop
// iteration builds, checks and destroys its own object. The unique_ptr<T> converts to
// unique_ptr<IOcaRoot>, which compiles only when T publicly derives from IOcaRoot.
template <typename T>
std::function<std::unique_ptr<IOcaRoot>()> Make()
{
    return [] { return std::make_unique<T>(); };
}

TEST(OcaClassIdentity, EachLeafStampsItsOwnClassIDAndVersion)
{
    struct Case
    {
        // Label used only in failure traces.
        char const* leaf;
        std::function<std::unique_ptr<IOcaRoot>()> make;
        // The expected class ID is compared element by element, so both the length and every field
        // must match. The block expects three fields, {1, 1, 3}; the boolean actuator expects
        // five, {1, 1, 1, 1, 1}.
        std::vector<std::uint16_t> classID;
    };
    // The expected IDs group by prefix. The actuator leaves, switch, gain and frequency actuator
    // start 1.1.1; the sensors start 1.1.2; the block is 1.1.3; the managers start 1.3; the event
    // handler is 1.2.8.
    Case const cases[] = {
        {"IOcaBooleanActuator", Make<BooleanActuator>(), {1, 1, 1, 1, 1}},
        {"IOcaFloat32Actuator", Make<Float32Actuator>(), {1, 1, 1, 1, 10}},
        {"IOcaStringActuator", Make<StringActuator>(), {1, 1, 1, 1, 12}},
        {"IOcaSwitch", Make<Switch>(), {1, 1, 1, 4}},
        {"IOcaGain", Make<Gain>(), {1, 1, 1, 5}},
        {"IOcaFrequencyActuator", Make<FrequencyActuator>(), {1, 1, 1, 8}},
        {"IOcaBooleanSensor", Make<BooleanSensor>(), {1, 1, 2, 1, 1}},
        {"IOcaUint8Sensor", Make<Uint8Sensor>(), {1, 1, 2, 1, 6}},
        {"IOcaUint64Sensor", Make<Uint64Sensor>(), {1, 1, 2, 1, 9}},
        {"IOcaFloat32Sensor", Make<Float32Sensor>(), {1, 1, 2, 1, 10}},
        {"IOcaStringSensor", Make<StringSensor>(), {1, 1, 2, 1, 12}},
        {"IOcaVellImpedanceSweepDataSensor", Make<ImpedanceSweepDataSensor>(), {1, 1, 2, 1, 32768}},
        {"IOcaLevelSensor", Make<LevelSensor>(), {1, 1, 2, 2}},
        {"IOcaBlock", Make<Block>(), {1, 1, 3}},
        {"IOcaDeviceManager", Make<DeviceManager>(), {1, 3, 1}},
        {"IOcaFirmwareManager", Make<FirmwareManager>(), {1, 3, 3}},
        {"IOcaSubscriptionManager", Make<SubscriptionManager>(), {1, 3, 4}},
        {"IOcaPowerManager", Make<PowerManager>(), {1, 3, 5}},
        {"IOcaEventHandler", Make<EventHandler>(), {1, 2, 8}},
    };
    for (auto const& c : cases)
    {
        // Tags any failure in this iteration with the leaf's name. Without it, EXPECT_EQ would not
        // say which case failed.
        SCOPED_TRACE(c.leaf);
        auto const object = c.make();
        // Read through IOcaRoot, so the leaf's identity must survive being seen as the root type.
        EXPECT_EQ(object->GetClassID(), c.classID);
        // Every leaf in the table expects class version 1.
        EXPECT_EQ(object->GetClassVersion(), 1);
    }
}

TEST(OcaClassIdentity, BaseInterfacesPassTheGivenIdentityThrough)
{
    // An interface without an identity of its own stores exactly what it is
    // given, whatever leaf it is later used as.
    class GivenUint8Sensor final : public IOcaUint8Sensor
    {
    public:
        // RootStub has no constructor taking arguments, so it could only default-construct its
        // base. To hand IOcaUint8Sensor the ID {7, 7} and version 3, this class derives from the
        // interface directly and repeats every override.
        GivenUint8Sensor() : IOcaUint8Sensor({7, 7}, 3) {}
        std::uint32_t GetObjectNumber() const override { return 0; }
        OcaStatus GetLockable(bool*) const override { return kNo; }
        OcaStatus Lock() override { return kNo; }
        OcaStatus Unlock() override { return kNo; }
        OcaStatus GetRole(std::string&) const override { return kNo; }
        OcaStatus GetEnabled(bool&) override { return kNo; }
        OcaStatus SetEnabled(bool const&) override { return kNo; }
        OcaStatus GetPorts(std::vector<OcaPort>&) override { return kNo; }
        OcaStatus GetPortName(OcaPortID const&, std::string&) override { return kNo; }
        OcaStatus GetLabel(std::string&) override { return kNo; }
        OcaStatus SetLabel(std::string const&) override { return kNo; }
        OcaStatus GetOwner(std::uint32_t&) override { return kNo; }
        OcaStatus GetLatency(float&) override { return kNo; }
        OcaStatus GetReadingState(OcaSensorReadingState&) const override { return kNo; }
        OcaStatus GetReading(std::uint8_t&, std::uint8_t&, std::uint8_t&) override { return kNo; }
    };
    GivenUint8Sensor const sensor;
    // The stored ID is exactly the two given fields, not the five-field ID the table above expects
    // for an IOcaUint8Sensor leaf.
    EXPECT_EQ(sensor.GetClassID(), (std::vector<std::uint16_t>{7, 7}));
    // The version is the given 3, not the 1 that every leaf default gives above.
    EXPECT_EQ(sensor.GetClassVersion(), 3);
}
} // namespace
