#pragma once

// The job switch that runs the load monitoring's calibration of one channel
// (".Calibration" of the channel's Ohmwatch block).
//
//   "Run"    sends 366 with 7 in the channel's word (28 + 4 x channel) and 0
//            in the other three, blocking until the amplifier acknowledges it
//            or the network gives up;
//   "Abort"  sends 366 with all four words 0, the same way;
//   a poll   reads the calibration status (370 -> 371) and result (368 ->
//            369), taking the i32 of its own channel at 28 + 4 x channel of
//            each and ignoring the other three.
//
// A start or abort that the amplifier does not acknowledge throws
// VellNetworkErrorException "Start Ohmwatch Calibration Job failed."; a start
// that could not go out (transfers not allowed, the frame or the network
// gone) sends nothing and reports so to the switch, which answers 10. Either
// way the switch leaves no queued job behind (its start rule), so a later
// poll of status 0 and result 0 never counts as a calibration that ran. An
// abort that could not go out does nothing more.
//
// When a job ends without failure the finished listener runs: the Ohmwatch
// block stamps its calibration time there. The listener is held weakly; its
// owner keeps it alive, and a gone listener is simply not called. It runs
// inside the switch's evaluation, so it must not call back into this switch.
//
// Stores nothing in projects (the switch's JSON). Threads and locks: those of
// the job switch; this class adds no lock.

#include <VellExtension/Ohmwatch/VellAmpChanJobSwitchActuator.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VellExtension
{
class VellOhmwatchCalibration : public VellAmpChanJobSwitchActuator
{
public:
    using FinishedListener = std::function<void()>;

    VellOhmwatchCalibration(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                            IVellDeviceInstance& device, short channel);
    ~VellOhmwatchCalibration() override;

    // Replaces the listener; keeps only a weak reference.
    void SetCalibrationSuccessfullyFinishedListener(std::shared_ptr<FinishedListener> const& listener);

protected:
    void TransferStatusAndResultFromPhysical(StatusFunction onStatus, ResultFunction onResult) override;
    bool OnStartJob() override;
    void OnAbortJob() override;
    void OnJobSuccessfullyFinished() override;

private:
    // Sends 366 with `word` in this channel's word (0 everywhere for the
    // abort). False when nothing could be sent; throws when the amplifier
    // did not acknowledge it.
    bool SendCalibrationCommand(std::int32_t word);

    std::weak_ptr<FinishedListener> finishedListener_;
};
} // namespace VellExtension
