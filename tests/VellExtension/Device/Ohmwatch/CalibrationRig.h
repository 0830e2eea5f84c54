#pragma once

// Load-monitoring calibration jobs (object numbers 4800 + channel) on an item
// rig whose amplifier is an OhmwatchAmp, each with a listener that counts the
// jobs that ended well. Notice() plays the amplifier's change notice: every
// job polls again and the device is pumped until nobody asks for an update.

#include "OhmwatchAmp.h"
#include "TestItem.h"

#include <Testing/ItemRig.h>

#include <VellExtension/Ohmwatch/VellOhmwatchCalibration.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Testing
{
inline constexpr std::uint32_t CalibrationFirstNumber = 4800;

// The job, with its state in view.
class Calibration : public ::VellExtension::VellOhmwatchCalibration
{
public:
    using ::VellExtension::VellOhmwatchCalibration::GetJobState;
    using ::VellExtension::VellOhmwatchCalibration::VellOhmwatchCalibration;
};

struct CalibrationRig
{
    CalibrationRig() { rig.network->SetResponder(amp.Responder()); }

    // A job of `channel` with a counting listener.
    std::shared_ptr<Calibration> AddJob(short channel)
    {
        auto job = std::make_shared<Calibration>(
            "Dev.Channels." + std::to_string(channel) + ".Ohmwatch.Calibration",
            CalibrationFirstNumber + static_cast<std::uint32_t>(channel), 100, *rig.device, channel);
        job->SetCalibrationSuccessfullyFinishedListener(listener);
        rig.device->AddRootItem(job);
        return job;
    }

    // The amplifier's change notice: every job polls again.
    void Notice()
    {
        for (auto const& item : rig.device->RootItems())
        {
            item->HandleVellEvent();
        }
        rig.Pump();
    }

    std::vector<Fakes::FakeVellNetwork::Request> Sent(std::uint16_t type) const
    {
        return RequestsOfType(*rig.network, type);
    }

    std::array<std::int32_t, 4> Words(Fakes::FakeVellNetwork::Request const& request) const
    {
        return {Int32At(request, 28), Int32At(request, 32), Int32At(request, 36), Int32At(request, 40)};
    }

    OhmwatchAmp amp;
    ItemRig rig;
    int finished = 0;
    std::shared_ptr<std::function<void()>> listener = std::make_shared<std::function<void()>>([this] { ++finished; });
};
} // namespace Testing
