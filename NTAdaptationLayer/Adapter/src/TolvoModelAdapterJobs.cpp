// The model adapter's jobs: the project-versus-device sync, the discovery
// refresh and the actions on one frame, with their status events.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "FrameWalk.h"
#include "FrameWrite.h"
#include "SharedIDGenerator.h"

#include <NTAL/Adapter/FrameDiff.h>
#include <NTAL/Base/Detail/ExceptionText.h>
#include <NTAL/Base/INTALServices.h>
#include <NTAL/Base/NTALDeviceLock.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Events/NTALEventSink.h>
#include <NTAL/Events/NTALEventTexts.h>
#include <NTAL/Frame/Detail/NTALFrameSupport.h>
#include <NTAL/Frame/NTALFrame.h>

#include <Common/IDevice.h>
#include <Common/IDeviceInstance.h>
#include <Common/IProjectManager.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Serialization/JSONText.h>

#include <OCAModel/IOcaFirmwareManager.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string_view>

namespace NTAL
{
namespace
{
using nlohmann::json;
using Serialization::MemberOrNull;
using Detail::FrameWrite;
using DeviceNotFound = DeviceLayer::IDeviceManager::DeviceNotFoundException;

constexpr char const* kDone = "done";
constexpr char const* kFail = "fail";
constexpr char const* kOrigin = "__origin__";

// An identifier the front end sends as a JSON number: a 32-bit integer in
// decimal. Anything else is the JSON library's type error.
std::string IDText(json const& value)
{
    return std::to_string(Serialization::GetNumber<std::int32_t>(value));
}

bool HasOrigin(INTALFrame& frame, char const* origin)
{
    return MemberOrNull(frame.ToJSON(), kOrigin) == origin;
}

// An instance's data, taken under its own device's mutex: the update
// workers change the instance under that lock. It is given back under the
// receiving frame's FrameWrite.
std::vector<std::uint8_t> StoreInstance(INTALFrame const& frame, Common::IDeviceInstance const& instance)
{
    NTALDeviceLock const lock(frame.GetDevice(), frame.GetID());
    return instance.Store();
}

// One frame job: the adapter (caller holds its mutex), the job and its frame.
struct FrameJob
{
    TolvoModelAdapter& adapter;
    std::string const& jobID;
    json const& body;
    std::shared_ptr<INTALFrame> const& frame;
    std::weak_ptr<INeskImpedanceSweepHistoryAccessor> const& history;

    // The frame's channel named by "channel_id"; empty when it has none.
    std::shared_ptr<INTALChannel> Channel() const
    {
        return TolvoModelAdapter::FindChannelInList(frame->GetChannels(), IDText(body.at("channel_id")));
    }

