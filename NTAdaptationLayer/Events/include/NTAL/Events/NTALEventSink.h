#pragma once

// Hands events to the one sink of the adaptation layer's event stream (a weak
// Common::IEventHandler, the forwarder of the most recently opened stream).
// Each event is made shared, given to the sink's OnEvent as a weak reference
// on the calling thread and dropped when OnEvent returns; the sink copies the
// text during the call. Without a live sink (none set, or its stream gone)
// nothing is built and nothing is sent. What the sink throws reaches the
// caller.

#include <Common/IEventHandler.h>

#include <functional>
#include <memory>
#include <string>

namespace NTAL
{
void SendEventText(std::weak_ptr<Common::IEventHandler> const& sink, std::string text);

// The event handlers' form: `build` makes the text only when there is a sink.
// A wrapper failure while building sends the property-error text instead, a
// frame or channel failure the object-error text (NTAL/NTALEventTexts.h);
// other failures reach the caller and nothing is sent.
void SendBuiltEvent(std::weak_ptr<Common::IEventHandler> const& sink, std::function<std::string()> const& build);
} // namespace NTAL
