/*
 * Wires a fake device instance to fake services, a fake network that holds one frame, and a host
 * that records calls, and then drives the device's updates. The device's update requests reach the
 * host as invalidate calls. Pump keeps updating until a round ends with no new invalidation, so a
 * test can run the device until it settles.
 */
#include <Testing/ItemRig.h>

#include <Vell/Frame.h>

#include <stdexcept>
#include <string>

namespace Testing
{
namespace
{
constexpr char const* InvalidateCall = "invalidate";
} // namespace

ItemRig::ItemRig(Vell::IClock const* clock) : ItemRig(0, clock)
{
}

ItemRig::ItemRig(int productType, Vell::IClock const* clock) : services(clock)
{
    Vell::Frame frame;
    frame.id = FrameID;
    frame.frameClass = FrameClass;
    network->SetFrame(frame);
    services.SetHost(&host);
    services.SetNetwork(network);
    device = std::make_shared<Fakes::FakeVellDeviceInstance>(productType, "VIRTUAL_1");
    device->SetServices(&services);
    device->SetFrameID(FrameID);
    device->SetTransferAllowed(true);
}

ItemRig::~ItemRig()
{
    // Callbacks refer to the services: none may run once they are gone.
    network->DropHeldReplies();
    // Held replies are dropped before the wait, so the wait ends without running them.
    network->WaitUntilIdle();
}

void ItemRig::Update()
{
    UpdateOnce();
    network->WaitUntilIdle();
}

void ItemRig::UpdateOnce()
{
    updated_ = true;
    // The count is taken before Update, so any request that the update or its replies make raises
    // it above answered_.
    answered_ = HostInvalidations();
    device->Update();
}

int ItemRig::Pump(int limit)
{
    int updates = 0;
    for (;;)
    {
        network->WaitUntilIdle();
        // The device counts as settled only after at least one update, and only when waiting for
        // the network added no invalidation since that update.
        if (updated_ && HostInvalidations() == answered_)
        {
            return updates;
        }
        // With limit 3, three extra updates are allowed and a fourth pending round throws instead
        // of updating.
        if (++updates > limit)
        {
            throw std::runtime_error("The device still asks for updates after " + std::to_string(limit) + ".");
        }
        UpdateOnce();
    }
}

std::size_t ItemRig::HostInvalidations() const
{
    return host.CallsOf(InvalidateCall).size();
}

std::vector<std::string> ItemRig::LogTexts() const
{
    std::vector<std::string> texts;
    for (auto const& line : log.Lines())
    {
        texts.push_back(line.text);
    }
    return texts;
}

std::vector<std::string> ItemRig::Warnings() const
{
    std::vector<std::string> texts;
    for (auto const& line : log.Lines())
    {
        // Severity counts down toward fatal, so values at or below Warning select warnings and
        // anything worse.
        if (line.severity <= Common::Warning)
        {
            texts.push_back(line.text);
        }
    }
    return texts;
}
} // namespace Testing
