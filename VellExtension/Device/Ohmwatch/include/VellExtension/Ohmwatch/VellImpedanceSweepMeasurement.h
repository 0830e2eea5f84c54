#pragma once

// The job switch that runs an impedance sweep on one channel: "Run" sends
// the start (376 with the channel, blocking until the amplifier acknowledges
// it or the network gives up), empties the channel's sweep data sensor and
// asks it for a notice once a complete, valid sweep has been read. There is
// no abort on the amplifier: "Abort" changes only the job's state.
//
// Poll cycle. Each read of the switch that finds no transfer of the item in
// progress begins a cycle: the data-valid flag and the stored result are
// dropped and the cycle's result function is kept. The cycle reads the job
// status (378 -> 379, i32 at 32) and the job result (380 -> 381 with offset
// 0, i32 at 28); it ends when both replies have been handled, in one update
// pass or several. The status goes to the switch at once. A successful
// result (0) is withheld until the sensor's notice has arrived in the same
// cycle, so that a sweep that ends well leaves valid data behind; whichever
// comes second delivers it. Any other result, and any result while the job
// is aborting, goes to the switch at once: a failed or aborted sweep leaves
// no valid data, and waiting for them would keep the switch from ever being
// ready again.
//
// The start's notice holds the measurement weakly. A data sensor that is gone
// gets no notice registered, so such a sweep never reports success.
//
// Threads and locks: every call holds the device's lock (the start on an
// HTTP thread, polls and the notice on an update worker), which alone guards
// the flag, the stored result and the result function; the measurement has
// no mutex of its own.

#include <VellExtension/Ohmwatch/VellAmpChanJobSwitchActuator.h>

#include <cstdint>
#include <memory>
#include <string>

namespace VellExtension
{
class VellImpedanceSweepDataSensor;

class VellImpedanceSweepMeasurement : public VellAmpChanJobSwitchActuator
{
public:
    VellImpedanceSweepMeasurement(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                  IVellDeviceInstance& device, short channel,
                                  std::weak_ptr<VellImpedanceSweepDataSensor> dataSensor);
    ~VellImpedanceSweepMeasurement() override;

    // Delivers the stored result when the data are valid too; both stay, so
    // a second call delivers it again.
    void NotifyJobResultAndDataIfValid();

protected:
    void TransferStatusAndResultFromPhysical(StatusFunction onStatus, ResultFunction onResult) override;
    // False when nothing could be sent (transfers not allowed, the frame or
    // the network gone); throws VellNetworkErrorException "Start Impedance
    // Sweep Measurement failed." when the start was not acknowledged.
    bool OnStartJob() override;
    void OnAbortJob() override;
    void OnJobSuccessfullyFinished() override;

private:
    // Delivers the stored result when the data are valid too.
    void Notify();
    void OnDataValid();
    // The 381 reader's part: stores the result and delivers it at once or
    // when the data are valid.
    void OnJobResult(JobResult result);

    std::weak_ptr<VellImpedanceSweepDataSensor> const dataSensor_;
    std::shared_ptr<JobResult> storedResult_;
    bool dataValid_ = false;
    ResultFunction resultFunction_;
};
} // namespace VellExtension
