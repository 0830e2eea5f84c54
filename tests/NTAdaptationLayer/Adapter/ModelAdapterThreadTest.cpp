// The model adapter between threads, on the server's own backend with real
// frames: event streams attaching and detaching while frames and the layer
// publish, and frame reads while the project manager stores and recalls on
// another thread (the generic face's path, without the adapter's mutex).
// Bounded in count; run under ThreadSanitizer too.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "ServerRig.h"

#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/RequestExceptions.h>

#include <DeviceLayer/IDeviceManager.h>

#include <Fakes/EventHandler.h>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Testing::ServerRig;

class ModelAdapterThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.AddVirtual("RUNA 7:2V");
        server.AddVirtual("JORVA 3600R");
        server.Adapter().SynchronizeDeviceList();
        ASSERT_EQ(server.Adapter().GetAllFrames().size(), 2U);
    }

    ServerRig server;
};

TEST_F(ModelAdapterThreads, StreamsAttachAndDetachWhileFramesAndTheLayerPublish)
{
    constexpr int kRounds = 200;
    auto const last = std::make_shared<Fakes::RecordingHandler>();
    std::atomic<bool> attaching = true;
    std::thread streams([&] {
        for (int round = 0; round < kRounds; ++round)
        {
            auto const stream = std::make_shared<Fakes::RecordingHandler>();
            server.Layer().Subscribe(stream);
            server.Layer().Unsubscribe(stream);
        }
        server.Layer().Subscribe(last);
        attaching = false;
    });
    std::thread frames([&] {
        auto const all = server.Adapter().GetAllFrames();
        for (int round = 0; round < kRounds || attaching; ++round)
        {
            for (auto const& frame : all)
            {
                frame->SetProjectDirty(true);
                frame->SetProjectDirty(false);
            }
        }
    });
    std::thread layer([&] {
        for (int round = 0; round < kRounds || attaching; ++round)
        {
            server.Adapter().PublishProjectState(round % 2 == 0);
            server.Adapter().PublishUIStateEvent({{"round", round}});
        }
    });
    streams.join();
    frames.join();
    layer.join();

    // The stream attached last receives what follows.
    auto const before = last->count.load();
    server.Adapter().GetAllFrames().front()->SetProjectDirty(true);
    server.Adapter().PublishProjectState(true);
    EXPECT_EQ(last->count.load(), before + 2);
}

TEST_F(ModelAdapterThreads, FramesAreReadWhileTheProjectManagerStoresAndRecalls)
{
    constexpr int kRecalls = 5;
    std::atomic<bool> recalling = true;
    std::atomic<int> reads = 0;
    // A failure ends the reader and fails the test; nothing leaves the thread.
    std::thread reader([&] {
        while (recalling)
        {
            try
            {
                for (auto const& frame : server.Adapter().GetFrameList())
                {
                    auto const id = frame.is_object() ? frame.find("id") : frame.end();
                    if (id == frame.end() || !id->is_string())
                    {
                        ADD_FAILURE() << "A frame list entry without a text \"id\": " << frame.dump();
                        return;
                    }
                    server.Adapter().GetFrameChannels(id->get<std::string>());
                }
                ++reads;
                // A store meeting a frame whose device has just gone fails
                // like a read does.
                server.Adapter().StoreSettings();
            }
            catch (NTAL::URLNotFoundException const&)
            {
                // The frame went between the two reads.
            }
            catch (NTAL::InternalErrorException const&)
            {
                // Read while its device was being disposed of.
            }
            catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
            {
                // Likewise: the frame asked the device manager for a
                // device that had just gone.
            }
            catch (std::exception const& error)
            {
                ADD_FAILURE() << "A read failed: " << error.what();
                return;
            }
            server.Layer().IsProjectDirty();
        }
    });
    for (int recall = 0; recall < kRecalls; ++recall)
    {
        server.Recall(server.Store());
    }
    recalling = false;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(server.Adapter().GetFrameList().size(), 2U);
}
} // namespace
