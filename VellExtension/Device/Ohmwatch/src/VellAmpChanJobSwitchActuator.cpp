/*
 * Presents one channel's amplifier job as a switch whose positions are named Ready, Run, Queued,
 * Running, Abort and Failed, backed by a VellJob state machine. A poll lets the subclass fetch the
 * job status and result, and feeds the pair into the job once both have arrived. Each state change
 * publishes the position derived from the new state. Setting Run or Abort moves the job first and
 * only then calls the subclass's start or abort hook, so the position event goes out before the
 * amplifier is asked. The success callback is owned here and only weakly held by the job, and it
 * calls the subclass's finished hook.
 */
#include <VellExtension/Ohmwatch/VellAmpChanJobSwitchActuator.h>

#include <VellExtension/Items/PropertyChangedEvent.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

namespace
{
constexpr std::array<std::string_view, VellAmpChanJobSwitchActuator::PositionCount> PositionNames{
    "Ready", "Run", "Queued", "Running", "Abort", "Failed"};

bool IsPosition(unsigned short position)
{
    return position < VellAmpChanJobSwitchActuator::PositionCount;
}
} // namespace

// The job only locks a weak reference to this callback before calling it, so this member is what
// keeps it alive for as long as the switch exists.
VellAmpChanJobSwitchActuator::VellAmpChanJobSwitchActuator(std::string const& role, std::uint32_t objectNumber,
                                                           std::uint32_t owner, IVellDeviceInstance& device,
                                                           short channel)
    : BaseVellAmpChannelItem(channel), VellItemWorker(role, objectNumber, owner, device),
      successCallback_(std::make_shared<VellJob::SuccessCallback>([this] { OnJobSuccessfullyFinished(); }))
{
}

VellAmpChanJobSwitchActuator::~VellAmpChanJobSwitchActuator() = default;

// Any two job switches compare equal, since neither holds a value of its own.
bool VellAmpChanJobSwitchActuator::Equals(IVellItem const&) const
{
    return true;
}

nlohmann::json VellAmpChanJobSwitchActuator::SerializeItem() const
{
    return nullptr;
}

void VellAmpChanJobSwitchActuator::DeserializeItem(nlohmann::json const&)
{
    // A job's state belongs to the amplifier: nothing to restore, and the
    // instance's first update reads it.
}

void VellAmpChanJobSwitchActuator::TransferFromPhysical()
{
    // The pair is dropped only when no transfer is in progress, so a status and a result that
    // arrive in separate passes of one transfer can still meet.
    if (!IsOngoingTransfer())
    {
        lastStatus_.reset();
        lastResult_.reset();
    }
    // Whichever of status and result arrives second triggers the evaluation with the other's
    // latest value; e.g. status first and result second evaluates once, on the result.
    TransferStatusAndResultFromPhysical(
        [this](JobStatus status) {
            lastStatus_ = status;
            if (lastResult_)
            {
                Evaluate(status, *lastResult_);
            }
        },
        [this](JobResult result) {
            lastResult_ = result;
            if (lastStatus_)
            {
                Evaluate(*lastStatus_, result);
            }
        });
}

