// The extension's discovery settings through the adaptation layer, on the
// server's own backend with the real device extension: in the test namespace
// its interfaces are "offline" and "lo". Choosing 127.0.0.1 starts the
// device network there (hence a network namespace of its own).

#include <NTAL/Face/NTAdaptationLayer.h>

#include "ServerRig.h"

#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Face/NTALBackendServices.h>
#include <NTAL/Face/NTALNetworkSettings.h>

#include <Common/TolvoXMLProjectDataProvider.h>
#include <Serialization/JSONText.h>
#include <Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace
{
using Testing::ServerRig;

constexpr char const* kSleepText = "Sleep 2000ms (wait for devices to be found).";
constexpr char const* kFinishedText = "Finished sleep.";

class DiscoverySettings : public ::testing::Test
{
protected:
    std::string Read()
    {
        return Serialization::DumpJSON(NTAL::NetworkSettingsToJSON(server.Layer().GetVellDiscoverySettings()));
    }

    void Apply(std::string const& network) { server.Layer().ApplyVellDiscoverySettings({network, {}}); }

    // The layer's own lines.
    std::vector<std::string> LayerLines()
    {
        std::vector<std::string> texts;
        for (auto const& line : log.LinesOf("NTAdaptationLayer.cpp"))
        {
            texts.push_back(line.text);
        }
        return texts;
    }

    ServerRig server;
    Testing::LogCapture log;
};

TEST_F(DiscoverySettings, OfflineIsReadAndChosenWithoutWaiting)
{
    EXPECT_EQ(Read(), R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"offline"})");

    auto const started = std::chrono::steady_clock::now();
    Apply("offline");
    EXPECT_LT(std::chrono::steady_clock::now() - started, NTAL::NTAdaptationLayer::kDiscoveryWait);
    EXPECT_TRUE(LayerLines().empty());
    EXPECT_EQ(Read(), R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"offline"})");
}

TEST_F(DiscoverySettings, AnAddressIsAnsweredAfterTheWaitWhichHoldsTheOtherRequests)
{
    auto apply = std::async(std::launch::async, [&] { Apply("127.0.0.1"); });
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return log.Count(kSleepText) == 1; }));

    // A request of the face waits for the adapter mutex.
    server.Adapter().GetFrameList();
    EXPECT_EQ(log.Count(kFinishedText), 1);
    apply.get();
    EXPECT_EQ(LayerLines(), (std::vector<std::string>{kSleepText, kFinishedText}));

    EXPECT_EQ(Read(), R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"127.0.0.1"})");

    // And back: the network stops, without a wait.
    log.Clear();
    Apply("offline");
    EXPECT_TRUE(LayerLines().empty());
    EXPECT_EQ(Read(), R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"offline"})");
}

// A recall unloads the extension and holds the device layer in its own mode:
// one that comes while the network is being replaced waits until that is
// done, whichever face started it (here the project manager, as the generic
// face calls it).
TEST_F(DiscoverySettings, ARecallWaitsUntilTheNetworkIsReplaced)
{
    auto const package = server.Projects().Store();
    auto apply = std::async(std::launch::async, [&] { Apply("127.0.0.1"); });
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return log.Count(kSleepText) == 1; }));
    auto recall = std::async(std::launch::async, [&] {
        Common::TolvoXMLProjectDataProvider provider(package);
        server.Projects().Recall(provider);
    });
    apply.get();
    recall.get();

    std::vector<std::string> texts;
    for (auto const& line : log.Lines())
    {
        texts.push_back(line.text);
    }
    auto const finished = std::find(texts.begin(), texts.end(), kFinishedText);
    auto const disposing = std::find(texts.begin(), texts.end(), "Operation Mode switched to Disposing.");
    ASSERT_NE(disposing, texts.end());
    EXPECT_LT(finished, disposing);
    // The recall carried the running network (its session settings) over:
    // the one the change had made.
    EXPECT_EQ(Read(), R"({"id":1,"networks":{"lo":"127.0.0.1","offline":"offline"},"selected_ip":"127.0.0.1"})");
}

TEST(DiscoverySettingsWithoutTheExtension, FailWithTheirRuntimeError)
{
    NTAL::NTAdaptationLayer layer{NTAL::MakeBackendServices()};
    EXPECT_THROW(layer.GetVellDiscoverySettings(), std::runtime_error);
    EXPECT_THROW(layer.ApplyVellDiscoverySettings({"offline", {}}), std::runtime_error);
    // The adapter mutex was released.
    EXPECT_TRUE(layer.GetModelAdapter()->GetMutex()->try_lock());
    layer.GetModelAdapter()->GetMutex()->unlock();
}
} // namespace
