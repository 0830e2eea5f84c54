/*
 * Builds the JSON texts the layer publishes as events. NTALEventsDocument appends entries in call
 * order to an "events" array, each entry holding "obj" for the data and "path" for where it
 * belongs. GetText prefixes the compact dump with EventsDocumentPrefix. The two error builders
 * turn layer exceptions into event text.
 */
#include <NTAL/Events/NTALEventTexts.h>

#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>

#include <Serialization/JSONText.h>

namespace NTAL
{
namespace
{
// For example, AddFrame("f1", d) appends {"obj": d, "path": {"id": "f1", "type": "frames"}}.
nlohmann::json IdentifiedPath(char const* type, std::string const& id)
{
    return {{"id", id}, {"type", type}};
}
} // namespace

NTALEventsDocument::NTALEventsDocument() : document_({{"events", nlohmann::json::array()}}) {}

NTALEventsDocument& NTALEventsDocument::AddFrame(std::string const& frameID, nlohmann::json data)
{
    return Append(IdentifiedPath("frames", frameID), std::move(data));
}

NTALEventsDocument& NTALEventsDocument::AddChannel(std::string const& channelID, nlohmann::json data)
{
    return Append(IdentifiedPath("channels", channelID), std::move(data));
}

NTALEventsDocument& NTALEventsDocument::AddUiState(nlohmann::json data)
{
    // The id is always "1", so every UI-state entry has the same path; repeated calls add entries
    // rather than replacing one.
    return Append(IdentifiedPath("ui_states", "1"), std::move(data));
}

NTALEventsDocument& NTALEventsDocument::AddRequestStatus(std::string const& requestID, std::string const& status)
{
    return AddRequest({{"id", requestID}, {"status", status}});
}

NTALEventsDocument& NTALEventsDocument::AddRequest(nlohmann::json request)
{
    // Request paths carry no id; the id travels inside obj, for example {"obj": {"id": "r7",
    // "status": "done"}, "path": {"attr": "status", "type": "requests"}}.
    return Append({{"attr", "status"}, {"type", "requests"}}, std::move(request));
}

NTALEventsDocument& NTALEventsDocument::Append(nlohmann::json path, nlohmann::json data)
{
    // Entries are never merged, and returning *this lets calls be chained.
    document_["events"].push_back({{"obj", std::move(data)}, {"path", std::move(path)}});
    return *this;
}

std::string NTALEventsDocument::GetText() const
{
    return EventsDocumentPrefix + Serialization::DumpJSON(document_);
}

std::string MakeApplicationErrorText(NTALObjectException const& exception)
{
    return ApplicationErrorPrefix + Serialization::DumpJSON({{"error", exception.GetMessage()}});
}

std::string MakePropertyErrorText(NeskOcaPropertyException const& exception)
{
    // Property errors use the exception's own Describe text, with no prefix added.
    return exception.Describe();
}
} // namespace NTAL
