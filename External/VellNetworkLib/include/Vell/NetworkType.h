#pragma once

// A network type fixes, for one device network, the ports the host listens on
// and sends to, the host's class, the message type of its heartbeat, and which
// received messages are acceptable.
//
//   port mode   receive port            transmit port               heartbeat type
//   0           GetReceivePortImpl      GetFixedTransmitPortImpl    4
//   2           0 (system picks one)    GetDynamicTransmitPortImpl  12
//   other       0 (system picks one)    GetDynamicTransmitPortImpl  9
//
// AnyNetworkType is the one implementation: host class 6, ports 6004, 6000 and
// 6017; it clears the two top bits of a received sourceClass and refuses
// messages whose sourceClass is 1 or 6 (6 is the host's own class). The port
// mode is fixed at construction, so a network type may be read from any thread.

#include <Vell/MessageHeader.h>

#include <cstddef>
#include <cstdint>

namespace Vell
{
class NetworkType
{
public:
    // Any integer is a port mode; these two are the ones with ports of their own.
    enum PortMode : int
    {
        FixedPortMode = 0,
        DynamicPortMode = 2,
    };

    explicit NetworkType(PortMode portMode);
    virtual ~NetworkType();

    virtual std::uint16_t GetBroadcastType() const;
    virtual std::uint16_t GetHostClassId() const = 0;
    // Normalises a received header in place before anything else reads it.
    virtual void ProcessMessage(MSG_CmdHdr& header) const = 0;
    virtual bool IsValidMessageForNetworkType(MSG_CmdHdr const& header) const = 0;
    virtual std::uint16_t GetReceivePortImpl() const = 0;
    virtual std::uint16_t GetFixedTransmitPortImpl() const = 0;
    virtual std::uint16_t GetDynamicTransmitPortImpl() const = 0;

    PortMode GetPortMode() const { return portMode_; }
    std::uint16_t GetReceivePort() const;
    std::uint16_t GetTransmitPort() const;

    // A datagram is valid when it holds a header, its signed `length` is
    // neither negative nor greater than the datagram, and, unless `safeMode`
    // (a frame in a safe mode is accepted from any class), the network type
    // accepts its header.
    bool IsDataValidMessage(char const* data, std::size_t length, bool safeMode) const;

    // Lets one network type ask another about a header.
    bool CallIsValidMessageForNetworkType(NetworkType const& other, MSG_CmdHdr const& header) const;

private:
    PortMode portMode_;
};

class AnyNetworkType final : public NetworkType
{
public:
    explicit AnyNetworkType(PortMode portMode);

    std::uint16_t GetHostClassId() const override;
    void ProcessMessage(MSG_CmdHdr& header) const override;
    bool IsValidMessageForNetworkType(MSG_CmdHdr const& header) const override;
    std::uint16_t GetReceivePortImpl() const override;
    std::uint16_t GetFixedTransmitPortImpl() const override;
    std::uint16_t GetDynamicTransmitPortImpl() const override;
};
} // namespace Vell
