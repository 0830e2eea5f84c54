#pragma once

// A channel's impedance sweep (data sensor and measurement job) on an item
// rig whose amplifier is a SweepAmp, with the job's published positions.
// Notice() plays the amplifier's change notice: both items are scheduled for
// a read and the device is pumped until nobody asks for an update.

#include "SweepAmp.h"
#include "TestItem.h"

#include <Fakes/OcaEventHandler.h>
#include <Testing/ItemRig.h>

#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Ohmwatch/VellImpedanceSweepDataSensor.h>
#include <VellExtension/Ohmwatch/VellImpedanceSweepMeasurement.h>

#include <OCAModel/IOcaRoot.h>

#include <boost/any.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Testing
{
struct SweepItems
{
    SweepItems(ItemRig& rig, short channel, std::uint32_t firstNumber)
        : channel(channel),
          sensor(std::make_shared<::VellExtension::VellImpedanceSweepDataSensor>("Ch.ImpedanceSweep.Data", firstNumber,
                                                                               100, *rig.device, channel)),
          job(std::make_shared<::VellExtension::VellImpedanceSweepMeasurement>(
              "Ch.ImpedanceSweep.Measurement", firstNumber + 1, 100, *rig.device, channel, sensor))
    {
        rig.device->AddRootItem(job);
        rig.device->AddRootItem(sensor);
        rig.device->GetSubscriptionManager()->AddSubscription({firstNumber + 1, OCAModel::IOcaRoot::Events[0]},
                                                              events, {});
    }

    unsigned short Position() const
    {
        unsigned short position = 99;
        unsigned short min = 0;
        unsigned short max = 0;
        job->GetPosition(position, min, max);
        return position;
    }

    std::vector<unsigned short> Published() const
    {
        std::vector<unsigned short> positions;
        for (auto const& change : events->PropertyChanges())
        {
            positions.push_back(boost::any_cast<unsigned short>(change->PropertyValue));
        }
        return positions;
    }

    OCAModel::OcaSensorReadingState SensorState() const
    {
        auto state = OCAModel::OcaSensorReadingState::Valid;
        sensor->GetReadingState(state);
        return state;
    }

    short channel;
    std::shared_ptr<Fakes::RecordingOcaEventHandler> events = std::make_shared<Fakes::RecordingOcaEventHandler>();
    std::shared_ptr<::VellExtension::VellImpedanceSweepDataSensor> sensor;
    std::shared_ptr<::VellExtension::VellImpedanceSweepMeasurement> job;
};

struct SweepRig
{
    explicit SweepRig(short channel = 0) : first(rig, channel, 4400)
    {
        rig.network->SetResponder(amp.Responder());
    }

    void Notice(SweepItems& items)
    {
        items.sensor->HandleVellEvent();
        items.job->HandleVellEvent();
        rig.Pump();
    }

    void Notice() { Notice(first); }

    // Requests of one type, oldest first.
    std::vector<Fakes::FakeVellNetwork::Request> Sent(std::uint16_t type) const
    {
        return RequestsOfType(*rig.network, type);
    }

    // Outlives the rig, whose network calls it.
    SweepAmp amp;
    ItemRig rig;
    SweepItems first;
};
} // namespace Testing
