/*
 * Tests how the interface handler turns a getifaddrs-style list into Network::Interface values. A
 * hand-built list covers every kind of entry, and then the real Enumerator is run for loopback and
 * its index bounds. AddressList owns both the entries and the socket addresses they point to.
 * AppendInterfaces walks the list from Head through ifa_next.
 */
#include <Network/NetworkInterface.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

namespace
{
// An interface address list as getifaddrs hands it out, built by hand.
class AddressList
{
public:
    void AddIPv4(char const* name, char const* address)
    {
        // A deque does not move existing elements on emplace_back, so the sockaddr pointers stored
        // in earlier entries stay valid.
        auto& in = ipv4_.emplace_back();
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in.sin_addr);
        Append(name, reinterpret_cast<sockaddr*>(&in));
    }

    void AddLink(char const* name, std::vector<unsigned char> const& hardware)
    {
        auto& link = links_.emplace_back();
        link.sll_family = AF_PACKET;
        // sll_addr holds at most 8 bytes. The tests pass hardware addresses of 4, 6 or 8 bytes.
        link.sll_halen = static_cast<unsigned char>(hardware.size());
        std::copy(hardware.begin(), hardware.end(), link.sll_addr);
        Append(name, reinterpret_cast<sockaddr*>(&link));
    }

    void AddWithoutAddress(char const* name) { Append(name, nullptr); }

    ifaddrs const* Head() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    void Append(char const* name, sockaddr* address)
    {
        // emplace_back value-initialises the ifaddrs, so the new entry's ifa_next and other fields
        // start null until the next Append links it.
        auto& entry = entries_.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_addr = address;
        if (entries_.size() > 1)
        {
            entries_[entries_.size() - 2].ifa_next = &entry;
        }
    }

    std::deque<ifaddrs> entries_;
    std::deque<sockaddr_in> ipv4_;
    std::deque<sockaddr_ll> links_;
};

TEST(NetworkInterface, ListsIPv4InterfacesByNameWithTheirHardwareAddress)
{
    AddressList list;
    list.AddLink("lo", {0, 0, 0, 0, 0, 0});
    list.AddIPv4("lo", "127.0.0.1");
    list.AddLink("eth0", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    list.AddIPv4("eth0", "192.168.1.20");
    list.AddIPv4("eth0", "192.168.1.21"); // the last one listed wins
    list.AddLink("wlan0", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}); // no IPv4 address: not listed
    list.AddWithoutAddress("tun0");
    list.AddIPv4("tun0", "10.0.0.1"); // no link entry
    list.AddLink("ib0", {0x80, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}); // long: bytes 1 to 6
    list.AddIPv4("ib0", "10.1.0.1");
    list.AddLink("sit0", {0x01, 0x02, 0x03, 0x04}); // short: none
    list.AddIPv4("sit0", "0.0.0.0");

    std::vector<Network::Interface> interfaces;
    Network::NetworkInterfaceHandler::AppendInterfaces(list.Head(), interfaces);

    struct Expected
    {
        char const* name;
        char const* address;
        char const* mac;
        bool connected;
    };
    std::vector<Expected> const expected = {
        {"eth0", "192.168.1.21", "00:1a:2b:3c:4d:5e", true},
        {"ib0", "10.1.0.1", "00:01:02:03:04:05", true},
        {"lo", "127.0.0.1", "", true},
        {"sit0", "0.0.0.0", "", false},
        {"tun0", "10.0.0.1", "", true},
    };
    ASSERT_EQ(interfaces.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(interfaces[i].GetName(), expected[i].name);
        EXPECT_EQ(interfaces[i].GetAddress(), expected[i].address);
        EXPECT_EQ(interfaces[i].GetMacAddress(), expected[i].mac);
        EXPECT_EQ(interfaces[i].GetDescription(), "");
        EXPECT_EQ(interfaces[i].IsConnected(), expected[i].connected);
    }
}

TEST(NetworkInterface, FormatsHardwareAddressesInLowerCasePairs)
{
    std::array<unsigned char, 6> const bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(Network::FormatMacAddress(bytes.data()), "00:1a:2b:3c:4d:5e");
}

TEST(NetworkInterface, OnlyTheExactZeroAddressIsNotConnected)
{
    EXPECT_FALSE(Network::Interface("0.0.0.0", "", "x", "").IsConnected());
    EXPECT_TRUE(Network::Interface("", "", "x", "").IsConnected());
    // The comparison is on the exact string, so an empty address or one with a trailing space
    // counts as connected.
    EXPECT_TRUE(Network::Interface("0.0.0.0 ", "", "x", "").IsConnected());
}

// The system's own listing: loopback is there, without a hardware address.
TEST(NetworkInterface, EnumeratorListsLoopbackWithoutHardwareAddress)
{
    Network::Enumerator enumerator;
    bool found = false;
    // Lists the machine's own interfaces, so only loopback is checked by name.
    for (std::uint32_t i = 0; i < enumerator.NumInterfaces(); ++i)
    {
        auto const item = enumerator.GetInterface(static_cast<int>(i));
        if (item.GetName() == "lo")
        {
            found = true;
            EXPECT_EQ(item.GetAddress(), "127.0.0.1");
            EXPECT_EQ(item.GetMacAddress(), "");
            EXPECT_EQ(item.GetDescription(), "");
        }
    }
    EXPECT_TRUE(found);
    // Both a negative index and an index equal to the count must throw rather than read outside
    // the list.
    EXPECT_THROW(enumerator.GetInterface(-1), std::out_of_range);
    EXPECT_THROW(enumerator.GetInterface(static_cast<int>(enumerator.NumInterfaces())), std::out_of_range);
}
} // namespace
