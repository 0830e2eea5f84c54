#pragma once

// A frame of the adaptation layer on a fake frame tree: a frame device of
// Testing::FrameBackend laid out as an amplifier with the frame-level objects
// and `channels` channel blocks "Dev.Channels.0" to "Dev.Channels.<n-1>"
// (each as Testing::LayOutChannel lays it out), the fuse block and the QRM
// mode when the test asks for them. Changes travel the server's way: a
// fake's setter or Publish, the instance's OCA subscription manager, the
// backend's subscription manager, the frame's event proxy.
//
//   FrameRig rig({.fuse = true, .qrm = true});
//   auto frame = rig.Create();
//   rig.Object<Fakes::FakeBooleanActuator>("Dev.Selected").setting.value = true;
//
// The sink records every event (Texts gives their texts); Create hands it to
// the frame.

#include "ChannelRig.h"

#include <NTAL/Adapter/NTALPermMapSeqIDGenerator.h>
#include <NTAL/Base/EventSinkSlot.h>
#include <NTAL/Frame/NTALFrame.h>

#include <Fakes/EventHandler.h>
#include <Testing/FrameBackend.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Testing
{
struct FrameFeatures
{
    bool fuse = false;
    bool qrm = false;
    int channels = 2;
    ChannelFeatures channel{};
};

class FrameRig
{
public:
    explicit FrameRig(FrameFeatures features = {}) { LayOut(tree, features); }

    // The frame-level objects, the fuse block, the QRM mode and the channel
    // blocks the features ask for, on `tree`.
    static void LayOut(FrameTree& tree, FrameFeatures const& features)
    {
        LayOutDeviceStatus(tree);
        tree.Add<Fakes::FakeUint8Sensor>("Dev.PSU.Status.TempLevel");
        tree.Add<Fakes::FakeUint8Sensor>("Dev.Status.TempLevel");
        tree.Add<Fakes::FakeBooleanActuator>("Dev.Selected").setting.value = false;
        tree.Add<Fakes::FakeBooleanActuator>("Dev.Reset.Soft").setting.value = false;
        if (features.fuse)
        {
            tree.Add<Fakes::FakeBlock>("Dev.PSU.Fusar");
            tree.Add<Fakes::FakeFloat32Actuator>("Dev.PSU.Fusar.NomCurrent");
            tree.Add<Fakes::FakeSwitch>("Dev.PSU.Fusar.DesiredType");
            tree.Add<Fakes::FakeFloat32Sensor>("Dev.PSU.Fusar.ActualCurrent");
        }
        tree.Add<Fakes::FakeBlock>("Dev.Channels");
        for (int n = 0; n < features.channels; ++n)
        {
            LayOutChannel(tree, "Dev.Channels." + std::to_string(n), features.channel);
        }
        if (features.qrm)
        {
            tree.Add<Fakes::FakeSwitch>("Dev.Channels.QRM.Mode");
        }
        tree.DeviceManager().modelDescription.value.Name = "JORVA 3600R";
        tree.DeviceManager().serialNumber.value = "SN-42";
    }

    // The frame of the device's active instance, made as the adapter makes
    // it, with the sink attached.
    std::shared_ptr<NTAL::NTALFrame> Create(bool withSink = true)
    {
        auto frame = std::dynamic_pointer_cast<NTAL::NTALFrame>(
            NTAL::NTALFrame::Create(backend.services, generator, device.DeviceID()));
        if (frame && withSink)
        {
            frame->SetEventSink(std::make_shared<NTAL::EventSinkSlot>(sink));
        }
        return frame;
    }

    template <typename Fake>
    Fake& Object(std::string const& rolePath) const
    {
        return tree.Object<Fake>(rolePath);
    }

    // Publishes a change of the object, as an update worker does.
    void Publish(std::string const& rolePath) const
    {
        std::lock_guard const lock(Mutex());
        tree.Publish(rolePath);
    }

    void SetState(DeviceLayer::DeviceManagerState state)
    {
        backend.backend->layer.manager.states[device.device->GetDeviceID()] = state;
    }

    std::recursive_mutex& Mutex() const { return *device.device->mutex; }
    std::vector<std::string> Texts() const { return EventTexts(*sink); }

    FrameBackend backend;
    FrameDevice& device = backend.AddFrame();
    FrameTree& tree = device.tree;
    std::shared_ptr<NTAL::NTALPermMapSeqIDGenerator> generator = std::make_shared<NTAL::NTALPermMapSeqIDGenerator>();
    std::shared_ptr<Fakes::RecordingHandler> sink = std::make_shared<Fakes::RecordingHandler>();
};
} // namespace Testing
