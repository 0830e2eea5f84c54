#pragma once

// A channel of the adaptation layer on a fake frame: the test frame
// (Fakes::FakeNTALFrame, until the layer has frames of its own) in front of a
// frame device of Testing::FrameBackend, whose tree holds one channel block
// laid out as the amplifier lays it out, every object a fake of the class its
// key binds, for the features the test chooses. Changes travel the server's
// way: a fake's setter or Publish, the instance's OCA subscription manager,
// the backend's subscription manager, the channel's event proxy.
//
//   ChannelRig rig({.ohmwatch = true});
//   auto channel = rig.Create();              // identifier "7"
//   rig.Object<Fakes::FakeBooleanActuator>(".Mute").setting.value = false;
//
// The sink records every event; Texts gives their texts. The frame's call
// log receives the sink's events too ("event <text>"), so dirty marks and
// events can be ordered.

#include "EventTexts.h"

#include <NTAL/Base/INeskImpedanceSweepHistoryAccessor.h>
#include <NTAL/Base/EventSinkSlot.h>
#include <NTAL/Channel/NTALChannel.h>

#include <Fakes/EventHandler.h>
#include <Fakes/NTALFrame.h>
#include <Testing/FrameBackend.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Testing
{
struct ChannelFeatures
{
    bool ohmwatch = false;
    bool bridgeMode = false;
    bool qrm = false;
};

inline constexpr ChannelFeatures AllChannelFeatures{true, true, true};

// The device-wide status objects every channel reads ("Dev.Status.Status"
// and "Dev.Status.StatusReason").
inline void LayOutDeviceStatus(FrameTree& tree)
{
    tree.Add<Fakes::FakeStringSensor>("Dev.Status.Status").text.value = "OK";
    tree.Add<Fakes::FakeStringSensor>("Dev.Status.StatusReason").text.value = "";
}

// The channel block `block` with every object the channel binds for the
// features, in the amplifier's order; labels empty, statuses "OK", the job
// switches idle.
inline void LayOutChannel(FrameTree& tree, std::string const& block, ChannelFeatures features)
{
    tree.Add<Fakes::FakeBlock>(block);
    tree.Add<Fakes::FakeStringActuator>(block + ".Label").setting.value = "";
    for (char const* status : {".Status.Status", ".Status.LoadStatus", ".Status.SignalStatus"})
    {
        tree.Add<Fakes::FakeStringSensor>(block + status).text.value = "OK";
    }
    for (char const* reason : {".Status.StatusReason", ".Status.LoadStatusReason", ".Status.SignalStatusReason"})
    {
        tree.Add<Fakes::FakeStringSensor>(block + reason).text.value = "";
    }
    tree.Add<Fakes::FakeUint8Sensor>(block + ".Status.TempLevel");
    tree.Add<Fakes::FakeStringSensor>(block + ".ModuleName").text.value = "";
    tree.Add<Fakes::FakeStringSensor>(block + ".DspName").text.value = "";
    tree.Add<Fakes::FakeBooleanActuator>(block + ".Mute").setting.value = false;
    if (features.bridgeMode)
    {
        tree.Add<Fakes::FakeBooleanSensor>(block + ".Bridged").reading.value = false;
    }
    tree.Add<Fakes::FakeLevelSensor>(block + ".AmpGain");
    tree.Add<Fakes::FakeGain>(block + ".Attenuation");
    tree.Add<Fakes::FakeFloat32Sensor>(block + ".PKLM.Threshold");
    tree.Add<Fakes::FakeFloat32Sensor>(block + ".PKLM.ActualThreshold");
    tree.Add<Fakes::FakeSwitch>(block + ".PKLM.Profile");
    if (features.qrm)
    {
        for (char const* setting : {".QRM.DesiredVPL", ".QRM.CrestFactor", ".QRM.ZNominalLoad"})
        {
            tree.Add<Fakes::FakeFloat32Actuator>(block + setting);
        }
    }
    if (features.ohmwatch)
    {
        tree.Add<Fakes::FakeBooleanActuator>(block + ".Ohmwatch.Enabled");
        tree.Add<Fakes::FakeUint64Sensor>(block + ".Ohmwatch.LastCalibrationTime");
        for (char const* tone : {".Ohmwatch.Low", ".Ohmwatch.High"})
        {
            auto const path = block + tone;
            tree.Add<Fakes::FakeFloat32Sensor>(path + ".ReadImpedance");
            for (char const* parameter : {".CableImpedance", ".Frequency", ".ReferenceImpedance", ".UpperThreshold",
                                          ".LowerThreshold", ".Amplitude", ".Factor"})
            {
                tree.Add<Fakes::FakeFloat32Actuator>(path + parameter);
            }
        }
        tree.Add<Fakes::FakeSwitch>(block + ".Ohmwatch.Calibration").BecomeJobSwitch();
        tree.Add<Fakes::FakeImpedanceSweepSensor>(block + ".ImpedanceSweep.Data");
        tree.Add<Fakes::FakeSwitch>(block + ".ImpedanceSweep.Measurement").BecomeJobSwitch();
    }
}

// The sweeps a channel records, from any thread.
class RecordingHistory final : public NTAL::INeskImpedanceSweepHistoryAccessor
{
public:
    void AddSweep(std::string const& channelID, Sweep const& sweep) override
    {
        std::lock_guard const lock(mutex_);
        added_.emplace_back(channelID, sweep);
    }
    std::vector<Sweep> GetSweeps(std::string const&) override { return {}; }

    std::vector<std::pair<std::string, Sweep>> Added() const
    {
        std::lock_guard const lock(mutex_);
        return added_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Sweep>> added_;
};

class ChannelRig
{
public:
    static constexpr char const* ChannelID = "7";

    explicit ChannelRig(ChannelFeatures features = AllChannelFeatures, std::string blockRole = "Dev.Channels.1")
        : block(std::move(blockRole))
    {
        LayOutDeviceStatus(tree);
        LayOutChannel(tree, block, features);
        frame->device = device.device;
        frame->instance = tree.SharedInstance();
        frame->instanceID = device.instanceID;
        frame->ohmwatch = features.ohmwatch;
        frame->bridgeMode = features.bridgeMode;
        frame->qrm = features.qrm;
        frame->id = "2";
        frame->summary = {{"frame_id", "2"}, {"model", "PLM 20K44"}, {"mon_network_status", "online"}};
        frame->log = log;
        sink->onEvent = [this](std::weak_ptr<Common::IEvent> const& event) {
            log->Add("event " + EventText(event.lock()));
        };
    }

    // The channel of the block, made as the frame makes it (under the
    // device's mutex), with the sink attached.
    std::shared_ptr<NTAL::NTALChannel> Create(std::string const& id = ChannelID)
    {
        std::lock_guard const lock(Mutex());
        auto channel = NTAL::NTALChannel::Create(backend.services, frame, id, BlockObject());
        channel->SetEventSink(std::make_shared<NTAL::EventSinkSlot>(sink));
        return channel;
    }

    std::weak_ptr<OCAModel::IOcaRoot> BlockObject() const
    {
        return tree.Instance().GetObject(OCAModel::OcaObjectIdentification({}, 0, tree.Number(block)));
    }

    // The object under the block's role path plus `suffix`.
    template <typename Fake>
    Fake& Object(std::string const& suffix) const
    {
        return tree.Object<Fake>(block + suffix);
    }
    // Publishes a change of the object, as an update worker does.
    void Publish(std::string const& suffix) const
    {
        std::lock_guard const lock(Mutex());
        tree.Publish(block + suffix);
    }
    // A job switch reports a position, as an update worker does.
    void Report(std::string const& suffix, unsigned short position) const
    {
        std::lock_guard const lock(Mutex());
        Object<Fakes::FakeSwitch>(suffix).Report(position);
    }
    std::recursive_mutex& Mutex() const { return *device.device->mutex; }

    std::vector<std::string> Texts() const { return EventTexts(*sink); }

    FrameBackend backend;
    FrameDevice& device = backend.AddFrame();
    FrameTree& tree = device.tree;
    std::string const block;
    std::shared_ptr<Fakes::CallLog> log = std::make_shared<Fakes::CallLog>();
    std::shared_ptr<Fakes::FakeNTALFrame> frame = std::make_shared<Fakes::FakeNTALFrame>(device.DeviceID());
    std::shared_ptr<Fakes::RecordingHandler> sink = std::make_shared<Fakes::RecordingHandler>();
};
} // namespace Testing
