#pragma once

// The texts of the adaptation layer's events that a recording sink got.

#include <NTAL/Base/NTALEvent.h>

#include <Fakes/EventHandler.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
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

// Takes out of `texts` every event that shows a frame or channel of `ids`
// "offline": a device made at run time gets that state on its first update,
// on the update worker's thread, so when its frame's events say so depends on
// that thread.
inline void TakeOfflineEvents(std::vector<std::string>& texts, std::set<std::string> const& ids)
{
    constexpr std::string_view kPrefix = "application/json";
    auto const isOffline = [&](std::string const& text) {
        if (text.rfind(kPrefix, 0) != 0)
        {
            return false;
        }
        auto const document = nlohmann::json::parse(text.substr(kPrefix.size()), nullptr, false);
        if (!document.is_object() || !document.contains("events") || document["events"].size() != 1)
        {
            return false;
        }
        auto const& event = document["events"][0];
        return event.value("obj", nlohmann::json::object()).value("mon_network_status", "") == "offline" &&
               ids.count(event.value("path", nlohmann::json::object()).value("id", "")) == 1;
    };
    texts.erase(std::remove_if(texts.begin(), texts.end(), isOffline), texts.end());
}
} // namespace Testing
