// The routes below "system": the current project as a download, recall of an
// uploaded project and of the one kept in the history, and the managed and
// unmanaged device lists.

#include <BackendAPI/API.h>

#include "Services.h"

#include <Serialization/JSONText.h>

#include <Common/DownloadHeaders.h>
#include <Common/IProjectManager.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/RefusalText.h>
#include <Common/ResultCodes.h>
#include <Common/TolvoXMLProjectDataProvider.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Logger/ParseJSON.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string_view>
#include <stdexcept>
#include <utility>

namespace BackendAPI
{
namespace
{
// How a recall failure is answered, by the exception's kind.
struct RecallAnswer
{
    // Appended straight after "Recall system failed!", so each text begins with a space.
    char const* text;
    // Whether part of the exception's message follows the text.
    bool withDetails;
    // The result code that the request answers with.
    std::int32_t code;
};

// Searched in order by RecallAnswerOf, so if a kind were listed twice, only its first row would
// ever answer.
constexpr std::pair<Common::ProjectFailureKind, RecallAnswer> kRecallAnswers[] = {
    {Common::ProjectFailureKind::NotImplemented, {" Error: Not implemented", false, Common::ResultCode::NotAllowed}},
    {Common::ProjectFailureKind::Malformed,
     {" Error: Mailformed payload. Details: ", true, Common::ResultCode::BadRequest}},
};
// Every other kind.
constexpr RecallAnswer kInternalRecallAnswer{" Error: Internal. Details: ", true, Common::ResultCode::InternalFailure};

// Linear search over the rows; any kind not listed falls through to the internal-failure answer.
RecallAnswer const& RecallAnswerOf(Common::ProjectFailureKind kind)
{
    for (auto const& [rowKind, answer] : kRecallAnswers)
    {
        if (rowKind == kind)
        {
            return answer;
        }
    }
    // A reference to a namespace-scope constant, so it stays valid after the call returns.
    return kInternalRecallAnswer;
}
} // namespace

// Stores the current project first, then asks for its file name for the download headers; a store
// failure answers InternalFailure with the exception's message appended.
Common::RequestResult API::GetSystemProject()
{
    Common::IProjectManager& projects = Detail::ProjectManager();
    try
    {
        std::vector<std::uint8_t> const package = projects.Store();
        // Copies the package byte for byte into the body string, so binary content passes through
        // unchanged.
        Common::RequestResult result{Common::ResultCode::Done, std::string(package.begin(), package.end()), {}};
        result.headers = Common::MakeDownloadHeaders(projects.GetFileName());
        return result;
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        return Common::RequestResult{Common::ResultCode::InternalFailure, "Store system failed! " + error.message, {}};
    }
}

Common::RequestResult API::GetManagedDeviceList()
{
    // Shares its JSON shaping with GetUnmanagedDeviceList through MakeDeviceIDListResult.
    return MakeDeviceIDListResult(Detail::DeviceManager().GetManagedDevices());
}

Common::RequestResult API::GetUnmanagedDeviceList()
{
    return MakeDeviceIDListResult(Detail::DeviceManager().GetUnmanagedDevices());
}

Common::RequestResult API::MakeDeviceIDListResult(std::vector<Common::DeviceID> const& ids)
{
    // Starts as an explicit array, so an empty device list is still sent as "[]" and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (Common::DeviceID const& id : ids)
    {
        list.push_back(id.ToString());
    }
    return Common::RequestResult{Common::ResultCode::Done, Serialization::DumpJSON(list), {}};
}

Common::RequestResult API::RecallSystemProject(std::string const& body)
{
    try
    {
        // Read where it lies: a package may be tens of MiB.
        Common::TolvoXMLProjectDataProvider provider{std::string_view(body)};
        // Only ProjectStoreRecallException is turned into a result; any other exception leaves
        // this method.
        Detail::ProjectManager().Recall(provider);
        return Common::ResultCode::Only(Common::ResultCode::Done);
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        return MakeRecallErrorResult(error);
    }
}

Common::RequestResult API::PostSystemDevice(std::string const& body)
{
    // Every refusal below (bad JSON, a non-object, a missing or non-string "id", an unparsable ID,
    // an unknown device) gives this same BadRequest with no text.
    Common::RequestResult const badRequest = Common::ResultCode::Only(Common::ResultCode::BadRequest);
    nlohmann::json value;
    try
    {
        value = Serialization::ParseJSON(body);
    }
    catch (nlohmann::json::exception const&)
    {
        return badRequest;
    }
    if (!value.is_object())
    {
        return badRequest;
    }
    auto const id = value.find("id");
    // For example, {"id": 5} is refused here because the id is not a string.
    if (id == value.end() || !id->is_string())
    {
        return badRequest;
    }
    Common::DeviceID deviceID;
    try
    {
        // get_ref throws unless the value is a string, which the check above ensures.
        deviceID = Common::DeviceIDFromString(id->get_ref<std::string const&>());
    }
    catch (std::invalid_argument const&)
    {
        return badRequest;
    }
    try
    {
        Detail::DeviceManager().ManageDevice(deviceID);
    }
    catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
    {
        // An unknown device is a bad request here, while DeleteSystemDevice answers NotFound for
        // the same exception.
        return badRequest;
    }
    return Common::ResultCode::Only(Common::ResultCode::Done);
}

Common::RequestResult API::RecallSystemFromHistory()
{
    try
    {
        // Shares the error mapping with RecallSystemProject.
        Detail::ProjectManager().RecallFromHistory();
        return Common::ResultCode::Only(Common::ResultCode::Done);
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        return MakeRecallErrorResult(error);
    }
}

Common::RequestResult API::DeleteSystemDevice(Common::DeviceID const& deviceID)
{
    try
    {
        Detail::DeviceManager().UnmanageDevice(deviceID);
    }
    catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
    {
        // Unknown device: NotFound, with no text.
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    return Common::ResultCode::Only(Common::ResultCode::Done);
}

Common::RequestResult API::MakeRecallErrorResult(Common::ProjectStoreRecallException const& error)
{
    RecallAnswer const& answer = RecallAnswerOf(error.kind);
    std::ostringstream text;
    // With Malformed, for example, this gives "Recall system failed! Error: Mailformed payload.
    // Details: ", followed by the text cut from the message.
    text << "Recall system failed!" << answer.text;
    if (answer.withDetails)
    {
        // A component's refusal of the package's settings quotes them.
        text << Common::CutQuotedText(error.message);
    }
    // The code comes from the table row, and the headers stay empty.
    return Common::RequestResult{answer.code, text.str(), {}};
}
} // namespace BackendAPI
