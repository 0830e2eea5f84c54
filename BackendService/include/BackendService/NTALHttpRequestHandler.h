#pragma once

// The adaptation layer's request handler: "GET", "PUT", "POST" and "DELETE"
// go to the layer's verb of the same name; any other method is code 2. Code 0
// is answered 200 with the JSON headers and the body, other codes through the
// status table with the layer's message as a text body.

#include <BackendService/HttpServiceAsyncRequestHandler.h>

#include <memory>

namespace NTAL
{
class NTAdaptationLayer;
}

namespace Common
{
class NTALHttpRequestHandler : public HttpServiceAsyncRequestHandler
{
public:
    NTALHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                           std::shared_ptr<NTAL::NTAdaptationLayer> layer);

protected:
    void HandleRequest() override;

private:
    std::shared_ptr<NTAL::NTAdaptationLayer> const layer_;
};
} // namespace Common
