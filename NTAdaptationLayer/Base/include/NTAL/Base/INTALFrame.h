#pragma once

// The front end's view of one managed device: a frame with its channels, seen
// through the device's active instance, shown as a flat JSON document whose
// keys are bound to OCA objects. The model adapter owns the frames; channels,
// the REST operations and the jobs reach a frame through this interface only,
// always by a shared reference (others keep weak ones). Operations that touch
// the device take the device's recursive mutex, which is the lock of the
// frame and its channels; the channel list and the recorded document are read
// without it. Frame failures are NTALFrameException.

#include <NTAL/Base/INTALEventEmitter.h>

#include <Common/DeviceID.h>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Common
{
class IDevice;
class IDeviceInstance;
} // namespace Common

namespace NTAL
{
class INTALChannel;
class INTALChannelIndex;

class INTALFrame : public INTALEventEmitter
{
public:
    // The frame's identifier.
    virtual std::string GetID() const = 0;
    // A soft reset in two steps: the request to the amplifier, under the
    // frame's lock, and the wait for the amplifier to report completion,
    // which holds none of the device's locks, so that the device's other
    // users go on while it waits. A completion counts for every request made
    // before it; the wait throws on time-out, counted from the request.
    struct SoftResetRequest
    {
        // The completions reported before the request.
        std::uint64_t completionsBefore = 0;
        std::chrono::steady_clock::time_point deadline;
    };
    virtual SoftResetRequest RequestSoftReset() = 0;
    virtual void AwaitSoftReset(SoftResetRequest const& request) = 0;
    // Both steps: returns when the amplifier reports completion.
    void SoftReset() { AwaitSoftReset(RequestSoftReset()); }
    // Whether the frame changed since the project was last stored or recalled.
    virtual bool IsProjectDirty() const = 0;
    // False only while the device is out of sync.
    virtual bool IsSynced() = 0;
    // A change from false to true is told as "project_dirty", through the
    // operation of the calling thread when one runs (ProjectDirtyGuard).
    virtual void SetProjectDirty(bool dirty) = 0;
    // Reruns the frame's handling of a device update.
    virtual void RefreshDeviceState() = 0;
    // Recomputes the channels' bridge state and reports a change.
    virtual void UpdateBridged() = 0;
    // The frame document; null when the device is unknown. Recorded, when
    // not null, for ToJSONWithoutWaiting.
    virtual nlohmann::json ToJSON() = 0;
    // For lists: the frame document, or, while another thread holds the
    // device, the one ToJSON recorded last (see RecordedDocument.h). Null
    // only from a render of its own, which a list leaves out.
    virtual nlohmann::json ToJSONWithoutWaiting() = 0;
    // Records the frame's document and each channel's (RecordDocument) under
    // one hold of the frame's lock, so that lists that find the device held
    // show what a write just changed: the model adapter calls it when it has
    // made a frame and after every write of a request or a job to a frame or
    // its channels. A document whose render fails is forgotten.
    virtual void RecordDocuments() noexcept = 0;
    // Applies a client's document.
    virtual void FromJSON(nlohmann::json const& document) = 0;
    // The short frame document that channels copy into theirs.
    virtual nlohmann::json GetSummaryJSON() = 0;
    // The channel-monitoring keys; null without channels.
    virtual nlohmann::json GetChannelMonitoringJSON() = 0;
    // The JSON of one writable key, or null.
    virtual nlohmann::json GetPropertyJSON(std::string const& key) = 0;
    // The frame's stored form for the project.
    virtual nlohmann::json Store() = 0;
    // Applies a stored form.
    virtual void Recall(nlohmann::json const& stored) = 0;
    // The channels, in channel order, as last built; read without the
    // device's lock.
    virtual std::vector<std::shared_ptr<INTALChannel>> GetChannels() const = 0;
    // Where the frame reports its channels from now on (see
    // INTALChannelIndex.h).
    virtual void SetChannelIndex(std::weak_ptr<INTALChannelIndex> const& index) = 0;
    // Binds the frame again to its device's active instance when it shows
    // another one, or one that has gone: the device layer announces each
    // change of the active instance and the frame rebinds then, so this mends
    // a frame that missed an announcement. True when it rebound (its channels
    // are new objects then). A frame of an online incoming instance (the sync
    // job's) keeps its instance. Takes the frame's lock; with `wait` false a
    // device that another thread holds is left as it is.
    virtual bool FollowActiveInstance(bool wait) = 0;
    // The device instance whose OCA objects the frame binds.
    virtual std::weak_ptr<Common::IDeviceInstance> GetDeviceInstance() const = 0;
    // The device; its recursive mutex is the lock of the frame and channels.
    virtual std::weak_ptr<Common::IDevice> GetDevice() const = 0;
    virtual Common::DeviceID GetDeviceID() const = 0;
    // The bound instance's ID.
    virtual Common::DeviceInstanceID GetDeviceInstanceID() const = 0;
    // The device's type ID (its model name).
    virtual std::string GetTypeID() const = 0;
    // The power-supply current limiter.
    virtual bool SupportsFuse() = 0;
    // QRM power management.
    virtual bool SupportsQRM() = 0;
    // Channels that can be bridged.
    virtual bool SupportsBridgeMode() = 0;
    // Ohmwatch load monitoring.
    virtual bool SupportsOhmwatch() = 0;
};
} // namespace NTAL
