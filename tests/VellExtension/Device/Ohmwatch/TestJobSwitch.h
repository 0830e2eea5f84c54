#pragma once

// A job switch whose job is the test's: each read hands the status and
// result functions to `poll`, the start answers what `start` gives, and the
// hooks count their calls. With `holdTransfer` a read also sends a status
// request (378) that keeps the item's transfer ongoing until the amplifier
// answers it or the transfer is cleared.

#include <VellExtension/Messages/ImpedanceSweepMessages.h>
#include <VellExtension/Ohmwatch/VellAmpChanJobSwitchActuator.h>

#include <functional>

namespace Testing
{
class TestJobSwitch : public ::VellExtension::VellAmpChanJobSwitchActuator
{
public:
    using VellAmpChanJobSwitchActuator::VellAmpChanJobSwitchActuator;
    using VellAmpChanJobSwitchActuator::GetJobState;
    using VellAmpChanJobSwitchActuator::ResultFunction;
    using VellAmpChanJobSwitchActuator::StatusFunction;

    std::function<void(StatusFunction const&, ResultFunction const&)> poll;
    std::function<bool()> start = [] { return true; };
    bool holdTransfer = false;
    int starts = 0;
    int aborts = 0;
    int successes = 0;

protected:
    void TransferStatusAndResultFromPhysical(StatusFunction onStatus, ResultFunction onResult) override
    {
        if (holdTransfer)
        {
            RequestDataFromPhysicalIfTransferAllowed<MSG_GetImpedanceSweepStatus>(
                0, [](MSG_GetImpedanceSweepStatus&) {}, [](MSG_SetImpedanceSweepStatus const&) {});
        }
        if (poll)
        {
            poll(onStatus, onResult);
        }
    }

    bool OnStartJob() override
    {
        ++starts;
        return start();
    }

    void OnAbortJob() override { ++aborts; }
    void OnJobSuccessfullyFinished() override { ++successes; }
};
} // namespace Testing
