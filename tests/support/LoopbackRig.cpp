/*
 * Runs the real extension manager against the fake amplifier over loopback. The fake is started
 * with one frame of the test model at a fixed address. The manager is built with short network
 * timeouts, initialized on a real device layer, given a factory that makes fake device instances,
 * and only then handed its settings. Tests reach the instance only through the manager's lock and
 * poll it with WaitUntil until a condition holds or time runs out.
 */
#include <Testing/LoopbackRig.h>

#include <Testing/LockedInstance.h>

#include <VellExtension/Core/VellNetworkMaker.h>

#include <Vell/TimeoutBehavior.h>
#include <Vell/VellNetwork.h>

#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace Testing
{
namespace
{
class ShortTimeouts final : public Vell::TimeoutBehavior
{
public:
    int GetInitialTimeout() const override { return LoopbackRig::RequestTimeoutMs; }
    int GetAttemptTimeout(int) const override { return LoopbackRig::RequestTimeoutMs; }
    int GetNumAttempts() const override { return LoopbackRig::RequestAttempts; }
};

std::vector<std::string> FakeArguments(std::string const& rules)
{
    std::ostringstream frame;
    // The frame spec is the frame ID in hex after 0x, then the fake's address, then the model's
    // product ID.
    frame << "0x" << std::hex << LoopbackRig::FrameID << std::dec << "@127.0.0.2:2:" << LoopbackRig::Model.productID;
    return {"--frame", frame.str(), "--announce", "0.2:120", "--timeout", "120", "--rules", rules};
}

VellExtension::VellManager::Seams ShortTimeoutSeams()
{
    VellExtension::VellManager::Seams seams;
    seams.makeNetwork = [](std::shared_ptr<Vell::NetworkType const> type, std::string const& address) {
        auto network = VellExtension::MakeVellNetwork(std::move(type), address);
        // Each network the manager makes gets the short timeouts, so requests to a silent device
        // give up after RequestAttempts tries of RequestTimeoutMs each.
        static_cast<Vell::VellNetwork&>(*network).SetTimeoutBehavior(std::make_shared<ShortTimeouts>());
        return network;
    };
    return seams;
}
} // namespace

LoopbackRig::LoopbackRig(std::string const& rules, BuildItems buildItems)
    : fake(FakeArguments(rules)), manager(std::make_shared<VellExtension::VellManager>(ShortTimeoutSeams()))
{
    // A raw pointer is captured so the factory does not keep the manager alive. The destructor
    // resets the layer before the manager, so the pointer stays valid while instances exist.
    auto* const owner = manager.get();
    manager->Initialize(*layer.layer, {});
    layer.layer->RegisterDeviceInstanceFactory(std::make_shared<Fakes::FakeVellFactory>(
        Model.typeID, Model.productID, [owner, buildItems = std::move(buildItems)](Fakes::FakeVellDeviceInstance& device) {
            // Each instance gets the manager as its services and is allowed to transfer before the
            // test's items are built; buildItems may be empty.
            device.SetServices(owner);
            device.SetTransferAllowed(true);
            if (buildItems)
            {
                buildItems(device);
            }
        }));
    std::string const settings = R"({"network":"127.0.0.1"})";
    // The settings are stored as the bytes of a JSON text, so the text is converted to bytes
    // before it is recalled.
    manager->RecallSettings(std::vector<std::uint8_t>(settings.begin(), settings.end()));
}

LoopbackRig::~LoopbackRig()
{
    // As the server ends: the extension unloads first (its network stops;
    // the last replies may still ask for updates, which then find no
    // network), then the layer stops its workers and lets the instances go,
    // and only then the manager goes, which the instances point to.
    manager->Unload();
    layer.layer.reset();
    manager.reset();
}

bool LoopbackRig::Ready() const
{
    return fake.Ready();
}

bool LoopbackRig::WaitForDevice(std::chrono::milliseconds limit)
{
    // The predicate always holds, so this waits only until an instance exists for the frame.
    return WaitUntil([](Fakes::FakeVellDeviceInstance&) { return true; }, limit);
}

bool LoopbackRig::WithDevice(std::function<void(Fakes::FakeVellDeviceInstance&)> const& use)
{
    return WithLockedInstance(*manager, FrameID, use);
}

bool LoopbackRig::WaitUntil(std::function<bool(Fakes::FakeVellDeviceInstance&)> const& predicate,
                            std::chrono::milliseconds limit)
{
    return LogCapture::WaitFor(
        [&] {
            bool holds = false;
            // holds is read only when WithDevice succeeded, so a missing instance counts as the
            // condition not holding yet.
            return WithDevice([&](Fakes::FakeVellDeviceInstance& device) { holds = predicate(device); }) && holds;
        },
        limit);
}

std::uint64_t LoopbackRig::HostID()
{
    return manager->GetNetwork().network->GetHostID();
}
} // namespace Testing
