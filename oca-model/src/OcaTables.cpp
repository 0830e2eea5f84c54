// The property and event tables of the OCA classes. They are exported from
// the extension library; the server reads IOcaRoot::Events from here.
// constinit: the tables are ready before any constructor of either
// deliverable runs.

#include <OCAModel/IOcaAgent.h>
#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaBooleanActuator.h>
#include <OCAModel/IOcaBooleanSensor.h>
#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaFirmwareManager.h>
#include <OCAModel/IOcaFloat32Actuator.h>
#include <OCAModel/IOcaFloat32Sensor.h>
#include <OCAModel/IOcaFrequencyActuator.h>
#include <OCAModel/IOcaGain.h>
#include <OCAModel/IOcaInt32Actuator.h>
#include <OCAModel/IOcaInt32Sensor.h>
#include <OCAModel/IOcaLevelSensor.h>
#include <OCAModel/IOcaPowerManager.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSensor.h>
#include <OCAModel/IOcaStringActuator.h>
#include <OCAModel/IOcaStringSensor.h>
#include <OCAModel/IOcaSubscriptionManager.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaTemperatureSensor.h>
#include <OCAModel/IOcaUint16Sensor.h>
#include <OCAModel/IOcaUint32Sensor.h>
#include <OCAModel/IOcaUint64Actuator.h>
#include <OCAModel/IOcaUint64Sensor.h>
#include <OCAModel/IOcaUint8Sensor.h>
#include <OCAModel/IOcaWorker.h>
#include <OCAModel/OcaPropertyTables.h>

namespace OCAModel
{
// Events every object can emit: 1.1 property changed.
constinit std::array<OcaEventID, 1> const IOcaRoot::Events{OcaEventID{1, 1}};
// Subscription-manager events, in order 3.1 (notifications disabled) and 3.2 (re-enabled).
constinit std::array<OcaEventID, 2> const IOcaSubscriptionManager::Events{OcaEventID{3, 1}, OcaEventID{3, 2}};

constinit std::array<OcaPropertyID, 2> const IOcaRoot::Attributes{{{1, 1}, {1, 2}}};
constinit std::array<OcaPropertyID, 2> const IOcaAgent::Attributes{{{2, 1}, {2, 2}}};
// Agent and worker both use IDs 2.1 and 2.2 but have separate tables. A property ID alone
// therefore does not name a property; it must be read together with the emitting object's class.
constinit std::array<OcaPropertyID, 5> const IOcaWorker::Attributes{{{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}};
constinit std::array<OcaPropertyID, 1> const IOcaSensor::Attributes{{{3, 1}}};
// Block and sensor share level 3. Block's 3.2 is the member list, which is reported as ItemAdded
// or ItemDeleted changes instead of CurrentChanged.
constinit std::array<OcaPropertyID, 4> const IOcaBlock::Attributes{{{3, 1}, {3, 2}, {3, 3}, {3, 4}}};
constinit std::array<OcaPropertyID, 3> const IOcaSwitch::Attributes{{{4, 1}, {4, 2}, {4, 3}}};

// Each of these level-4 classes has a single property 4.1, so the same ID means something
// different depending on the emitter's class.
constinit std::array<OcaPropertyID, 1> const IOcaGain::Attributes{{{4, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaFrequencyActuator::Attributes{{{4, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaLevelSensor::Attributes{{{4, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaTemperatureSensor::Attributes{{{4, 1}}};

// Level-5 value classes with one property each, 5.1. Its changed value travels in the interface's
// own type, for example std::uint64_t for IOcaUint64Sensor.
constinit std::array<OcaPropertyID, 1> const IOcaBooleanActuator::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaBooleanSensor::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaFloat32Actuator::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaFloat32Sensor::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaInt32Actuator::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaInt32Sensor::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaUint8Sensor::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaUint16Sensor::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaUint32Sensor::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaUint64Sensor::Attributes{{{5, 1}}};
// IOcaUint32Actuator and IOcaUint64Actuator share the same single-entry layout, although the first
// has only a table and no interface class.
constinit std::array<OcaPropertyID, 1> const IOcaUint32Actuator::Attributes{{{5, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaUint64Actuator::Attributes{{{5, 1}}};

// The two string classes have a second property, 5.2, so their tables hold two entries.
constinit std::array<OcaPropertyID, 2> const IOcaStringSensor::Attributes{{{5, 1}, {5, 2}}};
constinit std::array<OcaPropertyID, 2> const IOcaStringActuator::Attributes{{{5, 1}, {5, 2}}};

// Thirteen entries in index order, so entry i holds 3.(i+1): Attributes[0] is 3.1 and
// Attributes[12] is 3.13.
constinit std::array<OcaPropertyID, 13> const IOcaDeviceManager::Attributes{
    {{3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {3, 8}, {3, 9}, {3, 10}, {3, 11}, {3, 12}, {3, 13}}};
// Power manager: five properties, 3.1 to 3.5, in index order.
constinit std::array<OcaPropertyID, 5> const IOcaPowerManager::Attributes{{{3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}};
constinit std::array<OcaPropertyID, 1> const IOcaFirmwareManager::Attributes{{{3, 1}}};
constinit std::array<OcaPropertyID, 1> const IOcaSubscriptionManager::Attributes{{{3, 1}}};
// Defined here under the namespaces declared in OcaPropertyTables.h, with the same constinit
// guarantee as the class tables.
constinit std::array<OcaPropertyID, 1> const IOcaSecurityManager::Attributes{{{3, 1}}};
constinit std::array<OcaPropertyID, 2> const IOcaNetworkManager::Attributes{{{3, 1}, {3, 2}}};
} // namespace OCAModel
