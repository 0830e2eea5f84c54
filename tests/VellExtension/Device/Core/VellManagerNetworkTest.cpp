// The manager on real device networks, bound to loopback addresses only (the
// tests run in a private network namespace).

#include <VellExtension/Core/VellManager.h>

#include <VellExtension/Core/VellNetworkMaker.h>

#include <Testing/LogCapture.h>

#include <Vell/IVellNetwork.h>
#include <Vell/NetworkType.h>

#include <boost/endian/conversion.hpp>

#include <Testing/Bytes.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
using Testing::Bytes;
using VellExtension::VellManager;

// A frame's identification broadcast, laid out by hand: the header (source
// frame, destination all frames, source class 2, length 100, type 4) and the
// product type at byte 72.
std::vector<unsigned char> Identification(std::uint64_t frameID, std::uint8_t productType)
{
    // The 100 bytes start at zero, so any field not stored below stays zero. Each field is
    // little-endian, and the 64-bit frame ID is split high word first. For example,
    // 0x0000000A0000000B puts 0x0000000A at byte 0 and 0x0000000B at byte 4.
    std::vector<unsigned char> bytes(100, 0);
    boost::endian::store_little_u32(bytes.data() + 0, static_cast<std::uint32_t>(frameID >> 32));
    boost::endian::store_little_u32(bytes.data() + 4, static_cast<std::uint32_t>(frameID));
    boost::endian::store_little_u32(bytes.data() + 8, 0xFFFFFFFE);
    boost::endian::store_little_u32(bytes.data() + 12, 0xFFFFFFFD);
    boost::endian::store_little_u16(bytes.data() + 16, 2);
    boost::endian::store_little_u16(bytes.data() + 20, 100);
    boost::endian::store_little_u16(bytes.data() + 22, 4);
    bytes[72] = productType;
    return bytes;
}

void SendToLoopback(std::uint16_t port, std::vector<unsigned char> const& datagram)
{
    // A fresh UDP socket is used for each datagram. It is closed before the byte count is checked,
    // so a failed assertion cannot leave it open.
    int const socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto const sent = ::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
                               sizeof target);
    ::close(socket);
    // sendto gives -1 on failure, so matching the full size rules out both an error and a short
    // send.
    ASSERT_EQ(sent, static_cast<ssize_t>(datagram.size()));
}

// "bogus" cannot be bound. The manager logs the failure once, keeps no network, and its session
// settings report "offline".
TEST(VellManagerNetwork, AnAddressThatCannotBeBoundLeavesTheNetworkStopped)
{
    Testing::LogCapture log;
    VellManager manager;
    manager.RecallSettings(Bytes(R"({"network":"bogus"})"));
    EXPECT_EQ(log.Count("Network initialization failed."), 1);
    EXPECT_EQ(manager.TryGetNetwork().network, nullptr);
    auto const session = manager.StoreSessionSettings();
    // rfind with position 0 only matches at the start, so this checks a prefix; the interface list
    // that follows is not compared.
    EXPECT_EQ(std::string(session.begin(), session.end()).rfind(R"({"network":"offline",)", 0), 0u);
}

TEST(VellManagerNetwork, ANetworkSharesItsLifeWithItsType)
{
    std::weak_ptr<Vell::NetworkType const> type;
    std::weak_ptr<Vell::IVellNetwork> network;
    {
        // The type is moved into the network. After the move, the network's reference keeps the
        // type alive once this block no longer holds it.
        auto made = std::make_shared<Vell::AnyNetworkType const>(Vell::NetworkType::DynamicPortMode);
        type = made;
        auto running = VellExtension::MakeVellNetwork(std::move(made), "127.0.0.1");
        network = running;
        EXPECT_FALSE(type.expired());
        EXPECT_EQ(running->GetBindingAddress(), 0x7F000001u);
    }
    // Both expire once the block ends, so the type lives exactly as long as the network that holds
    // it.
    EXPECT_TRUE(network.expired());
    EXPECT_TRUE(type.expired());
}

TEST(VellManagerNetwork, AnOldNetworkHeldPastItsReplacementStillReceivesSafely)
{
    constexpr std::uint64_t FrameID = 0x0000000A0000000B;
    Testing::LogCapture log;
    VellManager manager;
    manager.RecallSettings(Bytes(R"({"network":"127.0.0.1"})"));
    // The network alone, without its tracker, so the manager can replace it.
    auto const old = manager.GetNetwork().network;
    ASSERT_NE(old, nullptr);
    // Recalling the same address still builds a new network rather than keeping the old one.
    manager.RecallSettings(Bytes(R"({"network":"127.0.0.1"})"));
    ASSERT_NE(manager.GetNetwork().network, old);

    // Its receive threads check every datagram against its network type.
    SendToLoopback(old->GetBindingPort(), Identification(FrameID, 5));
    // GetFrame throws UnknownFrameIdException until the identification has been received. The
    // predicate counts that throw as "not yet" and keeps polling.
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] {
        try
        {
            return old->GetFrame(FrameID).productType == 5;
        }
        catch (Vell::UnknownFrameIdException const&)
        {
            return false;
        }
    }));
    // Ends with the manager offline, so its current network is stopped by the manager and not left
    // to the destructor.
    manager.RecallSettings(Bytes(R"({"network":"offline"})"));
}
} // namespace
