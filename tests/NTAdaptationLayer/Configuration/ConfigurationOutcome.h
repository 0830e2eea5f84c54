#pragma once

// What a configuration operation gives, as one text a table can hold: the
// returned text, or the failure ("not found", "unsupported", "invalid: " and
// the message, "json <id>" for the JSON library's errors).

#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Configuration/NeskConfiguration.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace NTALTesting
{
template <typename Operation>
std::string Outcome(Operation operation)
{
    try
    {
        return operation();
    }
    catch (NTAL::URLNotFoundException const&)
    {
        return "not found";
    }
    catch (NTAL::UnsupportedOperationException const&)
    {
        return "unsupported";
    }
    catch (std::invalid_argument const& e)
    {
        return std::string("invalid: ") + e.what();
    }
    catch (nlohmann::json::exception const& e)
    {
        return "json " + std::to_string(e.id);
    }
}

// Replaces the whole document with `document` (an object of lists).
inline void SetDocument(NTAL::NeskConfiguration& configuration, nlohmann::json const& document)
{
    configuration.PutChildJSONObject({}, document.dump());
}

inline nlohmann::json Document(NTAL::NeskConfiguration const& configuration)
{
    return nlohmann::json::parse(configuration.GetChildJSONObject({}));
}
} // namespace NTALTesting
