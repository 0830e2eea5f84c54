/*
 * Runs one channel's calibration as a job switch. Starting or aborting sends a
 * MSG_StartLoadMonCalibration command with this channel's word set. Status and result come from
 * this channel's word in two separate replies. A successful finish calls a listener function that
 * the owning block holds.
 */
#include <VellExtension/Ohmwatch/VellOhmwatchCalibration.h>

#include "BlockingCommand.h"

#include <VellExtension/Items/VellNetworkErrorException.h>
#include <VellExtension/Messages/OhmwatchMessages.h>

#include <cstddef>

namespace VellExtension
{
namespace
{
// The command word that starts a channel's calibration; 0 in every word
// aborts.
constexpr std::int32_t StartWord = 7;
constexpr std::int32_t AbortWord = 0;
constexpr char const* CommandFailed = "Start Ohmwatch Calibration Job failed.";
} // namespace

VellOhmwatchCalibration::VellOhmwatchCalibration(std::string const& role, std::uint32_t objectNumber,
                                                 std::uint32_t owner, IVellDeviceInstance& device, short channel)
    : VellAmpChanJobSwitchActuator(role, objectNumber, owner, device, channel)
{
}

VellOhmwatchCalibration::~VellOhmwatchCalibration() = default;

void VellOhmwatchCalibration::SetCalibrationSuccessfullyFinishedListener(
    std::shared_ptr<FinishedListener> const& listener)
{
    // The listener's lifetime stays with its owner; this object only locks it when the job
    // finishes.
    finishedListener_ = listener;
}

void VellOhmwatchCalibration::TransferStatusAndResultFromPhysical(StatusFunction onStatus, ResultFunction onResult)
{
    // Both replies hold one word per channel, and this index picks this channel's word.
    auto const channel = static_cast<std::size_t>(GetChannelIndex());
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetLoadMonCalibrationStatus>(
        0, [](MSG_GetLoadMonCalibrationStatus&) {},
        [onStatus, channel](MSG_SetLoadMonCalibrationStatus const& reply) {
            // The word goes through int32 on its way to JobStatus; the result below is converted
            // the same way.
            onStatus(static_cast<JobStatus>(static_cast<std::int32_t>(reply.words[channel])));
        });
    RequestDataFromPhysicalIfTransferAllowed<MSG_GetLoadMonCalibrationResult>(
        0, [](MSG_GetLoadMonCalibrationResult&) {},
        [onResult, channel](MSG_SetLoadMonCalibrationResult const& reply) {
            onResult(static_cast<JobResult>(static_cast<std::int32_t>(reply.words[channel])));
        });
}

bool VellOhmwatchCalibration::OnStartJob()
{
    // Returns true only when the amplifier acknowledged the start.
    return SendCalibrationCommand(StartWord);
}

void VellOhmwatchCalibration::OnAbortJob()
{
    // The outcome is ignored, but a command that is not acknowledged still throws from
    // SendCalibrationCommand.
    SendCalibrationCommand(AbortWord);
}

bool VellOhmwatchCalibration::SendCalibrationCommand(std::int32_t word)
{
    auto const outcome = Detail::SendCommandGetAck<MSG_StartLoadMonCalibration>(
        GetParentDevice(), [this, word](MSG_StartLoadMonCalibration& record) {
            // Only this channel's word is set from here.
            record.words[static_cast<std::size_t>(GetChannelIndex())] = word;
        });
    // A refused command throws; any other outcome except Acknowledged makes the call return false.
    if (outcome == Detail::CommandOutcome::NotAcknowledged)
    {
        throw VellNetworkErrorException(CommandFailed);
    }
    return outcome == Detail::CommandOutcome::Acknowledged;
}

void VellOhmwatchCalibration::OnJobSuccessfullyFinished()
{
    // Does nothing once the owner has released the function.
    if (auto const listener = finishedListener_.lock())
    {
        (*listener)();
    }
}
} // namespace VellExtension
