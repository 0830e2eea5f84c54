// The status block base: its two parent-managed children, the monitor and
// temperature caches, the read each monitor record schedules, and the
// stored caches with the ways a stored document can be wrong.

#include <VellExtension/Status/BaseVellStatus.h>

#include "GenericItemFixture.h"

#include <VellExtension/Generic/VellStringSensor.h>

#include <Logger/Base64.h>
#include <OCAModel/SequentialOcaONoGenerator.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using VellExtension::BaseVellItem;
using VellExtension::BaseVellStatus;
using VellExtension::IVellDeviceTemperatureDataItem;
using VellExtension::tagMonitorData_t;
using VellExtension::VellStringSensor;
using TemperatureData = IVellDeviceTemperatureDataItem::TemperatureData;

// A temperature item whose record is whatever the test puts in data, so the device can be given or
// denied one with a known content.
class FixedTemperatureItem final : public IVellDeviceTemperatureDataItem
{
public:
    TemperatureData GetData() const override { return data; }
    TemperatureData data{};
};

// Builds a monitor record whose byte i is first + i, wrapping past 255. MonitorRecord(1) starts 1,
// 2, 3 and MonitorRecord(100) starts 100, 101, 102, so two records with different first values
// differ in every byte.
tagMonitorData_t MonitorRecord(std::uint8_t first)
{
    std::uint8_t bytes[sizeof(tagMonitorData_t)];
    for (std::size_t index = 0; index < sizeof(bytes); ++index)
    {
        bytes[index] = static_cast<std::uint8_t>(first + index);
    }
    tagMonitorData_t record;
    // The bytes are copied in whole, so building the record needs no knowledge of its fields.
    std::memcpy(&record, bytes, sizeof(record));
    return record;
}

// Records are compared as byte vectors, so a mismatch shows which bytes differ.
std::vector<unsigned char> BytesOf(tagMonitorData_t const& record)
{
    std::vector<unsigned char> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// Base64 of size copies of fill, for writing stored caches of a chosen decoded length; Encoded(24,
// 0x5A) is the stored form of a 24-byte temperature record of 0x5A.
std::string Encoded(std::size_t size, unsigned char fill)
{
    return Serialization::Base64Encode(std::vector<unsigned char>(size, fill));
}

class BaseVellStatusTest : public Testing::GenericItemTest
{
protected:
    // Object numbers start at 4200, so the block's two children take 4200 and 4201.
    OCAModel::SequentialOcaONoGenerator numbers{4200};
    // The block is built with the fixture's Emitter as its own number, which the children then
    // report as both parent and owner.
    std::shared_ptr<BaseVellStatus> status =
        std::make_shared<BaseVellStatus>(numbers, "Dev.Status", Emitter, Owner, device);
};

TEST_F(BaseVellStatusTest, BuildsTwoEmptyParentManagedStringSensors)
{
    struct Case
    {
        std::shared_ptr<VellStringSensor> child;
        char const* role;
        std::uint32_t number;
        std::uint16_t maxLen;
    };
    // The status text allows 8 characters and its reason 256.
    Case const cases[] = {
        {status->GetStatusParam(), "Dev.Status.Status", 4200, 8},
        {status->GetStatusReasonParam(), "Dev.Status.StatusReason", 4201, 256},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.role);
        ASSERT_NE(c.child, nullptr);
        EXPECT_EQ(c.child->GetVellClassID(), c.role);
        EXPECT_EQ(c.child->GetObjectNumber(), c.number);
        EXPECT_EQ(c.child->GetParentID(), Emitter);
        EXPECT_TRUE(c.child->GetParentManagesPhysical());
        std::uint16_t maxLen = 0;
        c.child->GetMaxLen(maxLen);
        EXPECT_EQ(maxLen, c.maxLen);
        // Seeded with text so the check proves that GetString overwrites it with the empty string.
        std::string text = "stale";
        c.child->GetString(text);
        EXPECT_EQ(text, "");
        std::uint32_t owner = 0;
        c.child->GetOwner(owner);
        EXPECT_EQ(owner, Emitter);
    }
    // Building the block takes exactly two numbers from the generator, one per child.
    EXPECT_EQ(numbers.GenerateONo(), 4202u);
}

