#pragma once

// The generic face's plain request handler: "GET", "PUT", "POST" and "DELETE"
// go to the same operation of Common::IBackendAPI (through the global
// backend); any other method is code 2. The result is written as the generic
// face writes results: code 0 as 200 with the JSON body, other codes through
// the status table without a body. A request that may wait (the face's route
// table says for what) runs through the server's request gate
// (GatedRequestHandler.h).

#include <BackendService/GatedRequestHandler.h>

namespace Common
{
class TolvoHttpRequestHandler : public GatedRequestHandler
{
public:
    using GatedRequestHandler::GatedRequestHandler;

protected:
    RequestKeys Keys() override;
    void Serve() override;
};
} // namespace Common
