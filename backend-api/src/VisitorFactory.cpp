#include <Serialization/VisitorFactory.h>

#include <Serialization/DeviceVisitors.h>
#include <Serialization/EventVisitors.h>
#include <Serialization/OcaManagerVisitors.h>
#include <Serialization/OcaObjectVisitors.h>
#include <Serialization/OcaValueTypeVisitors.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstanceEvent.h>
#include <Common/IDeviceManagerEvent.h>
#include <Common/IEvent.h>

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaBooleanSensor.h>
#include <OCAModel/IOcaDevice.h>
#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaFirmwareManager.h>
#include <OCAModel/IOcaFrequencyActuator.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaLevelSensor.h>
#include <OCAModel/IOcaManager.h>
#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaTemperatureSensor.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>
#include <OCAModel/OcaDescriptors.h>
#include <OCAModel/OcaIdentifiers.h>
#include <OCAModel/OcaPorts.h>

#include <array>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>

namespace Serialization
{
namespace
{
template <typename Object, typename Visitor>
constexpr VisitorFactoryRow Row(char const* objectType, char const* visitor)
{
    return {objectType, visitor,
            [](Common::IJSONObject const& object) { return dynamic_cast<Object const*>(&object) != nullptr; },
            [](VisitorAction const& action) {
                Visitor made;
                action(made);
            }};
}

using namespace OCAModel;

// Walked top to bottom; the first row whose type the object has wins.
constexpr std::array visitorTable{
    Row<Common::IDeviceManagerDeviceDiscoveryEvent, IDeviceManagerDeviceDiscoveryEventVisitor>(
        "IDeviceManagerDeviceDiscoveryEvent", "IDeviceManagerDeviceDiscoveryEventVisitor"),
    Row<Common::IDeviceManagerDeviceUpdateEvent, IDeviceManagerDeviceUpdateEventVisitor>(
        "IDeviceManagerDeviceUpdateEvent", "IDeviceManagerDeviceUpdateEventVisitor"),
    Row<Common::IDeviceManagerEvent, IDeviceManagerEventVisitor>("IDeviceManagerEvent", "IDeviceManagerEventVisitor"),
    Row<Common::IDeviceInstanceEvent, IDeviceInstanceEventVisitor>("IDeviceInstanceEvent",
                                                                   "IDeviceInstanceEventVisitor"),
    Row<Common::IEvent, IEventVisitor>("IEvent", "IEventVisitor"),
    Row<Common::IDevice, IDeviceVisitor>("IDevice", "IDeviceVisitor"),
    Row<OcaManagerDescriptor, OcaManagerDescriptorVisitor>("OcaManagerDescriptor", "OcaManagerDescriptorVisitor"),
    Row<OcaPortID, OcaPortVisitor>("OcaPortID", "OcaPortVisitor"),
    Row<OcaClassIdentification, OcaClassIdentificationVisitor>("OcaClassIdentification",
                                                               "OcaClassIdentificationVisitor"),
    Row<OcaObjectIdentification, OcaObjectIdentificationVisitor>("OcaObjectIdentification",
                                                                 "OcaObjectIdentificationVisitor"),
    Row<OcaPort, OcaPortVisitor>("OcaPort", "OcaPortVisitor"),
    Row<OcaVersion, OcaVersionVisitor>("OcaVersion", "OcaVersionVisitor"),
    Row<OcaEventID, OcaEventIDVisitor>("OcaEventID", "OcaEventIDVisitor"),
    Row<IOcaVellImpedanceSweepDataSensor, OcaVellImpedanceSweepDataSensorVisitor>(
        "IOcaVellImpedanceSweepDataSensor", "OcaVellImpedanceSweepDataSensorVisitor"),
    Row<IOcaDevice, OcaDeviceInstanceVisitor>("IOcaDevice", "OcaDeviceInstanceVisitor"),
    Row<IOcaDeviceManager, OcaDeviceManagerVisitor>("IOcaDeviceManager", "OcaDeviceManagerVisitor"),
    Row<IOcaBlock, OcaBlockVisitor>("IOcaBlock", "OcaBlockVisitor"),
    Row<IOcaGain, OcaGainVisitor>("IOcaGain", "OcaGainVisitor"),
    Row<IOcaSwitch, OcaSwitchVisitor>("IOcaSwitch", "OcaSwitchVisitor"),
    Row<IOcaBooleanActuator, OcaBooleanActuatorVisitor>("IOcaBooleanActuator", "OcaBooleanActuatorVisitor"),
    Row<IOcaTemperatureSensor, OcaTemperatureSensorVisitor>("IOcaTemperatureSensor", "OcaTemperatureSensorVisitor"),
    Row<IOcaLevelSensor, OcaLevelSensorVisitor>("IOcaLevelSensor", "OcaLevelSensorVisitor"),
    Row<IOcaFrequencyActuator, OcaFrequencyActuatorVisitor>("IOcaFrequencyActuator", "OcaFrequencyActuatorVisitor"),
    Row<IOcaFirmwareManager, OcaFirmwareManagerVisitor>("IOcaFirmwareManager", "OcaFirmwareManagerVisitor"),
    Row<IOcaPowerManager, OcaPowerManagerVisitor>("IOcaPowerManager", "OcaPowerManagerVisitor"),
    Row<IOcaInt32Actuator, OcaTypedActuatorVisitor<std::int32_t, IOcaInt32Actuator>>(
        "IOcaInt32Actuator", "OcaTypedActuatorVisitor<int>"),
    Row<IOcaFloat32Actuator, OcaTypedActuatorVisitor<float, IOcaFloat32Actuator>>(
        "IOcaFloat32Actuator", "OcaTypedActuatorVisitor<float>"),
    Row<IOcaFloat32Sensor, OcaTypedSensorVisitor<float, IOcaFloat32Sensor>>("IOcaFloat32Sensor",
                                                                             "OcaTypedSensorVisitor<float>"),
    Row<IOcaUint8Sensor, OcaTypedSensorVisitor<std::uint8_t, IOcaUint8Sensor>>(
        "IOcaUint8Sensor", "OcaTypedSensorVisitor<unsigned char>"),
    Row<IOcaUint16Sensor, OcaTypedSensorVisitor<std::uint16_t, IOcaUint16Sensor>>(
        "IOcaUint16Sensor", "OcaTypedSensorVisitor<unsigned short>"),
    Row<IOcaUint32Sensor, OcaTypedSensorVisitor<std::uint32_t, IOcaUint32Sensor>>(
        "IOcaUint32Sensor", "OcaTypedSensorVisitor<unsigned int>"),
    Row<IOcaUint64Sensor, OcaTypedSensorVisitor<std::uint64_t, IOcaUint64Sensor>>(
        "IOcaUint64Sensor", "OcaTypedSensorVisitor<unsigned long long>"),
    Row<IOcaUint64Actuator, OcaTypedActuatorVisitor<std::uint64_t, IOcaUint64Actuator>>(
        "IOcaUint64Actuator", "OcaTypedActuatorVisitor<unsigned long long>"),
    Row<IOcaBooleanSensor, OcaBooleanSensorVisitor>("IOcaBooleanSensor", "OcaBooleanSensorVisitor"),
    Row<IOcaStringSensor, OcaStringSensorVisitor>("IOcaStringSensor", "OcaStringSensorVisitor"),
    Row<IOcaInt32Sensor, OcaTypedSensorVisitor<std::int32_t, IOcaInt32Sensor>>("IOcaInt32Sensor",
                                                                                "OcaTypedSensorVisitor<int>"),
    Row<IOcaWorker, OcaWorkerVisitor>("IOcaWorker", "OcaWorkerVisitor"),
    Row<IOcaManager, OcaManagerVisitor>("IOcaManager", "OcaManagerVisitor"),
    // Never reached: every actuator and sensor is a worker, so the worker row
    // above wins, and one without a row of its own (a string actuator, a bare
    // basic actuator) is written with the worker's keys only. The two rows
    // stay so the table names every visitor of the family; moving them above
    // the worker row would add actuator and sensor keys to that JSON.
    Row<IOcaActuator, OcaActuatorVisitor>("IOcaActuator", "OcaActuatorVisitor"),
    Row<IOcaSensor, OcaSensorVisitor>("IOcaSensor", "OcaSensorVisitor"),
    Row<IOcaRoot, OcaRootVisitor>("IOcaRoot", "OcaRootVisitor"),
};

// The first row the object's type matches, or nullptr.
VisitorFactoryRow const* WalkTable(Common::IJSONObject const& object)
{
    for (VisitorFactoryRow const& row : visitorTable)
    {
        if (row.matches(object))
        {
            return &row;
        }
    }
    return nullptr;
}

// The walk's answer depends on the object's dynamic type alone, and each row
// above the match costs a failed dynamic_cast through deep virtual bases: the
// walk was a third of a one-item PUT's work on the request pool. So each
// thread keeps the answer per type it met: no lock, and a type is walked once
// per thread. Keyed by the type_info's
// address: no library is ever unloaded, so an address never names another
// type, and a type with two addresses merely has two entries.
VisitorFactoryRow const* RowFor(Common::IJSONObject const& object)
{
    thread_local std::unordered_map<std::type_info const*, VisitorFactoryRow const*> known;
    std::type_info const* const type = &typeid(object);
    auto const found = known.find(type);
    if (found != known.end())
    {
        return found->second;
    }
    VisitorFactoryRow const* const row = WalkTable(object);
    known.emplace(type, row);
    return row;
}
} // namespace

void CreateVisitor(Common::IJSONObject const& object, VisitorAction const& action)
{
    VisitorFactoryRow const* const row = RowFor(object);
    if (row == nullptr)
    {
        throw std::runtime_error("Serialization of object type not supported.");
    }
    row->run(action);
}

std::span<VisitorFactoryRow const> GetVisitorFactoryTable()
{
    return visitorTable;
}
} // namespace Serialization
