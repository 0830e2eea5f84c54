#include "FailureResult.h"

#include <BackendAPI/PathNotFoundException.h>
#include <Serialization/JSONSerializerException.h>
#include <Serialization/SetterRefusedException.h>

#include <Common/IDevice.h>
#include <Common/ProjectStoreRecallException.h>
#include <Common/ResultCodes.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Logger/SeverityLogger.h>
#include <OCAModel/IOcaDevice.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <exception>

namespace BackendAPI::Detail
{
namespace
{
std::int32_t CodeOfSerializerKind(int kind)
{
    switch (kind)
    {
    case Serialization::JSONSerializerException::WrongObject:
        return Common::ResultCode::BadRequest;
    case Serialization::JSONSerializerException::NotFound:
        return Common::ResultCode::NotFound;
    case Serialization::JSONSerializerException::ReadOnly:
        return Common::ResultCode::NotAllowed;
    default:
        return Common::ResultCode::InternalFailure;
    }
}

Common::RequestResult Internal(char const* method, std::string const& target, char const* what)
{
    try
    {
        TOLVO_LOG(Common::Error) << method << " " << target << " failed: " << what;
    }
    catch (...)
    {
        // Logging is best effort here; the answer must still go out.
    }
    return Common::ResultCode::Only(Common::ResultCode::InternalFailure);
}

// Setter statuses that the client's value caused: the request cannot be
// used. Any other status (a setting the object does not implement, a failure
// of its own) is a fault of the device, not of the request.
constexpr std::array kRefusalsOfTheRequest{OCAModel::OcaStatusCode::ParameterOutOfRange,
                                           OCAModel::OcaStatusCode::InvalidRequest};

// The code of a refused setter, with the refusal's text as the body.
Common::RequestResult Refused(char const* method, std::string const& target,
                              Serialization::SetterRefusedException const& error)
{
    bool const ofTheRequest = std::find(kRefusalsOfTheRequest.begin(), kRefusalsOfTheRequest.end(),
                                        error.GetStatus()) != kRefusalsOfTheRequest.end();
    Common::RequestResult result = ofTheRequest ? Common::ResultCode::Only(Common::ResultCode::BadRequest)
                                                : Internal(method, target, error.what());
    result.body = error.what();
    return result;
}
} // namespace

Common::RequestResult ResultFromCurrentException(char const* method, std::string const& target) noexcept
{
    try
    {
        throw;
    }
    catch (PathNotFoundException const&)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    catch (Common::IDevice::DeviceInstanceNotFoundException const&)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    catch (OCAModel::IOcaDevice::ObjectNotFoundException const&)
    {
        return Common::ResultCode::Only(Common::ResultCode::NotFound);
    }
    catch (Serialization::JSONSerializerException const& error)
    {
        std::int32_t const code = CodeOfSerializerKind(error.GetKind());
        if (code == Common::ResultCode::InternalFailure)
        {
            return Internal(method, target, "JSON serializer failure of an unknown kind");
        }
        return Common::ResultCode::Only(code);
    }
    catch (Serialization::SetterRefusedException const& error)
    {
        return Refused(method, target, error);
    }
    catch (nlohmann::json::exception const&)
    {
        // Not JSON, a member of the wrong type, a missing member or a number
        // out of range: the request cannot be used.
        return Common::ResultCode::Only(Common::ResultCode::BadRequest);
    }
    catch (Common::IDevice::DeviceException const& error)
    {
        return Internal(method, target, error.GetMessage().c_str());
    }
    catch (Common::ProjectStoreRecallException const& error)
    {
        return Internal(method, target, error.message.c_str());
    }
    catch (std::exception const& error)
    {
        return Internal(method, target, error.what());
    }
    catch (...)
    {
        return Internal(method, target, "unknown exception");
    }
}
} // namespace BackendAPI::Detail
