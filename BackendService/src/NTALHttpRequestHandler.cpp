/*
 * Bridges an HTTP request to the adaptation layer in steps that each pass the request gate. Keys
 * asks the layer for the keys of the first step, and Serve begins the request there. Take then
 * either hands each further step on under its own keys or writes the last step's result as the
 * answer.
 */
#include <BackendService/NTALHttpRequestHandler.h>

#include <Common/RequestResult.h>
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
    // Cleared before the first step, so the answer holds only what this request writes.
    responseBody_.clear();
    Take(layer_->Begin(request_.method, request_.destination, requestBody_));
}

void NTALHttpRequestHandler::Take(NTAL::RequestStep step)
{
    if (step.next)
    {
        auto self = std::static_pointer_cast<NTALHttpRequestHandler>(shared_from_this());
        // Capturing `self` keeps the handler alive while the next step waits to run. The step runs
        // `next` and feeds its outcome back into Take, so the chain ends only when a step comes
        // back without `next`.
        ServeNext(std::move(step.keys), [self, next = std::move(step.next)] { self->Take(next()); });
        return;
    }
    WriteResult(step.result.code, std::move(step.result.body), step.result.headers, ErrorBody::Text);
}
} // namespace Common
