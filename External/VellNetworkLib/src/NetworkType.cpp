/*
 * Maps a port mode to a broadcast type and to receive and transmit ports. It also filters received
 * data: the data must be complete by its declared length, and, unless in safe mode, must pass the
 * subclass's source-class test. AnyNetworkType supplies host class 6 and fixed port numbers. It
 * rejects source classes 1 and 6, and masks the source class of a processed header to its low 14
 * bits.
 */
#include <Vell/NetworkType.h>

#include <Vell/Message.h>

namespace Vell
{
namespace
{
constexpr std::uint16_t HostClass = 6;
constexpr std::uint16_t RefusedClass = 1;
constexpr std::uint16_t ClassMask = 0x3FFF;

constexpr std::uint16_t ReceivePort = 6004;
constexpr std::uint16_t FixedTransmitPort = 6000;
constexpr std::uint16_t DynamicTransmitPort = 6017;

constexpr std::uint16_t FixedModeBroadcastType = 4;
constexpr std::uint16_t DynamicModeBroadcastType = 12;
constexpr std::uint16_t OtherModeBroadcastType = 9;
} // namespace

NetworkType::NetworkType(PortMode portMode) : portMode_(portMode) {}

NetworkType::~NetworkType() = default;

std::uint16_t NetworkType::GetBroadcastType() const
{
    // There is no default branch: any mode other than the two listed gets 9.
    switch (portMode_)
    {
    case FixedPortMode:
        return FixedModeBroadcastType;
    case DynamicPortMode:
        return DynamicModeBroadcastType;
    }
    return OtherModeBroadcastType;
}

std::uint16_t NetworkType::GetReceivePort() const
{
    // Outside fixed mode the receive port is 0.
    return portMode_ == FixedPortMode ? GetReceivePortImpl() : std::uint16_t{0};
}

std::uint16_t NetworkType::GetTransmitPort() const
{
    return portMode_ == FixedPortMode ? GetFixedTransmitPortImpl() : GetDynamicTransmitPortImpl();
}

bool NetworkType::IsDataValidMessage(char const* data, std::size_t length, bool safeMode) const
{
    if (!IsCompleteMessage(data, length))
    {
        return false;
    }
    // Safe mode skips the class test but still needs a complete message.
    return safeMode || IsValidMessageForNetworkType(ReadHeader(data));
}

bool NetworkType::CallIsValidMessageForNetworkType(NetworkType const& other,
                                                   MSG_CmdHdr const& header) const
{
    return other.IsValidMessageForNetworkType(header);
}

AnyNetworkType::AnyNetworkType(PortMode portMode) : NetworkType(portMode) {}

std::uint16_t AnyNetworkType::GetHostClassId() const
{
    return HostClass;
}

void AnyNetworkType::ProcessMessage(MSG_CmdHdr& header) const
{
    // Clears the top two bits: 0xC006 becomes 6.
    header.sourceClass = static_cast<std::uint16_t>(header.sourceClass & ClassMask);
}

bool AnyNetworkType::IsValidMessageForNetworkType(MSG_CmdHdr const& header) const
{
    std::uint16_t const sourceClass = header.sourceClass;
    // The raw class is compared, so 0x4006 passes here, while after ProcessMessage it would read
    // 6.
    return sourceClass != RefusedClass && sourceClass != HostClass;
}

std::uint16_t AnyNetworkType::GetReceivePortImpl() const
{
    return ReceivePort;
}

std::uint16_t AnyNetworkType::GetFixedTransmitPortImpl() const
{
    return FixedTransmitPort;
}

std::uint16_t AnyNetworkType::GetDynamicTransmitPortImpl() const
{
    return DynamicTransmitPort;
}
} // namespace Vell
