#pragma once

// The last connection handler of the chain: takes every request and answers it
// with the request-handler base itself ("OPTIONS" 200 with the CORS headers,
// anything else 405).

#include <BackendService/HttpService.h>

namespace Common
{
class DefaultHttpConnectionHandler : public IHttpServiceConnectionHandler
{
public:
    bool Accept(std::string const& method, std::string const& target) const override;
    void Handle(HttpRequest const& request, std::shared_ptr<IHttpConnection> connection) override;
};
} // namespace Common
