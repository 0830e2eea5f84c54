#pragma once

// The sending side of the device network's socket, as the frame table and the
// heartbeat see it. Network::Server is the implementation; tests put a
// recording fake in its place and feed the frame table synthetic datagrams.
//
// Sends are fire-and-forget: each copies the bytes and returns at once; the
// result says only whether a socket exists. Any thread may call.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Network
{
class IServer
{
public:
    virtual ~IServer() = default;

    // Unicast to an IPv4 address (host byte order) and port.
    virtual bool SendPacket(std::uint32_t address, std::uint16_t port, char const* data,
                            std::size_t length) = 0;
    // To 255.255.255.255 at the transmit port.
    virtual bool SendBroadcast(char const* data, std::size_t length) = 0;

    // The bound IPv4 address in host byte order; 0xFFFFFFFF when unknown.
    virtual std::uint32_t GetBindingAddress() const = 0;
    // The bound port; 0 when unknown.
    virtual std::uint16_t GetBindingPort() const = 0;

    // One-shot waits on the server's timer, run on its threads.
    virtual std::uint32_t AyncWaitFor(std::uint32_t milliseconds, std::function<void()> function) = 0;
    virtual bool CancelWait(std::uint32_t ticket) = 0;
};
} // namespace Network
