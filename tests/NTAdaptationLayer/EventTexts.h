#pragma once

// The texts of the adaptation layer's events that a recording sink got.

#include <NTAL/NTALEvent.h>

#include <Fakes/EventHandler.h>

#include <memory>
#include <string>
#include <vector>

namespace Testing
{
// The event's text; a marker for an event gone or of another kind.
inline std::string EventText(std::shared_ptr<Common::IEvent> const& event)
{
    auto const* ntal = dynamic_cast<NTAL::NTALEvent const*>(event.get());
    return ntal != nullptr ? ntal->GetText() : "<not an NTAL event>";
}

// The texts of every event the sink got, in order.
inline std::vector<std::string> EventTexts(Fakes::RecordingHandler const& sink)
{
    std::vector<std::string> texts;
    for (auto const& event : sink.Events())
    {
        texts.push_back(EventText(event));
    }
    return texts;
}
} // namespace Testing
