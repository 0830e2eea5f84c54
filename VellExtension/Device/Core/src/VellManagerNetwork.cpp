// The network half of the manager: starting and stopping the device network
// and handing its frame events to the router.

#include <VellExtension/Core/VellManager.h>

#include <VellExtension/Core/VellNetworkAuthority.h>

#include <Logger/SeverityLogger.h>
#include <Vell/IVellNetwork.h>
#include <Vell/NetworkType.h>

#include <utility>

namespace VellExtension
{
// Does nothing while no address is selected. Otherwise it drops the current network, builds one on
// the selected address in dynamic port mode and installs it through SetNetwork. A Vell::Exception
// from the build is logged and rethrown as ExtensionInitializationException, and the old network
// then stays unset. The nested locks of componentMutex_ here and in the calls below need that
// mutex to allow re-entry by the same thread.
void VellManager::StartNetwork()
{
    std::lock_guard lock(componentMutex_);
    if (!selectedNetworkAddress_)
    {
        return;
    }
    // Unsetting first clears the frame subscription. Otherwise RegisterVellNetworkCallbacks would
    // throw on finding it still subscribed.
    UnsetNetwork();
    std::shared_ptr<Vell::IVellNetwork> network;
    try
    {
        networkType_ = std::make_shared<Vell::AnyNetworkType const>(Vell::NetworkType::DynamicPortMode);
        network = makeNetwork_(networkType_, *selectedNetworkAddress_);
    }
    catch (Vell::Exception const& error)
    {
        TOLVO_LOG(Common::Error) << "Network initialization failed.";
        TOLVO_LOG(Common::Debug) << "Device network on '" << *selectedNetworkAddress_
                                 << "' not started: " << error.message;
        throw ExtensionInitializationException("Vell extension: network initialization failed.");
    }
    SetNetwork(std::move(network));
}

// The authority takes the network first, so the callbacks subscribe to the new one. If
// registration fails, the network stays installed and the caller gets an exception.
void VellManager::SetNetwork(std::shared_ptr<Vell::IVellNetwork> network)
{
    std::lock_guard lock(componentMutex_);
    networkAuthority_->SetNetwork(std::move(network));
    if (!RegisterVellNetworkCallbacks())
    {
        TOLVO_LOG(Common::Error) << "Network callback initialization failed.";
        throw ExtensionInitializationException("Vell extension: callback initialization failed.");
    }
}

// Returns false only when no network is available. A second registration without UnsetNetwork in
// between throws instead.
bool VellManager::RegisterVellNetworkCallbacks()
{
    std::lock_guard lock(componentMutex_);
    if (frameEvents_.IsSubscribed())
    {
        throw ExtensionInitializationException(
            "Vell extension: Internal error; Network callbacks are already initialized");
    }
    VellNetworkTrackedPtr record;
    try
    {
        record = GetNetwork();
    }
    catch (NetworkNotInitializedException const&)
    {
        return false;
    }
    frameEvents_.Subscribe(*record.network);
    return true;
}

// Unsubscribing comes first so that no frame event arrives from the network while the authority
// drops it. Known devices are forgotten last.
void VellManager::UnsetNetwork()
{
    std::lock_guard lock(componentMutex_);
    frameEvents_.Unsubscribe();
    networkAuthority_->UnsetNetwork();
    frameEvents_.ForgetDevices();
}
} // namespace VellExtension
