#pragma once

// Older project files for the reader's tests, built from their parts, and
// the reader's refusal of one as a text.

#include <NTAL/Legacy/NeskXMLProjectDataProvider.h>

#include <Common/ProjectStoreRecallException.h>

#include <string>

namespace NTALTesting::ProjectReaderFiles
{
// A frame of a type other than "sorvan"; `more` follows its keys.
inline std::string Frame(std::string const& deviceID, std::string const& channels,
                         std::string const& more = "<model>6</model>")
{
    return "<frame><frame_type>nesk</frame_type><device_id>" + deviceID + "</device_id><channels>" + channels +
           "</channels>" + more + "</frame>";
}

inline std::string Channel(std::string const& id, std::string const& more)
{
    return "<channel><id>" + id + "</id>" + more + "</channel>";
}

inline std::string File(std::string const& frames, std::string const& channels = "", std::string const& rest = "")
{
    return "<configuration><frames>" + frames + "</frames><channels>" + channels + "</channels>" + rest +
           "</configuration>";
}

// The message of a malformed-file refusal; "accepted", or the kind and the
// message of another failure.
inline std::string Refusal(std::string const& xml,
                           NTAL::NeskXMLProjectDataProvider::Limits const& limits = {})
{
    try
    {
        NTAL::NeskXMLProjectDataProvider const provider(xml, limits);
        return "accepted";
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        return error.kind == Common::ProjectFailureKind::Malformed
                   ? error.message
                   : "kind " + std::to_string(static_cast<int>(error.kind)) + ": " + error.message;
    }
}
} // namespace NTALTesting::ProjectReaderFiles
