#include <BackendService/NTALHttpRequestHandler.h>

#include "LayerRequestGate.h"

#include <Common/RequestResult.h>
#include <Common/ResultCodes.h>
#include <NTAL/Face/NTAdaptationLayer.h>

namespace Common
{
NTALHttpRequestHandler::NTALHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                                               std::shared_ptr<NTAL::NTAdaptationLayer> layer,
                                               std::shared_ptr<Detail::LayerRequestGate> gate)
    : HttpServiceAsyncRequestHandler(std::move(request), std::move(connection)), layer_(std::move(layer)),
      gate_(std::move(gate))
{
}

void NTALHttpRequestHandler::HandleRequest()
{
    auto self = std::static_pointer_cast<NTALHttpRequestHandler>(shared_from_this());
    gate_->Run([self = std::move(self)] { self->Serve(); });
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
