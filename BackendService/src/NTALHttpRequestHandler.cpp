#include <BackendService/NTALHttpRequestHandler.h>

#include <Common/RequestResult.h>
#include <Common/ResultCodes.h>
#include <NTAL/Face/NTAdaptationLayer.h>

namespace Common
{
NTALHttpRequestHandler::NTALHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                               std::shared_ptr<NTAL::NTAdaptationLayer> layer,
                                               std::shared_ptr<Detail::RequestGate> gate)
    : GatedRequestHandler(std::move(request), std::move(connection), std::move(gate)), layer_(std::move(layer))
{
}

RequestKeys NTALHttpRequestHandler::Keys()
{
    return layer_->KeysOf(request_.method, request_.destination, requestBody_);
}

void NTALHttpRequestHandler::Serve()
{
    auto const& target = request_.destination;
    auto const& method = request_.method;
    responseBody_.clear();
    RequestResult result = ResultCode::Only(ResultCode::NotAllowed);
    if (method == "GET")
    {
        result = layer_->Get(target);
    }
    else if (method == "DELETE")
    {
        result = layer_->Delete(target);
    }
    else if (method == "PUT")
    {
        result = layer_->Put(target, requestBody_);
    }
    else if (method == "POST")
    {
        result = layer_->Post(target, requestBody_);
    }
    WriteResult(result.code, std::move(result.body), result.headers, ErrorBody::Text);
}
} // namespace Common