TEST_F(BaseVellStatusTest, AFreshBlockStoresZeroCachesAndTheChildrensLabelsOnly)
{
    auto const stored = status->SerializeItem();
    // Base64 turns each three zero bytes into AAAA, so 80 A characters are 60 zero bytes of
    // monitor data and the 32 below are 24 zero bytes of temperature, the sizes the length cases
    // later insist on.
    EXPECT_EQ(stored.at("PhysData"), std::string(80, 'A'));
    EXPECT_EQ(stored.at("PhysTemp"), std::string(32, 'A'));
    EXPECT_EQ(stored.at("Label"), "");
    ASSERT_TRUE(stored.at("Children").is_array());
    EXPECT_EQ(stored.at("Children").size(), 2u);
    for (auto const& child : stored.at("Children"))
    {
        // Each child stores nothing but an empty label.
        EXPECT_EQ(child.at("Data"), nlohmann::json::parse(R"({"Label":""})"));
    }
}

TEST_F(BaseVellStatusTest, TwoMonitorRecordsBeforeTheReadScheduleItOnceAndKeepTheSecond)
{
    // Clearing first means the FromPhysical seen afterwards comes from the two records alone.
    status->ClearScheduledTransfer();
    auto const before = device.Invalidations();
    status->MonitorDataUpdate(MonitorRecord(1));
    status->MonitorDataUpdate(MonitorRecord(100));
    EXPECT_EQ(status->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    // Two records before the read invalidate the device once, and the later record replaces the
    // earlier one in the cache.
    EXPECT_EQ(device.Invalidations(), before + 1);
    EXPECT_EQ(BytesOf(status->ReadPhysicalMonitorData()), BytesOf(MonitorRecord(100)));
}

TEST_F(BaseVellStatusTest, TheChildrensSchedulingLandsOnTheBlockWhichWritesNothing)
{
    status->ClearScheduledTransfer();
    // A child scheduling a read puts the schedule on the block, which manages the children's
    // physical side.
    status->GetStatusReasonParam()->ScheduleTransferFromPhysical();
    EXPECT_EQ(status->GetScheduledTransfer(), BaseVellItem::FromPhysical);
    // A transfer to the device does not consume the scheduled read, so the block still waits for
    // FromPhysical.
    status->TransferToPhysical();
    EXPECT_EQ(status->GetScheduledTransfer(), BaseVellItem::FromPhysical);
}

TEST_F(BaseVellStatusTest, TheTemperatureComesFromTheDevicesItemWhenThereIsOne)
{
    // With no temperature item on the device, the read gives a value-initialized record.
    EXPECT_EQ(status->ReadPhysicalTemperature(), TemperatureData{});
    auto const item = std::make_shared<FixedTemperatureItem>();
    item->data.fill(0x5A);
    device.SetTemperatureDataItem(item);
    EXPECT_EQ(status->ReadPhysicalTemperature(), item->data);
    // Without the item again, the last record read stays.
    device.SetTemperatureDataItem(nullptr);
    // After the item is removed, the last record read is still returned and is also what gets
    // stored.
    EXPECT_EQ(status->ReadPhysicalTemperature(), item->data);
    EXPECT_EQ(status->SerializeItem().at("PhysTemp"), Encoded(24, 0x5A));
}

TEST_F(BaseVellStatusTest, RecallRestoresBothCachesAndSchedulesARead)
{
    status->MonitorDataUpdate(MonitorRecord(7));
    auto const item = std::make_shared<FixedTemperatureItem>();
    item->data.fill(0xC3);
    device.SetTemperatureDataItem(item);
    status->ReadPhysicalTemperature();
    device.SetTemperatureDataItem(nullptr);
    // Dumping and parsing again gives the stored document as it would come back from text.
    auto const stored = nlohmann::json::parse(status->SerializeItem().dump());

    OCAModel::SequentialOcaONoGenerator others{5000};
    // This block has another generator and object number 4300, yet the test expects it to take the
    // same document and serialize back to it unchanged.
    BaseVellStatus recalled(others, "Dev.Status", 4300, Owner, device);
    // Cleared so that the FromPhysical checked last can only have been scheduled by
    // DeserializeItem.
    recalled.ClearScheduledTransfer();
    recalled.DeserializeItem(stored);
    EXPECT_EQ(BytesOf(recalled.ReadPhysicalMonitorData()), BytesOf(MonitorRecord(7)));
    EXPECT_EQ(recalled.ReadPhysicalTemperature(), item->data);
    EXPECT_EQ(recalled.SerializeItem(), stored);
    EXPECT_EQ(recalled.GetScheduledTransfer(), BaseVellItem::FromPhysical);
}

TEST_F(BaseVellStatusTest, AStoredCacheOfTheWrongShapeChangesNeitherCache)
{
    status->MonitorDataUpdate(MonitorRecord(9));
    auto const before = status->SerializeItem();
    enum class Failure
    {
        Length,
        Base64,
        Type,
    };
    struct Case
    {
        char const* name;
        nlohmann::json data;
        nlohmann::json temperature;
        Failure failure;
    };
    // Each length case is one byte short of or over the 60 monitor bytes or 24 temperature bytes,
    // while the other cache keeps its valid length.
    Case const cases[] = {
        {"59 monitor bytes", Encoded(59, 1), Encoded(24, 1), Failure::Length},
        {"61 monitor bytes", Encoded(61, 1), Encoded(24, 1), Failure::Length},
        {"23 temperature bytes", Encoded(60, 1), Encoded(23, 1), Failure::Length},
        {"25 temperature bytes", Encoded(60, 1), Encoded(25, 1), Failure::Length},
        {"monitor data not Base64", "not base64!", Encoded(24, 1), Failure::Base64},
        {"temperature not Base64", Encoded(60, 1), "AAA", Failure::Base64},
        {"monitor data a number", 60, Encoded(24, 1), Failure::Type},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case starts from the document of the block holding MonitorRecord(9) and replaces
        // only the two cache keys.
        auto stored = before;
        stored["PhysData"] = c.data;
        stored["PhysTemp"] = c.temperature;
        switch (c.failure)
        {
        case Failure::Length:
            try
            {
                status->DeserializeItem(stored);
                // Reached only if a wrong length was accepted without an exception.
                ADD_FAILURE() << "recalled";
            }
            catch (std::runtime_error const& error)
            {
                EXPECT_STREQ(error.what(), "Fatal serialize/deserialize BaseVellStatus");
            }
            break;
        case Failure::Base64:
            EXPECT_THROW(status->DeserializeItem(stored), Serialization::Base64Exception);
            break;
        case Failure::Type:
            EXPECT_THROW(status->DeserializeItem(stored), nlohmann::json::type_error);
            break;
        }
        // Even when only the temperature is wrong, the valid monitor bytes of the same document
        // are not taken, so both caches stay as before.
        EXPECT_EQ(status->SerializeItem(), before);
    }
}

TEST_F(BaseVellStatusTest, ARemovedChildFailsAndAnAbsentCacheKeyKeepsTheCache)
{
    status->MonitorDataUpdate(MonitorRecord(3));
    auto const before = status->SerializeItem();
    auto stored = before;
    // With both cache keys absent, DeserializeItem leaves the caches as they were rather than
    // zeroing them.
    stored.erase("PhysData");
    stored.erase("PhysTemp");
    status->DeserializeItem(stored);
    EXPECT_EQ(status->SerializeItem(), before);

    // Once the status child is removed, its getter throws instead of returning null, while the
    // reason child is still found.
    status->RemoveChild(status->GetStatusParam());
    EXPECT_THROW(status->GetStatusParam(), std::logic_error);
    EXPECT_NE(status->GetStatusReasonParam(), nullptr);
}
} // namespace
