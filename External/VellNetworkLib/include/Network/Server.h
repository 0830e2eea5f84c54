#pragma once

// The device network's only socket: one UDP socket bound to the host's address
// with SO_BROADCAST set (no address reuse), a pool of receive threads that hand
// each datagram to the registered receivers, and three ways of sending.
//
// Threads: n = the hardware thread count when it is 5 or more, else 4. Each
// receive thread blocks in its own receive on the socket with its own
// 4096-byte buffer reused for every datagram; the kernel hands each datagram
// to one waiting thread, so a slow receiver on one thread does not stop
// reception. A longer datagram arrives cut to its first 4096 bytes; the buffer
// bytes after the datagram are zero. One more thread runs the server's I/O
// context: the timer's functions and the sends that had to wait.
//
// Dispatch: on the thread that received the datagram, every receiver listed
// (EventSource) is called in turn without the list's mutex; a receiver must be
// safe for concurrent calls. Datagrams from a non-IPv4 sender are dropped. An
// exception from a receiver is logged at Error and never ends a thread or the
// receive chain.
//
// Sends never block and return true at once; their outcome is not observed.
// A send is made at once without waiting; only when the socket's buffer is
// full are the bytes copied and sent from the context's thread. At most
// `ServerSettings::maxFallbackSends` such copies wait at a time; a send that
// finds them all taken sends nothing and returns false, as does every send
// without a socket (once destruction has begun).
//
// Destruction: the socket is released and shut down, which ends every
// receive; the receive threads are joined, the context stopped and its thread
// joined, then the timer (pending waits dropped unrun) and the context go,
// with the copies still waiting (dropped unsent); the socket's own context
// goes last, after everything that holds the socket. Receivers must have
// removed themselves before, and the server must not be destroyed on one of
// its own threads.
//
// Boost.Asio stays behind the pointer to the implementation.

#include <Network/IServer.h>
#include <Network/ServerEventHandler.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct sockaddr;

namespace boost::asio::ip
{
class udp;
template <typename InternetProtocol>
class basic_endpoint;
} // namespace boost::asio::ip

namespace Network
{
using UdpEndpoint = boost::asio::ip::basic_endpoint<boost::asio::ip::udp>;

// What came of handing a datagram to the socket without waiting.
enum class ImmediateSend
{
    Done,       // sent, or failed for good (the outcome is not observed)
    BufferFull, // the socket's buffer has no room now
};

// Hands one datagram to the socket (its native handle) without waiting. The
// server's own calls sendto; tests put one in its place that finds the buffer
// full.
using ImmediateSender = std::function<ImmediateSend(int socket, char const* data, std::size_t length,
                                                    sockaddr const* to, std::size_t toLength)>;

struct ServerSettings
{
    static constexpr std::size_t DefaultMaxFallbackSends = 256;

    // Copies of datagrams that may wait at a time for room in a full socket
    // buffer; each holds up to one datagram.
    std::size_t maxFallbackSends = DefaultMaxFallbackSends;
    // Empty: sendto with MSG_DONTWAIT.
    ImmediateSender immediateSend;
};

class Server : public IServer,
               public EventSource<ServerEventHandler>,
               public std::enable_shared_from_this<Server>
{
public:
    static constexpr std::size_t ReceiveBufferSize = 4096;

    // Binds to the address text (IPv4, or IPv6 with an optional scope) and the
    // receive port (0: the system picks one) and starts receiving. Raises
    // AddressInUseException when the address and port are taken,
    // CouldNotCreateListenerException for any other failure; nothing is left
    // running then.
    Server(std::string const& address, std::uint16_t receivePort, std::uint16_t transmitPort,
           ServerSettings settings = {});
    ~Server() override;

    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    bool SendPacket(std::uint32_t address, std::uint16_t port, char const* data,
                    std::size_t length) override;
    bool SendBroadcast(char const* data, std::size_t length) override;
    bool SendReply(std::shared_ptr<UdpEndpoint> const& to, char const* data, std::size_t length);

    std::uint32_t GetBindingAddress() const override;
    std::uint16_t GetBindingPort() const override;

    std::uint32_t AyncWaitFor(std::uint32_t milliseconds, std::function<void()> function) override;
    bool CancelWait(std::uint32_t ticket) override;

    std::size_t GetThreadCount() const;

    // The number of receive threads for a hardware thread count (0: unknown).
    static std::size_t ReceiveThreadCount(unsigned hardwareThreads);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
} // namespace Network
