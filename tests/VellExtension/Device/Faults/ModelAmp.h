#pragma once

// An amplifier of any model for the fake device network's responder, from
// the message catalogue: a read is answered by its reply record of the
// catalogue's size, carrying what the request carried after its header (the
// channel, for the channel items) and zeros after that; a write or a command
// by the accepting acknowledge. The firmware manager's two reads carry what
// makes the firmware compatible: the SPI slot words and an ARM version text.
// Where the catalogue has two forms of a record (the hardware status of the
// two platforms), `secondForm` picks the second. A request of another type
// gets no reply.

#include "../Instance/ManagerRig.h"

#include <Fakes/VellNetwork.h>

#include <VellExtension/Messages/AckRecord.h>
#include <VellExtension/Messages/MessageCatalogue.h>

#include <Vell/MessageHeader.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Testing
{
inline constexpr char const* ModelArmText = "ARM SW Version: 2.15";
inline constexpr SPISlotWords ModelSlot{77, 5, 3, 4, 6, 123456};

inline Fakes::FakeVellNetwork::Responder ModelAmp(bool secondForm)
{
    using Answer = Fakes::FakeVellNetwork::Answer;
    using Request = Fakes::FakeVellNetwork::Request;
    return [secondForm](Request const& request) {
        auto const type = Vell::ReadHeader(request.bytes.data()).command;
        if (type == 185)
        {
            return Answer::With(SPISlotReplyTo(request, ModelSlot));
        }
        if (type == 382)
        {
            return Answer::With(DeviceConfigReplyTo(request, ModelArmText, "Amp"));
        }
        std::vector<::VellExtension::MessageTransfer> rows;
        for (auto const& row : ::VellExtension::MessageTransfers())
        {
            if (row.requestType == type)
            {
                rows.push_back(row);
            }
        }
        if (rows.empty())
        {
            return Answer::Of(Answer::Kind::Timeout);
        }
        auto const& row = secondForm ? rows.back() : rows.front();
        if (row.kind != ::VellExtension::TransferKind::Read)
        {
            return Answer::With(Fakes::FakeVellNetwork::AckTo(request, ::VellExtension::AckAccepted));
        }
        std::vector<char> asked;
        if (request.bytes.size() > Vell::HeaderSize + 4)
        {
            asked.assign(request.bytes.begin() + Vell::HeaderSize, request.bytes.end() - 4);
        }
        return Answer::With(Fakes::FakeVellNetwork::ReplyTo(request, row.replyType, row.replySize, asked));
    };
}
} // namespace Testing
