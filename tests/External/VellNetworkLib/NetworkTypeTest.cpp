/*
 * Tests the rules of each network type. These are the port and broadcast values chosen by port
 * mode, which received datagrams are accepted with and without safe mode, and how ProcessMessage
 * normalises the source class. It also checks the doubling retry timeouts of
 * StandardTimeoutBehavior.
 */
#include <Vell/NetworkType.h>

#include <Vell/TimeoutBehavior.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using Vell::AnyNetworkType;
using Vell::NetworkType;

TEST(NetworkType, PortModeTable)
{
    struct Case
    {
        int mode;
        std::uint16_t receivePort;
        std::uint16_t transmitPort;
        std::uint16_t broadcastType;
    };
    // Modes 0 and 2 have their own values. Every other mode tried here, 1, 7 and -1, falls back to
    // the same values.
    Case const cases[] = {{0, 6004, 6000, 4}, {2, 0, 6017, 12}, {1, 0, 6017, 9}, {7, 0, 6017, 9},
                          {-1, 0, 6017, 9}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.mode);
        AnyNetworkType const type{NetworkType::PortMode{c.mode}};
        EXPECT_EQ(type.GetReceivePort(), c.receivePort);
        EXPECT_EQ(type.GetTransmitPort(), c.transmitPort);
        EXPECT_EQ(type.GetBroadcastType(), c.broadcastType);
        EXPECT_EQ(type.GetHostClassId(), 6);
    }
}

// Copies only as much of the header as fits, so a 27-byte datagram holds a truncated header.
std::vector<char> Datagram(std::size_t size, std::uint16_t length, std::uint16_t sourceClass)
{
    std::vector<char> data(size, 0);
    MSG_CmdHdr header{};
    header.length = length;
    header.sourceClass = sourceClass;
    std::memcpy(data.data(), &header, std::min(size, sizeof header));
    return data;
}

TEST(NetworkType, IsDataValidMessage)
{
    struct Case
    {
        char const* name;
        std::size_t size;
        std::uint16_t length;
        std::uint16_t sourceClass;
        bool safeMode;
        bool valid;
    };
    // These rows show the rules. A datagram under 28 bytes, with a negative length, or with a
    // length beyond the datagram is rejected in both modes. Source classes 6 and 1 pass only in
    // safe mode, while classes 0 and 2 always pass. The class is checked as received, so 0x4006 is
    // not treated as 6.
    Case const cases[] = {
        {"27 bytes", 27, 27, 2, false, false},
        {"27 bytes, safe mode", 27, 27, 2, true, false},
        {"negative length", 40, 0x8000, 2, false, false},
        {"negative length, safe mode", 40, 0x8000, 2, true, false},
        {"length one beyond the datagram", 40, 41, 2, false, false},
        {"length one beyond the datagram, safe mode", 40, 41, 2, true, false},
        {"length equals the datagram, class 2", 40, 40, 2, false, true},
        {"length shorter than the datagram", 40, 32, 2, false, true},
        {"host class 6", 40, 40, 6, false, false},
        {"host class 6, safe mode", 40, 40, 6, true, true},
        {"class 1", 40, 40, 1, false, false},
        {"class 1, safe mode", 40, 40, 1, true, true},
        {"class 0", 40, 40, 0, false, true},
        {"unnormalised 0x4006 is not class 6", 40, 40, 0x4006, false, true},
    };
    AnyNetworkType const type{NetworkType::DynamicPortMode};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const data = Datagram(c.size, c.length, c.sourceClass);
        EXPECT_EQ(type.IsDataValidMessage(data.data(), data.size(), c.safeMode), c.valid);
    }
    // Null data is rejected even with safe mode on.
    EXPECT_FALSE(type.IsDataValidMessage(nullptr, 40, true));
}

TEST(NetworkType, ProcessMessageClearsTheTopClassBitsOnly)
{
    AnyNetworkType const type{NetworkType::DynamicPortMode};
    auto data = Datagram(40, 40, 0x4006);
    data[0] = 0x12;
    data[23] = 0x34;
    auto expected = data;
    // sourceClass is stored little-endian at bytes 16 and 17, so clearing its top bits changes
    // only the high byte at 17.
    expected[17] = 0; // 0x4006 -> 0x0006

    MSG_CmdHdr header = Vell::ReadHeader(data.data());
    type.ProcessMessage(header);
    std::memcpy(data.data(), &header, sizeof header);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(header.sourceClass, 6);
    // Once normalised, class 6 is rejected outside safe mode.
    EXPECT_FALSE(type.IsDataValidMessage(data.data(), data.size(), false));

    MSG_CmdHdr both{};
    // With both top bits set, clearing them turns 0xC002 into 2.
    both.sourceClass = 0xC002;
    type.ProcessMessage(both);
    EXPECT_EQ(both.sourceClass, 2);
}

TEST(NetworkType, AsksAnotherNetworkType)
{
    AnyNetworkType const a{NetworkType::DynamicPortMode};
    AnyNetworkType const b{NetworkType::FixedPortMode};
    MSG_CmdHdr header{};
    header.sourceClass = 6;
    // The check is answered by b's rules, called through a: class 6 is refused and class 3 is
    // allowed.
    EXPECT_FALSE(a.CallIsValidMessageForNetworkType(b, header));
    header.sourceClass = 3;
    EXPECT_TRUE(a.CallIsValidMessageForNetworkType(b, header));
}

TEST(StandardTimeoutBehavior, Values)
{
    Vell::StandardTimeoutBehavior const policy;
    EXPECT_EQ(policy.GetInitialTimeout(), 125);
    EXPECT_EQ(policy.GetNumAttempts(), 6);
    // Each attempt doubles the previous timeout, giving 125 << n for n from 0 to 5.
    int const expected[] = {125, 250, 500, 1000, 2000, 4000};
    for (int n = 0; n < 6; ++n)
    {
        EXPECT_EQ(policy.GetAttemptTimeout(n), expected[n]) << n;
    }
    EXPECT_EQ(policy.GetAttemptTimeout(32), 125) << "the shift count is taken modulo 32";
}
} // namespace
