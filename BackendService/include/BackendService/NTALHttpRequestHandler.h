#pragma once

// The adaptation layer's request handler: "GET", "PUT", "POST" and "DELETE"
// go to the layer's verb of the same name; any other method is code 2. Code 0
// is answered 200 with the JSON headers and the body, other codes through the
// status table with the layer's message as a text body. The verb runs
// through the connection handler's gate (src/LayerRequestGate.h): at once, or
// queued until fewer of the layer's requests hold pool threads.

#include <BackendService/HttpServiceAsyncRequestHandler.h>

#include <memory>

namespace NTAL
{
class NTAdaptationLayer;
}

namespace Common
{
namespace Detail
{
class LayerRequestGate;
}

class NTALHttpRequestHandler : public HttpServiceAsyncRequestHandler
{
public:
    NTALHttpRequestHandler(HttpRequest request, std::shared_ptr<IHttpConnection> connection,
                           std::shared_ptr<NTAL::NTAdaptationLayer> layer,
                           std::shared_ptr<Detail::LayerRequestGate> gate);

protected:
    void HandleRequest() override;

private:
    // The verb and the answer.
    void Serve();

    std::shared_ptr<NTAL::NTAdaptationLayer> const layer_;
    std::shared_ptr<Detail::LayerRequestGate> const gate_;
};
} // namespace Common
