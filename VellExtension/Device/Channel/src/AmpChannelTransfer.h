#pragma once

// The steps that every transfer of a channel item takes, as its request
// record's Handling describes them (AmpChannelMessages.h): the request
// carries the item's channel (or channel pair) at offset 28; a read's reply
// has its field at 28 checked as the handling says before the item takes its
// value; a read's failed check reaches the handling's error handler (the
// default one, or the one that passes over an acknowledge -13; a handler of
// the item's own where the handling says so). The item only says what it
// puts into a write and what it takes from a reply.
//
// Item is a channel item: a BaseVellAmpChannelItem and a BaseVellItem. The
// function objects run within the template calls, on the update worker with
// the device's lock held, as the item's own code does.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/BaseVellItem.h>
#include <VellExtension/Items/TolerantReadErrorHandler.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/AmpChannelMessages.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace VellExtension::Detail
{
// The error handler the request's handling names; `own` is the item's, for a
// handling that only the item knows.
template <RequestRecord Req>
BaseVellItem::ErrorHandler ChannelErrorHandler(BaseVellItem::ErrorHandler own)
{
    switch (Req::Handling.errorHandling)
    {
    case AmpChannelErrorHandling::Default:
        return &ThrowVellNetworkMessageError;
    case AmpChannelErrorHandling::TolerantAck:
        return &TolerantReadErrorHandler;
    case AmpChannelErrorHandling::EmptyText:
        if (own)
        {
            return own;
        }
        break;
    }
    throw std::logic_error("Channel transfer of type " + std::to_string(Req::Type) +
                           " needs the item's own error handler");
}

// One step of the item's read; `take` gets a reply that passed every check.
// `own` is the item's error handler where the handling says the item has one.
template <RequestRecord Req, typename Item>
bool ReadAmpChannelRecord(Item& item, BaseVellItem::Reader<ReplyOf<Req>> take, BaseVellItem::ErrorHandler own = {})
{
    static_assert(Req::Kind == TransferKind::Read, "a read");
    return item.template RequestDataFromPhysicalIfTransferAllowed<Req>(
        0, [&item](Req& request) { request.channel = item.RequestAddress(Req::Handling); },
        [&item, take = std::move(take)](ReplyOf<Req> const& reply) {
            item.CheckReplyAddress(Req::Handling, reply.channel);
            take(reply);
        },
        ChannelErrorHandler<Req>(std::move(own)));
}

// One step of the item's write; `fill` puts the value after the address.
template <RequestRecord Req, typename Item>
bool WriteAmpChannelRecord(Item& item, BaseVellItem::Filler<Req> fill)
{
    static_assert(Req::Kind == TransferKind::Write, "a write");
    return item.template SendDataToPhysicalIfTransferAllowed<Req>(0, [&item, fill = std::move(fill)](Req& request) {
        request.channel = item.RequestAddress(Req::Handling);
        fill(request);
    });
}
} // namespace VellExtension::Detail
