#pragma once

// A VellManager with every seam replaced: a manual clock, a network maker that
// makes fake networks (and fails for the address "bogus" as the real one
// does), an injected interface list, and a discovery wait that takes no time.
// The host is the server's real device layer behind a recording host, which
// hands the layer fake factories for the manager's models (factories of
// instances that are not the extension's for the type IDs in `foreignTypes`,
// the manager's own for those in `ownTypes`, and factories whose building
// fails as an item constructor's error would, with `FailingTypeText`, for
// those in `failingTypes`).

#include <VellExtension/Core/VellManager.h>

#include <Fakes/NetworkInterfaces.h>
#include <Fakes/RecordingHost.h>
#include <Fakes/VellDeviceInstance.h>
#include <Fakes/VellNetwork.h>
#include <Testing/DeviceLayerHost.h>
#include <Testing/LogCapture.h>
#include <Vell/ManualClock.h>

#include <Network/ServerExceptions.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Testing
{
inline std::vector<std::uint8_t> Bytes(std::string const& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::string Text(std::vector<std::uint8_t> const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class ManagerFixture : public ::testing::Test
{
public:
    ::VellExtension::VellManager& MakeManager()
    {
        ::VellExtension::VellManager::Seams seams;
        seams.clock = &clock;
        seams.makeNetwork = [this](std::shared_ptr<Vell::NetworkType const>, std::string const& address) {
            return MakeNetwork(address);
        };
        seams.interfaces = interfaces;
        seams.discoveryWait = [this](std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
            DiscoveryWait(lock, limit);
        };
        manager = std::make_shared<::VellExtension::VellManager>(std::move(seams));
        return *manager;
    }

    // The network made last.
    std::shared_ptr<Fakes::FakeVellNetwork> Network()
    {
        std::lock_guard lock(mutex_);
        return networks_.empty() ? nullptr : networks_.back();
    }
    std::vector<std::string> NetworkAddresses()
    {
        std::lock_guard lock(mutex_);
        return addresses_;
    }

    // The fake factory the layer got for a model of the manager.
    std::shared_ptr<Fakes::FakeVellFactory> FactoryOf(std::string const& typeID)
    {
        std::lock_guard lock(mutex_);
        return factories_.at(typeID);
    }
    // The live fake instances of a model, oldest first.
    std::vector<std::shared_ptr<Fakes::FakeVellDeviceInstance>> InstancesOf(std::string const& typeID)
    {
        return FactoryOf(typeID)->Made();
    }

    static Vell::Frame Frame(std::uint64_t id, std::uint32_t productType)
    {
        Vell::Frame frame;
        frame.id = id;
        frame.productType = productType;
        return frame;
    }

    // An instance's calls, without the updates that the layer's workers run
    // whenever they get to them.
    static std::vector<std::string> CallsOf(Fakes::FakeVellDeviceInstance const& instance)
    {
        std::vector<std::string> calls;
        for (auto const& call : instance.Calls())
        {
            if (call != "Update")
            {
                calls.push_back(call);
            }
        }
        return calls;
    }

    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        for (auto const& line : log.Lines())
        {
            texts.push_back(line.text);
        }
        return texts;
    }

    // Runs once, inside the next discovery wait, with the monitor unlocked.
    std::function<void()> duringDiscovery;
    // Makes the maker fail from now on, as for an address in use.
    std::atomic<bool> failNetworks{false};
    std::set<std::string> foreignTypes;
    std::set<std::string> ownTypes;
    std::set<std::string> failingTypes;
    static constexpr char const* FailingTypeText = "Bad amp channel index!";

    // Declared first: every thread that logs has stopped before it goes.
    LogCapture log;
    Vell::ManualClock clock;
    std::shared_ptr<Fakes::FakeInterfaceHandler> interfaces = std::make_shared<Fakes::FakeInterfaceHandler>();
    DeviceLayerHost layer;
    Fakes::RecordingHost host{*layer.layer, [this](std::shared_ptr<Common::IDeviceInstanceFactory> const& factory) {
                           return Substitute(factory);
                       }};
    // Declared last: the manager goes before its host and its networks.
    std::shared_ptr<::VellExtension::VellManager> manager;

private:
    std::shared_ptr<Vell::IVellNetwork> MakeNetwork(std::string const& address)
    {
        in_addr parsed{};
        if (failNetworks)
        {
            throw Network::AddressInUseException(__FILE__, __LINE__, "Address in use " + address);
        }
        if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        {
            throw Network::CouldNotCreateListenerException(__FILE__, __LINE__, "Invalid address " + address);
        }
        auto network = std::make_shared<Fakes::FakeVellNetwork>();
        network->SetBindingAddress(ntohl(parsed.s_addr));
        std::lock_guard lock(mutex_);
        networks_.push_back(network);
        addresses_.push_back(address);
        return network;
    }

    void DiscoveryWait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit)
    {
        if (auto hook = std::exchange(duringDiscovery, nullptr))
        {
            lock.unlock();
            hook();
            lock.lock();
        }
        clock.Advance(limit);
    }

    std::shared_ptr<Common::IDeviceInstanceFactory>
    Substitute(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory)
    {
        auto const typeID = factory->GetTypeID();
        if (ownTypes.count(typeID) != 0)
        {
            return factory;
        }
        if (foreignTypes.count(typeID) != 0)
        {
            return std::make_shared<Fakes::FakeFactory>(typeID, factory->GetProductID());
        }
        if (failingTypes.count(typeID) != 0)
        {
            return std::make_shared<Fakes::FakeVellFactory>(typeID, factory->GetProductID(),
                                                            [](Fakes::FakeVellDeviceInstance&) {
                                                                throw std::logic_error(FailingTypeText);
                                                            });
        }
        std::lock_guard lock(mutex_);
        auto& fake = factories_[typeID];
        if (!fake)
        {
            fake = std::make_shared<Fakes::FakeVellFactory>(typeID, factory->GetProductID());
        }
        return fake;
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Fakes::FakeVellNetwork>> networks_;
    std::vector<std::string> addresses_;
    std::map<std::string, std::shared_ptr<Fakes::FakeVellFactory>> factories_;
};
} // namespace Testing