void VellAmpChanJobSwitchActuator::Evaluate(JobStatus status, JobResult result)
{
    // Publishing only on a state change keeps repeated polls of the same status silent.
    auto const before = job_.GetState();
    job_.OnDeviceJobStatusData(status, result);
    if (job_.GetState() != before)
    {
        EmitPropertyChangedEvent();
    }
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::GetPosition(unsigned short& position, unsigned short& minPosition,
                                                              unsigned short& maxPosition) const
{
    position = GetJobStateAsPosition();
    minPosition = Ready;
    maxPosition = Failed;
    return Status::OK;
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::SetPosition(unsigned short const& position)
{
    // Run is accepted only while the job is Idle. The job is queued and announced before the
    // amplifier is asked, so a start that fails shows Queued and then Failed.
    if (position == Run && job_.IsQueueJobAvailable())
    {
        job_.RegisterJobSuccessfulCallback(successCallback_);
        job_.QueueJob();
        EmitPropertyChangedEvent();
        // Both ways a start can fail (a throw from the hook, or false) roll the queued job back to
        // Idle with the failed flag set. A throw is then passed on, and false becomes
        // ProcessingFailed.
        bool started = false;
        try
        {
            started = OnStartJob();
        }
        catch (...)
        {
            FailStart();
            throw;
        }
        if (!started)
        {
            FailStart();
            return Status::ProcessingFailed;
        }
        return Status::OK;
    }
    // Abort is accepted while Queued, Running or Aborting. The job is already Aborting when the
    // hook runs, and a throw from the hook leaves it there.
    if (position == Abort && job_.IsAbortJobAvailable())
    {
        job_.AbortJob();
        EmitPropertyChangedEvent();
        OnAbortJob();
        return Status::OK;
    }
    // Any other request is refused, including Run while not Idle and the display-only positions
    // Ready, Queued, Running and Failed.
    return Status::InvalidRequest;
}

void VellAmpChanJobSwitchActuator::FailStart()
{
    // FailQueuedJob changes only a Queued job, so the event goes out only when it really moved the
    // job to Idle with the flag set.
    auto const before = job_.GetState();
    job_.FailQueuedJob();
    if (job_.GetState() != before)
    {
        EmitPropertyChangedEvent();
    }
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::GetPositionName(unsigned short const& position,
                                                                  std::string& name) const
{
    if (!IsPosition(position))
    {
        return Status::InvalidRequest;
    }
    name = PositionNames[position];
    return Status::OK;
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::SetPositionName(unsigned short const&, std::string const&)
{
    return Status::NotImplemented;
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::GetPositionNames(std::vector<std::string>& names) const
{
    names.assign(PositionNames.begin(), PositionNames.end());
    return Status::OK;
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::SetPositionNames(std::vector<std::string> const&)
{
    return Status::NotImplemented;
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::GetPositionEnabled(unsigned short const& position,
                                                                     bool& enabled) const
{
    if (!IsPosition(position))
    {
        return Status::InvalidRequest;
    }
    enabled = IsPositionEnabled(position);
    return Status::OK;
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::SetPositionEnabled(unsigned short const&, bool const&)
{
    return Status::NotImplemented;
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::GetPositionEnableds(std::vector<bool>& enableds) const
{
    enableds.clear();
    for (unsigned short position = 0; position < PositionCount; ++position)
    {
        enableds.push_back(IsPositionEnabled(position));
    }
    return Status::OK;
}

OCAModel::OcaStatus VellAmpChanJobSwitchActuator::SetPositionEnableds(std::vector<bool> const&)
{
    return Status::NotImplemented;
}

unsigned short VellAmpChanJobSwitchActuator::GetJobStateAsPosition() const
{
    // Idle, Blocked and Aborting all show as Ready, or as Failed while the failed flag is set;
    // e.g. a job that ended with a non-success result shows Failed until a later transition
    // rewrites the flag.
    switch (job_.GetState())
    {
    case VellJob::Running:
        return Running;
    case VellJob::Queued:
        return Queued;
    default:
        return job_.HasFailed() ? Failed : Ready;
    }
}

bool VellAmpChanJobSwitchActuator::IsPositionEnabled(unsigned short position) const
{
    // Only Run and Abort can ever be enabled, each exactly when SetPosition would accept it.
    switch (position)
    {
    case Run:
        return job_.IsQueueJobAvailable();
    case Abort:
        return job_.IsAbortJobAvailable();
    default:
        return false;
    }
}

void VellAmpChanJobSwitchActuator::EmitPropertyChangedEvent()
{
    // Publishes the current position, derived from the job state, as a CurrentChanged change of
    // the switch's first attribute.
    PublishPropertyChangedEvent(GetParentDevice(), GetObjectNumber(), OCAModel::IOcaSwitch::Attributes[0],
                                boost::any(GetJobStateAsPosition()), OCAModel::OcaPropertyChangeType::CurrentChanged);
}

VellJob::State VellAmpChanJobSwitchActuator::GetJobState() const
{
    return job_.GetState();
}
} // namespace VellExtension
