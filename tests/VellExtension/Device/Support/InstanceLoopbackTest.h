#pragma once

// A fixture for device instances on the real manager, device network and
// device layer against the Python fake amplifier (each test program runs in a
// network namespace of its own with only loopback up: OWN_NETWORK).
//
//   fake     fakeamp.py with the test's arguments
//   manager  the real VellManager bound to 127.0.0.1, on a manual clock that
//            discovery waits advance, with short request time-outs
//            (RequestTimeoutMs per attempt, RequestAttempts attempts)
//   layer    the server's device layer, whose update workers run the
//            device's updates; the test's factory makes its instances
//
// Threads: the device's updates run on the layer's workers with the device
// lock held; a test reaches the device only through WithDevice, which holds
// the same lock. The captured log is printed when a test failed.

#include <VellExtension/Core/VellManager.h>
#include <VellExtension/Core/VellNetworkMaker.h>
#include <VellExtension/Instance/VellDeviceInstance.h>

#include <Common/IDeviceInstanceFactory.h>
#include <Testing/DeviceLayerHost.h>
#include <Testing/FakeAmp.h>
#include <Testing/LockedInstance.h>
#include <Testing/LogCapture.h>
#include <Vell/ManualClock.h>
#include <Vell/TimeoutBehavior.h>
#include <Vell/VellNetwork.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace Testing
{
class InstanceLoopbackTest : public ::testing::Test
{
protected:
    static constexpr int RequestTimeoutMs = 100;
    static constexpr int RequestAttempts = 2;

    using MakeFactory = std::function<std::shared_ptr<Common::IDeviceInstanceFactory>(::VellExtension::VellManager&)>;

    // Starts the fake with `fakeArguments`, then the manager with the
    // factory that `makeFactory` makes for it.
    void StartLoopback(std::vector<std::string> const& fakeArguments, MakeFactory const& makeFactory)
    {
        fake = std::make_unique<FakeAmp>(fakeArguments);
        ASSERT_TRUE(fake->Ready());
        ::VellExtension::VellManager::Seams seams;
        seams.clock = &clock;
        seams.discoveryWait = [this](std::unique_lock<std::mutex>&, std::chrono::milliseconds limit) {
            clock.Advance(limit);
        };
        seams.makeNetwork = [](std::shared_ptr<Vell::NetworkType const> type, std::string const& address) {
            auto network = ::VellExtension::MakeVellNetwork(std::move(type), address);
            static_cast<Vell::VellNetwork&>(*network).SetTimeoutBehavior(std::make_shared<ShortTimeouts>());
            return network;
        };
        manager = std::make_shared<::VellExtension::VellManager>(std::move(seams));
        manager->Initialize(*layer.layer, {});
        layer.layer->RegisterDeviceInstanceFactory(makeFactory(*manager));
        std::string const settings = R"({"network":"127.0.0.1"})";
        manager->RecallSettings(std::vector<std::uint8_t>(settings.begin(), settings.end()));
    }

    ~InstanceLoopbackTest() override
    {
        if (HasFailure())
        {
            for (auto const& line : log.Lines())
            {
                std::cerr << line.text << "\n";
            }
        }
        if (manager)
        {
            manager->Unload();
        }
        layer.layer.reset();
        manager.reset();
    }

    // Runs `use` on the instance of `frameID`, locked; false without one.
    bool WithDevice(std::uint64_t frameID, std::function<void(::VellExtension::VellDeviceInstance&)> const& use)
    {
        return WithLockedInstance(*manager, frameID, use);
    }

    bool WaitForLine(std::string const& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return LogCapture::WaitFor([&] { return log.CountPrefix(prefix) > 0; }, limit);
    }

    // Declared first: every thread that logs has stopped before it goes.
    LogCapture log;
    Vell::ManualClock clock;
    std::unique_ptr<FakeAmp> fake;
    DeviceLayerHost layer;
    std::shared_ptr<::VellExtension::VellManager> manager;

private:
    class ShortTimeouts final : public Vell::TimeoutBehavior
    {
    public:
        int GetInitialTimeout() const override { return RequestTimeoutMs; }
        int GetAttemptTimeout(int) const override { return RequestTimeoutMs; }
        int GetNumAttempts() const override { return RequestAttempts; }
    };
};
} // namespace Testing
