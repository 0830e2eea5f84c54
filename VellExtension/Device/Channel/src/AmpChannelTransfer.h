#pragma once

// The steps that every transfer of a channel item takes, as the catalogue's
// entry of its request type describes them: the request carries the item's
// channel (or channel pair) at offset 28; a read's reply has its field at 28
// checked as the entry says before the item takes its value; a read's failed
// check reaches the entry's error handler (the default one, or the one that
// passes over an acknowledge -13; a handler of the item's own where the entry
// says so). The item only says what it puts into a write and what it takes
// from a reply.
//
// Item is a channel item: a BaseVellAmpChannelItem and a BaseVellItem. The
// function objects run within the template calls, on the update worker with
// the device's lock held, as the item's own code does.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/BaseVellItem.h>
#include <VellExtension/Items/TolerantReadErrorHandler.h>
#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/AmpChannelMessages.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace VellExtension::Detail
{
// The catalogue's entry of a request type that a channel item sends; an item
// naming a type the catalogue lacks is a programming error.
inline AmpChannelTransfer ChannelTransferOf(std::uint16_t requestType)
{
    auto const transfer = FindAmpChannelTransfer(requestType);
    if (!transfer)
    {
        throw std::logic_error("No channel transfer of type " + std::to_string(requestType));
    }
    return *transfer;
}

// The error handler the entry names; `own` is the item's, for an entry whose
// handling only the item knows.
inline BaseVellItem::ErrorHandler ChannelErrorHandler(AmpChannelTransfer const& transfer,
                                                      BaseVellItem::ErrorHandler own)
{
    switch (transfer.errorHandling)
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
    throw std::logic_error("Channel transfer of type " + std::to_string(transfer.requestType) +
                           " needs the item's own error handler");
}

// One step of the item's read of type `requestType`; `take` gets a reply
// that passed every check. `own` is the item's error handler where the
// catalogue says the item has one.
template <typename Req, typename Resp, typename Item>
bool ReadAmpChannelRecord(Item& item, std::uint16_t requestType, BaseVellItem::Reader<Resp> take,
                          BaseVellItem::ErrorHandler own = {})
{
    auto const transfer = ChannelTransferOf(requestType);
    return item.template RequestDataFromPhysicalIfTransferAllowed<Req, Resp>(
        {requestType, 0}, [&item, transfer](Req& request) { request.channel = item.RequestAddress(transfer); },
        transfer.replyType,
        [&item, transfer, take = std::move(take)](Resp const& reply) {
            item.CheckReplyAddress(transfer, reply.channel);
            take(reply);
        },
        ChannelErrorHandler(transfer, std::move(own)));
}

// One step of the item's write of type `requestType`; `fill` puts the value
// after the address.
template <typename Req, typename Item>
bool WriteAmpChannelRecord(Item& item, std::uint16_t requestType, BaseVellItem::Filler<Req> fill)
{
    auto const transfer = ChannelTransferOf(requestType);
    return item.template SendDataToPhysicalIfTransferAllowed<Req>(
        {requestType, 0}, [&item, transfer, fill = std::move(fill)](Req& request) {
            request.channel = item.RequestAddress(transfer);
            fill(request);
        });
}
} // namespace VellExtension::Detail
