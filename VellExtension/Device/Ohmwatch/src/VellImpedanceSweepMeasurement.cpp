/*
 * Runs one channel's impedance sweep as a job switch and ties the job's success to the arrival of
 * the sweep data. A start sends the start command, empties the data sensor and registers a
 * one-shot listener there; a poll reads the sweep status and result. A failed result, or any
 * result while aborting, goes straight to the switch. A successful result is held until the sensor
 * reports a complete sweep, so the job finishes successfully only once its data can be read. The
 * sensor is held weakly, and the listener first checks that this object is still alive.
 */
#include <VellExtension/Ohmwatch/VellImpedanceSweepMeasurement.h>

#include "BlockingCommand.h"

#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/ImpedanceSweepMessages.h>
#include <VellExtension/Ohmwatch/VellImpedanceSweepDataSensor.h>

#include <utility>

namespace VellExtension
{
VellImpedanceSweepMeasurement::VellImpedanceSweepMeasurement(std::string const& role, std::uint32_t objectNumber,
                                                             std::uint32_t owner, IVellDeviceInstance& device,
                                                             short channel,
                                                             std::weak_ptr<VellImpedanceSweepDataSensor> dataSensor)
    : VellAmpChanJobSwitchActuator(role, objectNumber, owner, device, channel), dataSensor_(std::move(dataSensor))
{
}

VellImpedanceSweepMeasurement::~VellImpedanceSweepMeasurement() = default;

void VellImpedanceSweepMeasurement::TransferStatusAndResultFromPhysical(StatusFunction onStatus,
                                                                        ResultFunction onResult)
{
    // A fresh transfer drops the held result and the data flag, and keeps the switch's result
    // callback for later, because the data-valid listener can deliver the result outside this
    // call.
    if (!IsOngoingTransfer())
    {
        dataValid_ = false;
        storedResult_.reset();
        resultFunction_ = onResult;
    }
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetImpedanceSweepStatus>(
        0, [this](MSG_GetImpedanceSweepStatus& request) { request.channel = GetChannelIndex(); },
        [onStatus](MSG_SetImpedanceSweepStatus const& reply) {
            onStatus(static_cast<JobStatus>(static_cast<std::int32_t>(reply.jobStatus)));
        });
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetImpedanceSweepResult>(
        0, [this](MSG_GetImpedanceSweepResult& request) { request.channel = GetChannelIndex(); },
        [this](MSG_SetImpedanceSweepResult const& reply) {
            OnJobResult(static_cast<JobResult>(static_cast<std::int32_t>(reply.jobResult)));
        });
}

void VellImpedanceSweepMeasurement::OnJobResult(JobResult result)
{
    storedResult_ = std::make_shared<JobResult>(result);
    // A non-success result, or any result while aborting, needs no data and is passed on at once.
    if (result != JobResult::Success || GetJobState() == VellJob::Aborting)
    {
        if (resultFunction_)
        {
            resultFunction_(result);
        }
        return;
    }
    Notify();
}

void VellImpedanceSweepMeasurement::NotifyJobResultAndDataIfValid()
{
    Notify();
}

void VellImpedanceSweepMeasurement::Notify()
{
    // All three are needed: a result from this poll, a complete sweep and a callback; whichever of
    // result and data arrives last delivers the result.
    if (storedResult_ && dataValid_ && resultFunction_)
    {
        resultFunction_(*storedResult_);
    }
}

void VellImpedanceSweepMeasurement::OnDataValid()
{
    dataValid_ = true;
    Notify();
}

bool VellImpedanceSweepMeasurement::OnStartJob()
{
    auto const outcome = Detail::SendCommandGetAck<MSG_StartImpedanceSweep>(
        GetParentDevice(), [this](MSG_StartImpedanceSweep& record) { record.channel = GetChannelIndex(); });
    // If nothing was sent, the switch rolls the queued job back and answers ProcessingFailed. A
    // refusal throws, and the same roll-back happens.
    if (outcome == Detail::CommandOutcome::NotSent)
    {
        return false;
    }
    if (outcome == Detail::CommandOutcome::NotAcknowledged)
    {
        throw VellNetworkErrorException("Start Impedance Sweep Measurement failed.");
    }
    // The sensor is emptied and hooked only after the amplifier acknowledged the start; a gone
    // sensor skips both.
    if (auto const sensor = dataSensor_.lock())
    {
        sensor->OnNewMeasurementStarted();
        // Captures a weak self alongside this, so the sensor calling after this object is gone
        // does nothing.
        sensor->RegisterOnDataValid([this, self = weak_from_this()] {
            if (auto const alive = self.lock())
            {
                OnDataValid();
            }
        });
    }
    return true;
}

void VellImpedanceSweepMeasurement::OnAbortJob()
{
    // The amplifier has no abort for a sweep.
}

void VellImpedanceSweepMeasurement::OnJobSuccessfullyFinished()
{
}
} // namespace VellExtension