    void Publish(char const* status) const { adapter.PublishJobStatus(jobID, status); }
};

void SetPowerStatus(FrameJob const& job)
{
    {
        FrameWrite const write(*job.frame);
        job.frame->FromJSON({{"power_status", job.body.at("power_status")}});
    }
    job.Publish(kDone);
}

void FactoryReset(FrameJob const& job)
{
    job.frame->SoftReset();
    job.Publish(kDone);
}

void SetMute(FrameJob const& job)
{
    auto const channel = job.Channel();
    if (!channel)
    {
        return;
    }
    // A boolean reads as 0 or 1.
    bool const mute = Serialization::GetNumber<std::int32_t>(job.body.at("mute")) != 0;
    {
        FrameWrite const write(*job.frame);
        channel->FromJSON({{"mute", mute}});
    }
    job.Publish(kDone);
}

void Associate(FrameJob const& job)
{
    auto const partner = job.adapter.FindLiveFrame(IDText(job.body.at("with")));
    if (!partner)
    {
        return;
    }
    // A frame is no partner of its own: the association would take its
    // amplifier out of the project and the frame with it.
    if (partner == job.frame || !HasOrigin(*partner, "discovery"))
    {
        job.Publish(kFail);
        return;
    }
    job.adapter.AssociateFrames(job.frame, partner);
    job.Publish(kDone);
}

void Dissociate(FrameJob const& job)
{
    if (!HasOrigin(*job.frame, "esp"))
    {
        job.Publish(kFail);
        return;
    }
    job.adapter.DissociateFrame(job.frame);
    job.Publish(kDone);
}

// The channel reports the outcome when its measurement ends.
void Calibrate(FrameJob const& job)
{
    auto const channel = job.Channel();
    if (!channel)
    {
        return;
    }
    FrameWrite const write(*job.frame);
    if (MemberOrNull(job.body, "calibration_type") == "ptg2")
    {
        channel->StartOhmwatch(job.jobID);
    }
    else
    {
        channel->StartImpedanceSweep(job.jobID, job.history);
    }
}

struct FrameJobEntry
{
    std::string_view method;
    void (*run)(FrameJob const&);
};
constexpr FrameJobEntry kFrameJobs[] = {
    {"set_power_status", &SetPowerStatus},
    {"factory_reset", &FactoryReset},
    {"set_mute", &SetMute},
    {"assoc", &Associate},
    {"dissoc", &Dissociate},
    {"calibrate", &Calibrate},
};

// Who wins when an out-of-sync device is resolved, by the sync status.
struct Resolution
{
    std::string_view status;
    DeviceLayer::OutOfSyncResolution resolution;
};
constexpr Resolution kResolutions[] = {
    {"udic", DeviceLayer::OutOfSyncResolution::ProjectWins},
    {"udop", DeviceLayer::OutOfSyncResolution::DeviceWins},
};
} // namespace

std::int32_t TolvoModelAdapter::RegisterJob()
{
    static std::atomic<std::int32_t> next{0};
    return next.fetch_add(1);
}

bool TolvoModelAdapter::StartJob(std::string const& body)
{
    std::lock_guard lock(*mutex_);
    auto const job = ParseRequestBody(body);
    try
    {
        // A job changes the project (its devices, frames and their
        // settings): no recall, reset or network change of either face runs
        // meanwhile.
        auto const project = services_->GetProjectManager().HoldProject();
        auto const jobID = IDText(job.at("id"));
        auto const method = MemberOrNull(job, "method");
        if (method == "sync")
        {
            RunSyncJob(jobID, job);
        }
        else if (method == "refresh")
        {
            RunRefreshJob(jobID);
        }
        else if (job.contains("frame_id"))
        {
            RunFrameJob(jobID, job);
        }
    }
    catch (std::exception const&)
    {
        // The message of the layer's and the device's own exceptions too.
        throw InternalErrorException(Detail::CurrentExceptionText());
    }
    return true;
}

void TolvoModelAdapter::RunSyncJob(std::string const& jobID, json const& body)
{
    mutex_->RequireHeld("RunSyncJob");
    auto const status = MemberOrNull(body, "status");
    if (status == "start")
    {
        json rows = json::array();
        Detail::ForEachFrame(*this, [&](auto const& frame) {
            // Released at the end of the turn, with its subscriptions.
            if (auto const online = createOnlineFrame_(generator_, frame->GetDeviceID()))
            {
                json frameRows = json::array();
                DiffFrames(frameRows, *frame, *online);
                for (auto& row : frameRows)
                {
                    rows.push_back(std::move(row));
                }
            }
        });
        json result = {{"id", jobID}, {"status", kDone}};
        if (!rows.empty())
        {
            result["diff_result"] = Serialization::DumpJSON(rows);
        }
        PublishRequestEvent(result);
        return;
    }
    for (auto const& entry : kResolutions)
    {
        if (status == entry.status)
        {
            auto& manager = services_->GetDeviceManager();
            for (auto const& deviceID : manager.GetManagedDevices())
            {
                manager.ResolveOutOfSync(deviceID, entry.resolution);
            }
            // The resolutions moved instance data and active instances
            // (device-layer calls, made without a device's lock held): each
            // frame records what it shows now.
            for (auto const& frame : GetAllFrames())
            {
                frame->RecordDocuments();
            }
            PublishJobStatus(jobID, kDone);
            return;
        }
    }
    if (status == "cancel")
    {
        PublishJobStatus(jobID, kDone);
    }
}

void TolvoModelAdapter::RunRefreshJob(std::string const& jobID)
{
    mutex_->RequireHeld("RunRefreshJob");
    auto& manager = services_->GetDeviceManager();
    std::uint32_t errorFrames = 0;
    for (auto const& deviceID : manager.GetUnmanagedDevices())
    {
        try
        {
            if (IsFirmwareCompatible(deviceID))
            {
                manager.ManageDevice(deviceID);
            }
            else
            {
                ++errorFrames;
            }
        }
        catch (DeviceNotFound const&)
        {
            // Gone meanwhile: neither added nor an error.
        }
    }
    auto const changes = SynchronizeDeviceList();
    if (!changes.created.empty() || !changes.removed.empty())
    {
        dirty_ = true;
    }
    PublishRequestEvent({{"id", jobID},
                         {"status", kDone},
                         {"discovery_report",
                          {{"added_frames", static_cast<std::uint32_t>(changes.created.size())},
                           {"error_frames", errorFrames}}}});
}

void TolvoModelAdapter::RunFrameJob(std::string const& jobID, json const& body)
{
    mutex_->RequireHeld("RunFrameJob");
    auto const frame = FindLiveFrame(IDText(body.at("frame_id")));
    if (!frame)
    {
        return;
    }
    auto const method = MemberOrNull(body, "method");
    for (auto const& entry : kFrameJobs)
    {
        if (method == entry.method)
        {
            entry.run(FrameJob{*this, jobID, body, frame, configuration_});
            return;
        }
    }
}

void TolvoModelAdapter::AssociateFrames(std::shared_ptr<INTALFrame> const& frame,
                                        std::shared_ptr<INTALFrame> const& partner)
{
    mutex_->RequireHeld("AssociateFrames");
    auto const instance = frame->GetDeviceInstance().lock();
    auto const partnerInstance = partner->GetDeviceInstance().lock();
    if (!instance || !partnerInstance)
    {
        return;
    }
    auto const data = StoreInstance(*frame, *instance);
    auto const document = frame->Store();
    {
        FrameWrite const write(*partner);
        partnerInstance->Recall(data);
        partner->Recall(document);
    }
    services_->GetDeviceManager().UnmanageDevice(frame->GetDeviceID());
    partner->RefreshDeviceState();
    SynchronizeDeviceList();
    // The project now holds the amplifier in the frame's place (the frame's
    // own dirty mark went with it): the partner is marked, which the job's
    // row tells (ProjectDirtyGuard).
    partner->SetProjectDirty(true);
}

void TolvoModelAdapter::DissociateFrame(std::shared_ptr<INTALFrame> const& frame)
{
    mutex_->RequireHeld("DissociateFrame");
    auto const instance = frame->GetDeviceInstance().lock();
    if (!instance)
    {
        return;
    }
    try
    {
        auto const data = StoreInstance(*frame, *instance);
        auto const document = frame->Store();
        auto& manager = services_->GetDeviceManager();
        auto const device = manager.CreateVirtualDevice(frame->GetTypeID());
        auto const offline = CreateFrame(device->GetDeviceID());
        {
            FrameWrite const write(*offline);
            device->GetActiveInstance().instance->Recall(data);
            offline->Recall(document);
        }
        manager.ManageDevice(device->GetDeviceID());
        {
            FrameWrite const write(*frame);
            frame->FromJSON({{kOrigin, "discovery"}});
        }
        offline->RefreshDeviceState();
        frame->RefreshDeviceState();
    }
    catch (DeviceNotFound const& error)
    {
        throw InternalErrorException(error.what());
    }
}

bool TolvoModelAdapter::IsFirmwareCompatible(Common::DeviceID const& deviceID)
{
    std::shared_ptr<Common::IDevice> device;
    try
    {
        device = services_->GetDeviceManager().GetDevice(deviceID);
    }
    catch (DeviceNotFound const&)
    {
        return false;
    }
    std::lock_guard const lock(*device->GetMutex());
    auto const instance = device->GetActiveInstance().instance;
    if (!instance)
    {
        return false;
    }
    auto const manager =
        FrameDetail::FindManager<OCAModel::IOcaFirmwareManager>(*instance, FrameDetail::FirmwareManagerIdentification());
    if (!manager)
    {
        return false;
    }
    std::vector<OCAModel::OcaVersion> versions;
    manager->GetComponentVersions(versions);
    return FirmwareComponentsMatch(versions);
}

void TolvoModelAdapter::PublishJobStatus(std::string const& jobID, std::string const& status)
{
    SendBuiltEvent(CurrentSink(), [&] { return NTALEventsDocument().AddRequestStatus(jobID, status).GetText(); });
}

void TolvoModelAdapter::PublishRequestEvent(json const& object)
{
    SendBuiltEvent(CurrentSink(), [&] { return NTALEventsDocument().AddRequest(object).GetText(); });
}
} // namespace NTAL
