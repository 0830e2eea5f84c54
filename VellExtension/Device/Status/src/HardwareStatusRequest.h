#pragma once

// The hardware status request of the device status blocks, one instance per
// platform's request record: a blocking 805 whose 806 reply must have exactly
// the size of the platform's reply record. Nothing here is caught: the network's and the
// services' exceptions (unknown frame, no network) reach the caller as they
// are.

#include <VellExtension/Items/IVellDeviceInstance.h>
#include <VellExtension/Items/IVellServices.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/StatusMessages.h>

#include <Vell/IVellNetwork.h>
#include <Vell/Message.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace VellExtension::Detail
{
template <RequestRecord Request>
std::uint16_t RequestHardwareStatus(IVellDeviceInstance& device)
{
    using Reply = ReplyOf<Request>;
    if (!device.IsVellNetworkTransferAllowed())
    {
        return 0;
    }
    auto const network = device.GetServices().GetNetwork();
    auto const frameID = device.GetFrameID();
    Vell::Command<Request> request(*network.network, frameID, Request::Type,
                                   static_cast<std::int16_t>(sizeof(Request)));
    auto const reply = network.network->SendMessageGetResponse(frameID, request, Reply::Type, nullptr);
    if (!reply.valid)
    {
        throw VellNetworkErrorException("Message Get HW status failed");
    }
    if (reply.buffer.size() != sizeof(Reply))
    {
        throw VellNetworkErrorException("Size of the HW status message response does not match (" +
                                        std::to_string(reply.buffer.size()) + " != " + std::to_string(sizeof(Reply)) +
                                        ").");
    }
    Reply record;
    std::memcpy(&record, reply.buffer.data(), sizeof record);
    return record.hardwareStatus;
}
} // namespace VellExtension::Detail
