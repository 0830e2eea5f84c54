#pragma once

// How a job sends its amplifier a command and waits for the acknowledge: the
// record goes to the device's frame with SendMessageGetAck, blocking the
// calling thread (a client's request, under the device's lock) until the
// amplifier acknowledges it or the network gives up. Nothing is sent while
// the device allows no transfers, and a frame or network that is gone counts
// as nothing sent, not as a refusal.

#include <VellExtension/Items/IVellDeviceInstance.h>
#include <VellExtension/Items/IVellServices.h>

#include <Vell/Frame.h>
#include <Vell/IVellNetwork.h>
#include <Vell/Message.h>

#include <cstdint>
#include <cstring>

namespace VellExtension::Detail
{
enum class CommandOutcome
{
    NotSent,
    Acknowledged,
    NotAcknowledged,
};

// `fill` writes the record's fields into the zero-filled record.
template <RequestRecord Record, typename Fill>
CommandOutcome SendCommandGetAck(IVellDeviceInstance& device, Fill const& fill)
{
    static_assert(Record::Kind == TransferKind::Command, "a command, acknowledged");
    if (!device.IsVellNetworkTransferAllowed())
    {
        return CommandOutcome::NotSent;
    }
    try
    {
        // Held until the blocking send returns.
        auto const network = device.GetServices().GetNetwork();
        auto const frameID = device.GetFrameID();
        Vell::Command<Record> command(*network.network, frameID, Record::Type,
                                      static_cast<std::int16_t>(sizeof(Record)));
        Record record;
        std::memcpy(&record, command.buffer.data(), sizeof record);
        fill(record);
        std::memcpy(command.buffer.data(), &record, sizeof record);
        return network.network->SendMessageGetAck(frameID, command, nullptr) ? CommandOutcome::Acknowledged
                                                                             : CommandOutcome::NotAcknowledged;
    }
    catch (Vell::UnknownFrameIdException const&)
    {
        return CommandOutcome::NotSent;
    }
    catch (IVellServices::NetworkNotInitializedException const&)
    {
        return CommandOutcome::NotSent;
    }
}
} // namespace VellExtension::Detail
