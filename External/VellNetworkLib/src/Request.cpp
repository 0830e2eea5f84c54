/*
 * Builds an outgoing request in a message. It checks the size, then fills a header from the
 * network's host ID and class and the target frame's class. It zero-fills a buffer of exactly size
 * bytes, copies the header to its front and marks the message valid. The payload and the checksum
 * slot are left zero.
 */
#include <Vell/IVellNetwork.h>
#include <Vell/Message.h>
#include <Vell/MessageId.h>

#include <Logger/SeverityLogger.h>

#include <cstring>

namespace Vell
{
void InitializeRequest(Message& message, IVellNetwork& network, std::uint64_t frameId, std::uint16_t type,
                       std::int16_t size)
{
    // Negative sizes also fail this check and throw before the message is touched.
    if (size < static_cast<std::int16_t>(HeaderSize + ChecksumSize))
    {
        throw Exception(std::string(Common::SourceFileName(__FILE__)), __LINE__,
                        "Request size cannot hold a header and checksum");
    }
    // The frame is looked up only to obtain its class for the destination field.
    Frame const frame = network.GetFrame(frameId);
    MSG_CmdHdr header{};
    SetSourceId(header, network.GetHostID());
    SetDestinationId(header, frameId);
    header.sourceClass = static_cast<std::uint16_t>(network.GetHostClass());
    header.destinationClass = frame.frameClass;
    header.length = static_cast<std::uint16_t>(size);
    header.command = type;
    header.messageId = GenerateMessageId();
    message.buffer.assign(static_cast<std::size_t>(size), 0);
    std::memcpy(message.buffer.data(), &header, sizeof header);
    message.valid = true;
}
} // namespace Vell
