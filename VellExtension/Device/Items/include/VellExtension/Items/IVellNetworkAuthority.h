#pragma once

// The keeper of the extension's current device network. Whoever uses the
// network takes it from the authority together with an access tracker and
// keeps the record only for one operation (a request, a frame lookup);
// replacing or removing the network waits until every tracker handed out has
// been released. A thread that holds a tracker must therefore never set or
// unset the network itself: it would wait for its own tracker.

#include <functional>
#include <memory>

namespace Vell
{
class IVellNetwork;
}

namespace VellExtension
{
// Keeps the network in place while it lives; nothing else.
class IVellNetworkAccessTracker
{
public:
    virtual ~IVellNetworkAccessTracker() = default;
};

// The network (possibly empty) and the tracker (never empty): holding the
// record holds the tracker.
struct VellNetworkTrackedPtr
{
    std::shared_ptr<Vell::IVellNetwork> network;
    std::shared_ptr<IVellNetworkAccessTracker> tracker;
};

class IVellNetworkAuthority
{
public:
    using NetworkAction = std::function<void(std::shared_ptr<Vell::IVellNetwork>)>;

    // Never waits for trackers; never throws. An empty network is an answer.
    virtual VellNetworkTrackedPtr GetNetwork() const = 0;
    // Waits until no tracker is alive, then holds `network`.
    virtual void SetNetwork(std::shared_ptr<Vell::IVellNetwork> network) = 0;
    // As SetNetwork, then calls `action` with the network now held (an empty
    // action fails with std::bad_function_call after the network was set).
    virtual void SetNetworkWithAction(std::shared_ptr<Vell::IVellNetwork> network, NetworkAction action) = 0;
    // Waits until no tracker is alive, then holds no network.
    virtual void UnsetNetwork() = 0;
    // Calls `action` with the network held now, then unsets it (an empty
    // action fails with std::bad_function_call before anything changes).
    virtual void UnsetNetworkWithAction(NetworkAction action) = 0;

protected:
    ~IVellNetworkAuthority() = default;
};
} // namespace VellExtension
