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
#include <utility>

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

// A job's failures after its body was parsed, as StartJob answers them.
template <typename Job>
decltype(auto) JobBoundary(Job&& job)
{
    try
    {
        return std::forward<Job>(job)();
    }
    catch (std::exception const&)
    {
        // The message of the layer's and the device's own exceptions too.
        throw InternalErrorException(Detail::CurrentExceptionText());
    }
}

// One frame job: the adapter, the job and its frame. A job about one frame's
// amplifier runs without the adapter mutex, under its frame's device; the
// others with the mutex held.
struct FrameJob
{
    TolvoModelAdapter& adapter;
    std::string const& jobID;
    json const& body;
    std::shared_ptr<INTALFrame> const& frame;
    std::weak_ptr<INeskImpedanceSweepHistoryAccessor> const& history;

    // The frame's channel named by "channel_id" (FollowedChannel); empty
    // when it has none. Asked under the job's FrameWrite, which the job
    // acts under too.
    std::shared_ptr<INTALChannel> Channel() const
    {
        return TolvoModelAdapter::FollowedChannel(*frame, IDText(body.at("channel_id")));
    }

    void Publish(char const* status) const { adapter.PublishJobStatus(jobID, status); }
};

using ResetWait = TolvoModelAdapter::ResetWait;

ResetWait SetPowerStatus(FrameJob const& job)
{
    {
        FrameWrite const write(*job.frame);
        job.frame->FromJSON({{"power_status", job.body.at("power_status")}});
    }
    job.Publish(kDone);
    return {};
}

// The wait for the amplifier's completion (up to 15 s) is left to the
// caller: it holds none of the device's locks, so it need not keep the
// device's other requests waiting.
ResetWait FactoryReset(FrameJob const& job)
{
    auto const request = job.frame->RequestSoftReset();
    return [&adapter = job.adapter, jobID = job.jobID, frame = job.frame, request] {
        frame->AwaitSoftReset(request);
        adapter.PublishJobStatus(jobID, kDone);
    };
}

ResetWait SetMute(FrameJob const& job)
{
    {
        FrameWrite const write(*job.frame);
        auto const channel = job.Channel();
        if (!channel)
        {
            return {};
        }
        // A boolean reads as 0 or 1.
        bool const mute = Serialization::GetNumber<std::int32_t>(job.body.at("mute")) != 0;
        channel->FromJSON({{"mute", mute}});
    }
    job.Publish(kDone);
    return {};
}

// The channel reports the outcome when its measurement ends.
ResetWait Calibrate(FrameJob const& job)
{
    FrameWrite const write(*job.frame);
    auto const channel = job.Channel();
    if (!channel)
    {
        return {};
    }
    if (MemberOrNull(job.body, "calibration_type") == "ptg2")
    {
        channel->StartOhmwatch(job.jobID);
    }
    else
    {
        channel->StartImpedanceSweep(job.jobID, job.history);
    }
    return {};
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

// The jobs about one frame's amplifier: what they change is that amplifier's
// settings alone.
struct OneFrameJobEntry
{
    std::string_view method;
    ResetWait (*run)(FrameJob const&);
};
constexpr OneFrameJobEntry kOneFrameJobs[] = {
    {"set_power_status", &SetPowerStatus},
    {"factory_reset", &FactoryReset},
    {"set_mute", &SetMute},
    {"calibrate", &Calibrate},
};

// The frame jobs that change which amplifiers and frames the project has.
struct ProjectFrameJobEntry
{
    std::string_view method;
    void (*run)(FrameJob const&);
};
constexpr ProjectFrameJobEntry kProjectFrameJobs[] = {
    {"assoc", &Associate},
    {"dissoc", &Dissociate},
};

OneFrameJobEntry const* FindOneFrameJob(json const& method)
{
    for (auto const& entry : kOneFrameJobs)
    {
        if (method == entry.method)
        {
            return &entry;
        }
    }
    return nullptr;
}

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
    auto const job = ParseRequestBody(body);
    if (IsOneFrameJob(job))
    {
        auto const found = LookUpJobFrame(job);
        if (found.frame)
        {
            if (auto const wait = RunFrameJob(found, job))
            {
                wait();
            }
        }
        return true;
    }
    std::lock_guard lock(*mutex_);
    JobBoundary([&] {
        // A job that changes the project (its devices and frames): no
        // recall, reset or network change of either face runs meanwhile.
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
    });
    return true;
}

bool TolvoModelAdapter::IsOneFrameJob(json const& job)
{
    return job.is_object() && job.contains("frame_id") && FindOneFrameJob(MemberOrNull(job, "method")) != nullptr;
}

TolvoModelAdapter::FrameChannel TolvoModelAdapter::LookUpJobFrame(json const& job)
{
    return JobBoundary([&] {
        // A job ID that is no 32-bit integer is refused here, as StartJob
        // refuses it, before the job waits for a device.
        IDText(job.at("id"));
        auto const frameID = IDText(job.at("frame_id"));
        std::lock_guard lock(*mutex_);
        return FrameChannel{FindLiveFrame(frameID), nullptr};
    });
}

TolvoModelAdapter::ResetWait TolvoModelAdapter::RunFrameJob(FrameChannel const& found, json const& job)
{
    return JobBoundary([&]() -> ResetWait {
        auto const* const entry = FindOneFrameJob(MemberOrNull(job, "method"));
        if (entry == nullptr || !found.frame)
        {
            return {};
        }
        auto const jobID = IDText(job.at("id"));
        auto wait = entry->run(FrameJob{*this, jobID, job, found.frame, configuration_});
        if (!wait)
        {
            return {};
        }
        return [wait = std::move(wait)] { JobBoundary(wait); };
    });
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
    for (auto const& entry : kProjectFrameJobs)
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
