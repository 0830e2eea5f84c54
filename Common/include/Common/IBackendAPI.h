#pragma once

// The generic REST face of the backend: devices, device instances, OCA
// objects, the system project, components and event subscriptions. The HTTP
// adapter hands it every request whose first path segment is "api", with the
// request target exactly as received (path, optionally "?" and a query), and
// turns the answer into an HTTP response.
//
// Every operation answers with a RequestResult and never throws: failures
// become result codes (0 done, 2 not allowed, 4 not found, 6 unsupported API
// version, 7 bad request, 8 internal failure). Operations may run on several
// threads at once. Reached through the backend (ITolvoBackend) or the global
// accessors.

#include <Common/RequestKeys.h>
#include <Common/RequestResult.h>

#include <memory>
#include <string>

namespace Common
{
class IEventHandler;

class IBackendAPI
{
public:
    virtual ~IBackendAPI() = default;

    virtual void Dispose() = 0;
    virtual RequestResult Get(std::string const& target) = 0;
    virtual RequestResult Put(std::string const& target, std::string const& body) = 0;
    virtual RequestResult Post(std::string const& target, std::string const& body) = 0;
    virtual RequestResult Delete(std::string const& target) = 0;
    virtual RequestResult Subscribe(std::string const& target, std::string const& body,
                                    std::weak_ptr<IEventHandler> const& handler) = 0;
    virtual RequestResult Unsubscribe(std::string const& target, std::weak_ptr<IEventHandler> const& handler) = 0;

    // What a request (method "GET", "PUT", "POST" or "DELETE") may wait for,
    // by the face's route table (RequestKeys.h); empty when it waits for
    // nothing or names nothing the face serves. Never throws.
    virtual RequestKeys KeysOf(std::string const& method, std::string const& target, std::string const& body) = 0;
    // The same for a subscription or unsubscription of `target`.
    virtual RequestKeys SubscriptionKeysOf(std::string const& target) = 0;
};
} // namespace Common
