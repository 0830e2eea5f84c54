/*
 * Routes requests of the ntal face. Accept takes a request only when a layer is set, the method is
 * one of kMethods and the layer accepts the target. Handle sends targets whose path ends in "sse"
 * to an event stream and all others to a request handler that shares the gate. The handler keeps a
 * set of open streams under a mutex, and each stream in the set has its proxy subscribed to the
 * layer.
 */
#include <BackendService/NTALHttpConnectionHandler.h>

#include <BackendService/NTALEventRequestHandler.h>
#include <BackendService/NTALHttpRequestHandler.h>
#include <Common/SplitRequestTarget.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <algorithm>
#include <array>

namespace Common
{
namespace
{
constexpr std::array<char const*, 4> kMethods = {"GET", "PUT", "POST", "DELETE"};
} // namespace

NTALHttpConnectionHandler::NTALHttpConnectionHandler(std::shared_ptr<NTAL::NTAdaptationLayer> layer,
                                                     EventStreamLimits limits,
                                                     std::shared_ptr<Detail::RequestGate> gate)
    : layer_(std::move(layer)), limits_(limits), gate_(std::move(gate))
{
}

NTALHttpConnectionHandler::~NTALHttpConnectionHandler() = default;

bool NTALHttpConnectionHandler::Accept(std::string const& method, std::string const& target) const
{
    // For example, "PATCH" is refused, and with no layer every request is refused.
    return layer_ && std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end() &&
           NTAL::NTAdaptationLayer::AcceptsURL(target);
}

void NTALHttpConnectionHandler::Handle(HttpRequest const& request, std::shared_ptr<IHttpConnection> connection)
{
    auto const path = SplitRequestTarget(request.destination).path;
    // Needs a segment before the last one: a path of {"x", "sse"} opens a stream, but a lone
    // {"sse"} goes to the request handler.
    if (path.size() >= 2 && path.back() == "sse")
    {
        NTALEventRequestHandler::Create(request, std::move(connection), this)->Start();
    }
    else
    {
        std::make_shared<NTALHttpRequestHandler>(request, std::move(connection), layer_, gate_)->Start();
    }
}

void NTALHttpConnectionHandler::RegisterEventHandler(std::shared_ptr<NTALEventRequestHandler> const& stream)
{
    // With no layer, registering and unregistering do nothing.
    if (!layer_)
    {
        return;
    }
    std::lock_guard lock(mutex_);
    // Kept only once it has the layer's events: a stream whose subscription
    // fails ends with its request and must not stay behind in the set.
    layer_->Subscribe(stream->GetProxy());
    streams_.insert(stream);
}

void NTALHttpConnectionHandler::UnregisterEventHandler(std::shared_ptr<NTALEventRequestHandler> const& stream)
{
    if (!layer_)
    {
        return;
    }
    // The stream may go with the set's reference, outside the mutex.
    std::shared_ptr<NTALEventRequestHandler> removed;
    {
        std::lock_guard lock(mutex_);
        if (auto const found = streams_.find(stream); found != streams_.end())
        {
            removed = *found;
            streams_.erase(found);
        }
        // Unsubscribed whether or not the stream was found in the set.
        layer_->Unsubscribe(stream->GetProxy());
    }
}

std::size_t NTALHttpConnectionHandler::EventHandlerCount()
{
    std::lock_guard lock(mutex_);
    // Read under the same mutex that the register and unregister calls take.
    return streams_.size();
}
} // namespace Common
