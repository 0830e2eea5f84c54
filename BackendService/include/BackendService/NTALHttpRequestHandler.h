#pragma once

// The adaptation layer's request handler: "GET", "PUT", "POST" and "DELETE"
// go to the layer's verb of the same name; any other method is code 2. Code 0
// is answered 200 with the JSON headers and the body, other codes through the
// status table with the layer's message as a text body. A request that may
// wait (the layer's route tables say for what) runs through the server's
// request gate (GatedRequestHandler.h).

#include <BackendService/GatedRequestHandler.h>

#include <memory>

namespace NTAL
{
class NTAdaptationLayer;
}

namespace Common
{
class NTALHttpRequestHandler : public GatedRequestHandler
{
public:
    NTALHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                           std::shared_ptr<NTAL::NTAdaptationLayer> layer,
                           std::shared_ptr<Detail::RequestGate> gate);

protected:
    RequestKeys Keys() override;
    // The verb and the answer.
    void Serve() override;

private:
    std::shared_ptr<NTAL::NTAdaptationLayer> const layer_;
};
} // namespace Common
