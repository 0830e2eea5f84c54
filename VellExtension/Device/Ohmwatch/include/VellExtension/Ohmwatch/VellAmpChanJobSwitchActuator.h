#pragma once

// A channel's long-running amplifier job as an OcaSwitch (position property
// 4.1): clients set "Run" (1) to start the job and "Abort" (4) to abort it,
// and read "Ready" (0), "Queued" (2), "Running" (3) or "Failed" (5). Only
// Run (while the job is Idle) and Abort (while it is queued, running or
// aborting) are ever enabled; everything else is answered 9 and changes
// nothing; names and enabled flags cannot be written (8). The switch keeps
// nothing in projects: a recall restores nothing and schedules nothing.
//
// The switch owns the job's state (VellJob) and leaves to the concrete job
// how it talks to the amplifier:
//   - TransferStatusAndResultFromPhysical reads the job's status and result
//     and hands each to the function given for it, in either order and in as
//     many update passes as the transfers take;
//   - OnStartJob sends the start and reports whether it went out: false when
//     nothing could be sent (transfers not allowed, frame unknown); a start
//     that went out and was refused throws;
//   - OnAbortJob sends the abort, if the amplifier has one;
//   - OnJobSuccessfullyFinished follows a job that ended without failure.
//
// Status and result meet in one evaluation. A read of the switch starts a
// fresh poll only when none of its transfers is still ongoing; a status and
// a result that arrive in different passes of one poll still meet, and each
// later arrival in that poll evaluates again. A state change publishes the
// new position; a change of the failed flag alone publishes nothing.
//
// A start that did not go out, or that the amplifier refused, leaves no
// queued job behind that a later poll would end as a success: the job goes
// back to Idle with its failed flag set and position 5 is published; then
// SetPosition answers 10, or passes the refusal's exception on.
//
// Threads and locks: every call holds the device's lock (OCA calls on HTTP
// threads, reads on update workers), which alone guards the job's state and
// the last status and result; the switch has no mutex of its own. An
// evaluation (the state machine, the success callback
// OnJobSuccessfullyFinished and the position event) must not be entered again
// from the success callback.

#include <VellExtension/Channel/BaseVellAmpChannelItem.h>
#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Ohmwatch/VellJob.h>

#include <OCAModel/IOcaSwitch.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VellExtension
{
class VellAmpChanJobSwitchActuator : public BaseVellAmpChannelItem, public VellItemWorker<OCAModel::IOcaSwitch>
{
public:
    enum Position : unsigned short
    {
        Ready = 0,
        Run = 1,
        Queued = 2,
        Running = 3,
        Abort = 4,
        Failed = 5,
    };
    static constexpr unsigned short PositionCount = 6;

    VellAmpChanJobSwitchActuator(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                 IVellDeviceInstance& device, short channel);
    ~VellAmpChanJobSwitchActuator() override;

    // IVellItem
    bool Equals(IVellItem const& other) const override;
    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;
    void TransferFromPhysical() override;

    // IOcaSwitch
    OCAModel::OcaStatus GetPosition(unsigned short& position, unsigned short& minPosition,
                                    unsigned short& maxPosition) const override;
    OCAModel::OcaStatus SetPosition(unsigned short const& position) override;
    OCAModel::OcaStatus GetPositionName(unsigned short const& position, std::string& name) const override;
    OCAModel::OcaStatus SetPositionName(unsigned short const& position, std::string const& name) override;
    OCAModel::OcaStatus GetPositionNames(std::vector<std::string>& names) const override;
    OCAModel::OcaStatus SetPositionNames(std::vector<std::string> const& names) override;
    OCAModel::OcaStatus GetPositionEnabled(unsigned short const& position, bool& enabled) const override;
    OCAModel::OcaStatus SetPositionEnabled(unsigned short const& position, bool const& enabled) override;
    OCAModel::OcaStatus GetPositionEnableds(std::vector<bool>& enableds) const override;
    OCAModel::OcaStatus SetPositionEnableds(std::vector<bool> const& enableds) override;

    // Running 3, Queued 2; any other state 5 after a failed job, else 0.
    unsigned short GetJobStateAsPosition() const;
    bool IsPositionEnabled(unsigned short position) const;
    // Publishes the position (4.1) as uint16.
    void EmitPropertyChangedEvent();

protected:
    using StatusFunction = std::function<void(JobStatus)>;
    using ResultFunction = std::function<void(JobResult)>;

    virtual void TransferStatusAndResultFromPhysical(StatusFunction onStatus, ResultFunction onResult) = 0;
    // True when the start went out and was taken.
    virtual bool OnStartJob() = 0;
    virtual void OnAbortJob() = 0;
    // Runs inside an evaluation: must not call the status or result function
    // of this switch.
    virtual void OnJobSuccessfullyFinished() = 0;

    VellJob::State GetJobState() const;

private:
    // Runs the state machine and publishes a change of state.
    void Evaluate(JobStatus status, JobResult result);
    // The start did not go out or was refused.
    void FailStart();

    VellJob job_;
    std::shared_ptr<VellJob::SuccessCallback> const successCallback_;
    std::optional<JobStatus> lastStatus_;
    std::optional<JobResult> lastResult_;
};
} // namespace VellExtension
