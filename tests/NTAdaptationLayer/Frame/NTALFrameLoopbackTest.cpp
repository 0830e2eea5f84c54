// A frame against the Python fake amplifier: the device's real managers and
// reset block on the real manager, device network and device layer, the
// frame of the adaptation layer in front of it. An amplifier that refuses the
// reset write never reports completion, so the frame's reset ends in its
// time-out instead of reporting success, and a factory-reset job reports no
// "done". The frame's summary, which every channel carries, shows what the
// amplifier reports of itself.

#include <NTAL/Frame/NTALFrame.h>

#include "DeviceLevelInstance.h"
#include "InstanceLoopbackTest.h"
#include "EventTexts.h"

#include <NTAL/Adapter/NTALPermMapSeqIDGenerator.h>
#include <NTAL/Adapter/TolvoModelAdapter.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/RequestExceptions.h>

#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Instance/VellRootBlock.h>
#include <VellExtension/Items/VellBlock.h>

#include <DeviceLayer/IDeviceManager.h>

#include <Fakes/EventHandler.h>
#include <Testing/FrameBackend.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace
{
using namespace std::chrono_literals;
using VellExtension::VellDeviceInstance;

constexpr std::uint64_t FrameID = 0x0000000A0000000B;
constexpr char const* TypeID = "JORVA 9N22";
constexpr int ProductID = 20;

class NTALFrameLoopbackTest : public Testing::InstanceLoopbackTest
{
protected:
    ~NTALFrameLoopbackTest() override { NTAL::NTALFrame::SetSoftResetTimeout(std::chrono::seconds(15)); }

    // The fake frame announces itself every 0.2 s, answers by `rules` and
    // holds `values` (its script's records).
    void Start(std::string const& rules, std::string const& values = "[]")
    {
        std::string const script = R"({"frames":{"*":{"protocol_version":157,"rules":)" + rules +
                                   R"(,"values":)" + values +
                                   R"(}},"events":[{"at":0,"every":0.2,"count":200,"send":4}]})";
        StartLoopback({"--frame", "0xA0000000B@127.0.0.2:2:20", "--timeout", "120", "--script", script},
                      [this](VellExtension::VellManager& manager) {
                          factory = std::make_shared<Testing::DeviceLevelFactory>(
                              manager, TypeID, ProductID, [](Testing::DeviceLevelInstance& made) {
                                  // The frame builds its channels from this block; none are needed.
                                  auto& numbers = made.instance->GetObjectNumberGenerator();
                                  made.rootBlock->AddChild(std::make_shared<VellExtension::VellBlock>(
                                      "Dev.Channels", numbers.GenerateONo(),
                                      VellExtension::VellRootBlock::ObjectNumber, *made.instance));
                              });
                          return factory;
                      });
    }

    bool WaitUntilCompatible()
    {
        return Testing::LogCapture::WaitFor(
            [&] {
                bool compatible = false;
                return WithDevice(FrameID,
                                  [&](VellDeviceInstance& device) {
                                      compatible =
                                          device.GetFirmwareCompatibility() == VellDeviceInstance::Compatible;
                                  }) &&
                       compatible;
            },
            10s);
    }

    // The device of the fake frame in the device layer.
    Common::DeviceID DeviceID()
    {
        auto const ids = layer.layer->GetDevices();
        EXPECT_EQ(ids.size(), 1U);
        return ids.empty() ? Common::DeviceID() : ids.front();
    }

    bool SoftFlag()
    {
        bool flag = false;
        EXPECT_TRUE(WithDevice(FrameID, [&](VellDeviceInstance&) {
            factory->Last()->reset->GetSoftResetParam()->GetSetting(flag);
        }));
        return flag;
    }

    // The device name the device manager holds; empty before the amplifier's
    // configuration has been read.
    std::string DeviceName()
    {
        std::string name;
        WithDevice(FrameID, [&](VellDeviceInstance&) {
            if (factory->Last()->deviceManager->HasDeviceName())
            {
                factory->Last()->deviceManager->GetDeviceName(name);
            }
        });
        return name;
    }

    // Points `backend`'s services at this test's device layer.
    void Attach(Testing::FrameBackend& backend)
    {
        backend.backend->deviceLayer = layer.layer.get();
        backend.services->deviceManager = layer.layer->GetDeviceManager();
    }

    // The adaptation layer's frame of the amplifier, over `backend`, its ID
    // drawn from `generator`.
    std::shared_ptr<NTAL::INTALFrame> MakeFrame(Testing::FrameBackend& backend,
                                                std::shared_ptr<NTAL::NTALPermMapSeqIDGenerator> const& generator)
    {
        Attach(backend);
        return NTAL::NTALFrame::Create(backend.services, generator, DeviceID());
    }

    std::shared_ptr<Testing::DeviceLevelFactory> factory;
};

TEST_F(NTALFrameLoopbackTest, ARefusedResetEndsInTheTimeOut)
{
    Start(R"([{"command":121,"ack_value":0}])");
    ASSERT_TRUE(WaitUntilCompatible());
    Testing::FrameBackend backend;
    auto const generator = std::make_shared<NTAL::NTALPermMapSeqIDGenerator>();
    auto const frame = MakeFrame(backend, generator);
    ASSERT_TRUE(frame);

    NTAL::NTALFrame::SetSoftResetTimeout(3s);
    std::string failure = "none";
    try
    {
        frame->SoftReset();
    }
    catch (NTAL::NTALFrameException const& error)
    {
        failure = error.GetMessage();
    }
    EXPECT_EQ(failure, "Frame reset operation has timed out.");
    EXPECT_FALSE(fake->OfType(121, 1, 10s).empty()) << "the write went out";
    // The time-out does not wait for the refusal: it is told once its
    // acknowledgement has been handled.
    std::string const refused = "[0000000A:0000000B] Warning, Message Type 121 Ack: 0";
    EXPECT_TRUE(WaitForLine(refused));
    EXPECT_EQ(log.Count(refused), 1);
    EXPECT_TRUE(SoftFlag()) << "a refused reset stays asked for";
    EXPECT_FALSE(frame->IsProjectDirty());
}
TEST_F(NTALFrameLoopbackTest, AFactoryResetJobOfARefusingAmplifierFailsWithoutDone)
{
    Start(R"([{"command":121,"ack_value":0}])");
    ASSERT_TRUE(WaitUntilCompatible());
    Testing::FrameBackend backend;
    Attach(backend);
    layer.layer->GetDeviceManager()->ManageDevice(DeviceID());
    NTAL::TolvoModelAdapter adapter{backend.services};
    adapter.SynchronizeDeviceList();
    ASSERT_EQ(adapter.GetAllFrames().size(), 1U);
    auto const sink = std::make_shared<Fakes::RecordingHandler>();
    adapter.SetEventSink(sink);

    NTAL::NTALFrame::SetSoftResetTimeout(3s);
    std::string failure = "none";
    try
    {
        adapter.StartJob(R"({"id":7,"method":"factory_reset","frame_id":)" + adapter.GetAllFrames().front()->GetID() +
                         "}");
    }
    catch (NTAL::InternalErrorException const& error)
    {
        failure = error.GetMessage();
    }
    EXPECT_EQ(failure, "Frame reset operation has timed out.");
    EXPECT_FALSE(fake->OfType(121, 1, 10s).empty()) << "the write went out";
    for (auto const& text : Testing::EventTexts(*sink))
    {
        EXPECT_EQ(text.find(R"("status":"done")"), std::string::npos) << text;
    }
}

// Each key from its own source: the name the amplifier reports (the fake's
// "Fake " and the frame ID), its serial number (scripted apart from any
// other number), the frame ID as the device's serial number, the model's
// code and name, the state of an unmanaged connected device.
TEST_F(NTALFrameLoopbackTest, TheSummaryShowsTheConnectedAmplifier)
{
    // The SPI slot reply (186) carries the serial number.
    Start("[]", R"([{"record":186,"serial":4711}])");
    ASSERT_TRUE(WaitUntilCompatible());
    std::string const name = "Fake 0000000A:0000000B";
    ASSERT_TRUE(Testing::LogCapture::WaitFor([&] { return DeviceName() == name; }, 10s));
    Testing::FrameBackend backend;
    auto const generator = std::make_shared<NTAL::NTALPermMapSeqIDGenerator>();
    auto const frame = MakeFrame(backend, generator);
    ASSERT_TRUE(frame);
    ASSERT_EQ(layer.layer->GetDeviceManager()->GetDeviceState(DeviceID()),
              DeviceLayer::DeviceManagerState::Unmanaged);

    nlohmann::json const expected{
        {"frame_name", name},
        {"frame_id", generator->GetFrameID(DeviceID())},
        {"device_id", "0000000A:0000000B"},
        {"serial_number", "4711"},
        {"synced", true},
        {"model", 11},
        {"model_name", TypeID},
        {"mon_network_status", "online"},
    };
    EXPECT_EQ(frame->GetSummaryJSON(), expected);
}
} // namespace
