#pragma once

// The adaptation layer's request handler: "GET", "PUT", "POST" and "DELETE"
// go to the layer's verb of the same name; any other method is code 2. Code 0
// is answered 200 with the JSON headers and the body, other codes through the
// status table with the layer's message as a text body. A request that may
// wait (the layer's route tables say for what) runs through the server's
// request gate (GatedRequestHandler.h), step by step as the layer serves it
// (NTAL::RequestStep): one about a frame or channel (a job about one frame's
// amplifier among them) waits for the layer's look-up and then, apart, for
// the frame's device; a factory reset then waits for its completion under
// the device's reset wait alone.

#include <BackendService/GatedRequestHandler.h>

#include <memory>

namespace NTAL
{
class NTAdaptationLayer;
struct RequestStep;
} // namespace NTAL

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
    // The verb's first step.
    void Serve() override;

private:
    // The answer, or the next step handed on.
    void Take(NTAL::RequestStep step);

    std::shared_ptr<NTAL::NTAdaptationLayer> const layer_;
};
} // namespace Common
