#pragma once

// The texts of the adaptation layer's event stream, in four forms:
//   events document  "application/json" followed by the compact JSON text of
//                    {"events": [entry, ...]}, entries in the order added;
//   object error     "application_error" followed by {"error": message} of a
//                    frame or channel exception (MakeApplicationErrorText);
//   property error   a wrapper failure's Describe text, with no prefix;
//   project state    "project_dirty" or "project_up_to_date".
//
// An entry is {"obj": data, "path": {...}}; the path names what changed:
//   frames, channels  {"id": its identifier, "type": "frames"/"channels"}
//   ui_states         {"id": "1", "type": "ui_states"}
//   requests          {"attr": "status", "type": "requests"}, with the data
//                     {"id": job identifier, "status": job status}.
// JSON texts are compact, members of every object in ascending byte order of
// their names, non-ASCII text as it is; bytes that are not UTF-8 (a device's
// odd name) come out as U+FFFD instead of failing the event.

#include <nlohmann/json.hpp>

#include <string>

namespace NTAL
{
class NTALObjectException;
class NeskOcaPropertyException;

inline constexpr char const* EventsDocumentPrefix = "application/json";
inline constexpr char const* ApplicationErrorPrefix = "application_error";
inline constexpr char const* ProjectDirtyText = "project_dirty";
inline constexpr char const* ProjectUpToDateText = "project_up_to_date";

// An events document under construction.
class NTALEventsDocument
{
public:
    NTALEventsDocument();

    // Each appends one entry and returns the document.
    NTALEventsDocument& AddFrame(std::string const& frameID, nlohmann::json data);
    NTALEventsDocument& AddChannel(std::string const& channelID, nlohmann::json data);
    NTALEventsDocument& AddUiState(nlohmann::json data);
    NTALEventsDocument& AddRequestStatus(std::string const& requestID, std::string const& status);
    // A request entry whose data is `request` as it is ({"id", "status"} and
    // what a job adds to them).
    NTALEventsDocument& AddRequest(nlohmann::json request);

    nlohmann::json const& GetDocument() const { return document_; }
    // "application/json" followed by the document's compact text.
    std::string GetText() const;

private:
    NTALEventsDocument& Append(nlohmann::json path, nlohmann::json data);

    nlohmann::json document_;
};

// "application_error" followed by {"error": the exception's message}.
std::string MakeApplicationErrorText(NTALObjectException const& exception);
// The wrapper failure's Describe text.
std::string MakePropertyErrorText(NeskOcaPropertyException const& exception);
} // namespace NTAL
