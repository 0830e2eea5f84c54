/*
 * Serves general /api requests through the gate. Keys asks the backend for the keys of the method,
 * target and body. Serve maps the four methods onto the backend's Get, Put, Post and Delete and
 * writes the result.
 */
#include <BackendService/TolvoHttpRequestHandler.h>

#include <Common/BackendInstance.h>
#include <Common/IBackendAPI.h>
#include <Common/RequestResult.h>
#include <Common/ResultCodes.h>

#include <exception>

namespace Common
{
RequestKeys TolvoHttpRequestHandler::Keys()
{
    try
    {
        return GetBackendAPI()->KeysOf(request_.method, request_.destination, requestBody_);
    }
    catch (std::exception const&)
    {
        // No backend: the request fails at once.
        return {};
    }
}

void TolvoHttpRequestHandler::Serve()
{
    auto const& target = request_.destination;
    responseBody_.clear();
    // Any other method keeps NotAllowed, though Accept lets only these four through.
    RequestResult result = ResultCode::Only(ResultCode::NotAllowed);
    auto const& method = request_.method;
    if (method == "GET")
    {
        result = GetBackendAPI()->Get(target);
    }
    else if (method == "PUT")
    {
        result = GetBackendAPI()->Put(target, requestBody_);
    }
    else if (method == "POST")
    {
        result = GetBackendAPI()->Post(target, requestBody_);
    }
    else if (method == "DELETE")
    {
        result = GetBackendAPI()->Delete(target);
    }
    WriteResult(result.code, std::move(result.body), result.headers, ErrorBody::None);
}
} // namespace Common
