#pragma once

// What the status items' tests build: monitor records and temperature
// records from their fields, the amplifier's replies to the status requests
// from the wire layouts (not from the item's records), and a handler that
// counts the property changes of chosen objects.

#include <Fakes/OcaEventHandler.h>
#include <Fakes/VellNetwork.h>
#include <Testing/LogCapture.h>

#include <VellExtension/Generic/VellNumericalSensor.h>
#include <VellExtension/Generic/VellStringSensor.h>
#include <VellExtension/Items/BaseVellItem.h>
#include <VellExtension/Items/IVellDeviceInstance.h>
#include <VellExtension/Items/IVellDeviceTemperatureDataItem.h>
#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Messages/MonitorData.h>

#include <gtest/gtest.h>

#include <OCAModel/IOcaRoot.h>

#include <boost/endian/conversion.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Testing
{
// Where the tests lay out a status block: its own object number and its
// first child's; and a status flag word's "on" bit.
inline constexpr std::uint32_t StatusBlockNumber = 4100;
inline constexpr std::uint32_t StatusFirstChild = 4200;
inline constexpr std::uint16_t FlagOn = 0x0001;

// A monitor record with device status A at 0, power-supply status C at 48
// and each channel's flags word at 4 + 8 x channel.
inline ::VellExtension::tagMonitorData_t MonitorOf(std::uint16_t a, std::uint16_t c,
                                                 std::array<std::uint32_t, 4> flags = {})
{
    std::array<unsigned char, sizeof(::VellExtension::tagMonitorData_t)> bytes{};
    boost::endian::store_little_u16(bytes.data(), a);
    boost::endian::store_little_u16(bytes.data() + 48, c);
    for (std::size_t channel = 0; channel < flags.size(); ++channel)
    {
        boost::endian::store_little_u32(bytes.data() + 4 + 8 * channel, flags[channel]);
    }
    ::VellExtension::tagMonitorData_t record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

// A temperature record whose byte i is first + i.
inline ::VellExtension::IVellDeviceTemperatureDataItem::TemperatureData CountingTemperatures(std::uint8_t first)
{
    ::VellExtension::IVellDeviceTemperatureDataItem::TemperatureData data{};
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        data[i] = static_cast<std::uint8_t>(first + i);
    }
    return data;
}

// A temperature item that hands out a fixed record.
class FixedTemperatures final : public ::VellExtension::IVellDeviceTemperatureDataItem
{
public:
    TemperatureData GetData() const override { return data; }
    TemperatureData data{};
};

// A hardware status reply (806) of `size` bytes with `word` in the two bytes
// before the checksum, where the platform's record has it.
inline std::vector<char> HardwareStatusReply(Fakes::FakeVellNetwork::Request const& request, std::size_t size,
                                             std::uint16_t word)
{
    std::vector<char> payload(size > 32 ? size - 32 : 0);
    if (payload.size() >= 2)
    {
        boost::endian::store_little_u16(reinterpret_cast<unsigned char*>(payload.data() + payload.size() - 2), word);
    }
    return Fakes::FakeVellNetwork::ReplyTo(request, 806, size, payload);
}

// The payload of int32 values from offset 28.
inline std::vector<char> Int32Payload(std::initializer_list<std::int32_t> values)
{
    std::vector<char> payload;
    for (auto const value : values)
    {
        unsigned char bytes[4];
        boost::endian::store_little_s32(bytes, value);
        payload.insert(payload.end(), bytes, bytes + 4);
    }
    return payload;
}

// The texts of the captured lines of `severity` or worse, in order.
inline std::vector<std::string> LinesUpTo(LogCapture const& log, Common::Severity severity)
{
    std::vector<std::string> found;
    for (auto const& line : log.Lines())
    {
        if (line.severity <= severity)
        {
            found.push_back(line.text);
        }
    }
    return found;
}

inline std::string TextOf(std::shared_ptr<::VellExtension::VellStringSensor> const& sensor)
{
    std::string text;
    sensor->GetString(text);
    return text;
}

// A numerical sensor's reading, minimum and maximum.
template <typename T, typename I>
std::array<T, 3> ReadingOf(::VellExtension::VellNumericalSensor<T, I>& sensor)
{
    std::array<T, 3> reading{};
    sensor.GetReading(reading[0], reading[1], reading[2]);
    return reading;
}

// A child a block built and manages, with the role it must have.
struct ExpectedChild
{
    std::shared_ptr<::VellExtension::BaseVellItem> child;
    char const* role;
};

// The children exist, have their roles, consecutive object numbers from
// `first`, the block as parent and are parent-managed.
inline void ExpectParentManagedChildren(std::span<ExpectedChild const> children, std::uint32_t first,
                                        std::uint32_t block)
{
    for (auto const& expected : children)
    {
        SCOPED_TRACE(expected.role);
        ASSERT_NE(expected.child, nullptr);
        EXPECT_EQ(expected.child->GetVellClassID(), expected.role);
        EXPECT_EQ(expected.child->GetID(), first++);
        EXPECT_EQ(expected.child->GetParentID(), block);
        EXPECT_TRUE(expected.child->GetParentManagesPhysical());
    }
}

// Counts the property changes of the objects it is subscribed to.
class ChangeCounter
{
public:
    void Subscribe(::VellExtension::IVellDeviceInstance& device, std::initializer_list<std::uint32_t> emitters)
    {
        for (auto const emitter : emitters)
        {
            device.GetSubscriptionManager()->AddSubscription({emitter, OCAModel::IOcaRoot::Events[0]}, handler, {});
        }
    }

    std::size_t Of(std::uint32_t emitter) const
    {
        std::size_t count = 0;
        for (auto const& change : handler->PropertyChanges())
        {
            count += change->EmitterONo == emitter ? 1 : 0;
        }
        return count;
    }

    std::size_t All() const { return handler->PropertyChanges().size(); }

    std::shared_ptr<Fakes::RecordingOcaEventHandler> handler = std::make_shared<Fakes::RecordingOcaEventHandler>();
};
} // namespace Testing
