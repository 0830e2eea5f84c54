/*
 * Checks the static property and event tables of the OCA interfaces. Each std::array of IDs is
 * flattened into (level, index) pairs and compared with an expected list. Vector equality checks
 * both count and order, so an added, dropped or reordered entry fails. SCOPED_TRACE names the
 * table in that failure.
 */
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

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace OCAModel;

using Pairs = std::vector<std::pair<int, int>>;

// Turns a property table into (DefLevel, PropertyIndex) pairs that EXPECT_EQ can compare and
// print. N is deduced from the array, so a table of any length works.
template <std::size_t N>
Pairs Entries(std::array<OcaPropertyID, N> const& table)
{
    Pairs pairs;
    for (auto const& id : table)
    {
        pairs.emplace_back(id.DefLevel, id.PropertyIndex);
    }
    return pairs;
}

// The same for event tables. A second overload is needed because the index field here is
// EventIndex.
template <std::size_t N>
Pairs Entries(std::array<OcaEventID, N> const& table)
{
    Pairs pairs;
    for (auto const& id : table)
    {
        pairs.emplace_back(id.DefLevel, id.EventIndex);
    }
    return pairs;
}

TEST(OcaTables, AttributesHoldExactlyTheClassesProperties)
{
    // Expectations shared by several classes: the single property 5.1, the pair 5.1 and 5.2 for
    // both string classes, and 3.1 to 3.13 for the device manager.
    Pairs const valueOnly{{5, 1}};
    Pairs const text{{5, 1}, {5, 2}};
    Pairs const deviceManager{{3, 1}, {3, 2}, {3, 3}, {3, 4},  {3, 5},  {3, 6}, {3, 7},
                              {3, 8}, {3, 9}, {3, 10}, {3, 11}, {3, 12}, {3, 13}};
    struct Case
    {
        char const* table;
        Pairs actual;
        Pairs expected;
    };
    // Every expected list uses one definition level only. For example, IOcaRoot holds 1.1 and 1.2,
    // IOcaWorker holds 2.1 to 2.5, and IOcaSensor holds just 3.1, with none of the worker's
    // entries.
    Case const cases[] = {
        {"IOcaRoot", Entries(IOcaRoot::Attributes), {{1, 1}, {1, 2}}},
        {"IOcaAgent", Entries(IOcaAgent::Attributes), {{2, 1}, {2, 2}}},
        {"IOcaWorker", Entries(IOcaWorker::Attributes), {{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}},
        {"IOcaSensor", Entries(IOcaSensor::Attributes), {{3, 1}}},
        {"IOcaBlock", Entries(IOcaBlock::Attributes), {{3, 1}, {3, 2}, {3, 3}, {3, 4}}},
        {"IOcaSwitch", Entries(IOcaSwitch::Attributes), {{4, 1}, {4, 2}, {4, 3}}},
        {"IOcaGain", Entries(IOcaGain::Attributes), {{4, 1}}},
        {"IOcaFrequencyActuator", Entries(IOcaFrequencyActuator::Attributes), {{4, 1}}},
        {"IOcaLevelSensor", Entries(IOcaLevelSensor::Attributes), {{4, 1}}},
        {"IOcaTemperatureSensor", Entries(IOcaTemperatureSensor::Attributes), {{4, 1}}},
        {"IOcaBooleanActuator", Entries(IOcaBooleanActuator::Attributes), valueOnly},
        {"IOcaBooleanSensor", Entries(IOcaBooleanSensor::Attributes), valueOnly},
        {"IOcaFloat32Actuator", Entries(IOcaFloat32Actuator::Attributes), valueOnly},
        {"IOcaFloat32Sensor", Entries(IOcaFloat32Sensor::Attributes), valueOnly},
        {"IOcaInt32Actuator", Entries(IOcaInt32Actuator::Attributes), valueOnly},
        {"IOcaInt32Sensor", Entries(IOcaInt32Sensor::Attributes), valueOnly},
        {"IOcaUint8Sensor", Entries(IOcaUint8Sensor::Attributes), valueOnly},
        {"IOcaUint16Sensor", Entries(IOcaUint16Sensor::Attributes), valueOnly},
        {"IOcaUint32Sensor", Entries(IOcaUint32Sensor::Attributes), valueOnly},
        {"IOcaUint64Sensor", Entries(IOcaUint64Sensor::Attributes), valueOnly},
        {"IOcaUint32Actuator", Entries(IOcaUint32Actuator::Attributes), valueOnly},
        {"IOcaUint64Actuator", Entries(IOcaUint64Actuator::Attributes), valueOnly},
        {"IOcaStringSensor", Entries(IOcaStringSensor::Attributes), text},
        {"IOcaStringActuator", Entries(IOcaStringActuator::Attributes), text},
        {"IOcaDeviceManager", Entries(IOcaDeviceManager::Attributes), deviceManager},
        {"IOcaPowerManager", Entries(IOcaPowerManager::Attributes), {{3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}},
        {"IOcaFirmwareManager", Entries(IOcaFirmwareManager::Attributes), {{3, 1}}},
        {"IOcaSubscriptionManager", Entries(IOcaSubscriptionManager::Attributes), {{3, 1}}},
        {"IOcaSecurityManager", Entries(IOcaSecurityManager::Attributes), {{3, 1}}},
        {"IOcaNetworkManager", Entries(IOcaNetworkManager::Attributes), {{3, 1}, {3, 2}}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.table);
        // Compared as whole lists, so a single wrong index in, say, IOcaSwitch's 4.1 to 4.3 fails
        // only that case.
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(OcaTables, EventTables)
{
    // IOcaRoot has exactly one event, 1.1. The event-data test in the value-types file reads it as
    // Events[0].
    EXPECT_EQ(Entries(IOcaRoot::Events), (Pairs{{1, 1}}));
    // The subscription manager has two events at level 3, indices 1 and 2.
    EXPECT_EQ(Entries(IOcaSubscriptionManager::Events), (Pairs{{3, 1}, {3, 2}}));
}
} // namespace
