#pragma once

// A channel's Ohmwatch block alone on an item rig whose amplifier is an
// OhmwatchAmp and whose extension clock is a manual one. The block takes
// object number 5000, so its children run from 5001 to 5021. Sent(type)
// lists the requests of one type; Published(number) the values of the
// property-changed events of one object.

#include "OhmwatchAmp.h"
#include "TestItem.h"

#include <Fakes/OcaEventHandler.h>
#include <Testing/ItemRig.h>
#include <Vell/ManualClock.h>

#include <VellExtension/Generic/VellBooleanActuator.h>
#include <VellExtension/Generic/VellFloat32Actuator.h>
#include <VellExtension/Items/VellSubscriptionManager.h>
#include <VellExtension/Ohmwatch/VellOhmwatch.h>
#include <VellExtension/Ohmwatch/VellOhmwatchCalibration.h>
#include <VellExtension/Ohmwatch/VellOhmwatchReadImpedance.h>
#include <VellExtension/Ohmwatch/VellOhmwatchTone.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/SequentialOcaONoGenerator.h>

#include <boost/endian/conversion.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Testing
{
inline constexpr std::uint32_t OhmwatchNumber = 5000;
inline constexpr std::uint32_t OhmwatchOwner = 4999;

inline std::uint32_t U32At(Fakes::FakeVellNetwork::Request const& request, std::size_t offset)
{
    return boost::endian::load_little_u32(reinterpret_cast<unsigned char const*>(request.bytes.data()) + offset);
}

inline std::uint64_t U64At(Fakes::FakeVellNetwork::Request const& request, std::size_t offset)
{
    return boost::endian::load_little_u64(reinterpret_cast<unsigned char const*>(request.bytes.data()) + offset);
}

inline float FloatAt(Fakes::FakeVellNetwork::Request const& request, std::size_t offset)
{
    auto const bits = U32At(request, offset);
    float value = 0.0F;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct OhmwatchRig
{
    explicit OhmwatchRig(short channel = 0)
    {
        rig.network->SetResponder(amp.Responder());
        OCAModel::SequentialOcaONoGenerator numbers(OhmwatchNumber);
        auto const number = numbers.GenerateONo();
        block = std::make_shared<::VellExtension::VellOhmwatch>(numbers, "Dev.Channels.0.Ohmwatch", number,
                                                              OhmwatchOwner, *rig.device, channel);
        nextNumber = numbers.GenerateONo();
        rig.device->AddRootItem(block);
    }

    std::vector<Fakes::FakeVellNetwork::Request> Sent(std::uint16_t type) const
    {
        return RequestsOfType(*rig.network, type);
    }

    // Records the property-changed events of `objectNumber` from now on.
    std::shared_ptr<Fakes::RecordingOcaEventHandler> Watch(std::uint32_t objectNumber)
    {
        auto events = std::make_shared<Fakes::RecordingOcaEventHandler>();
        rig.device->GetSubscriptionManager()->AddSubscription({objectNumber, OCAModel::IOcaRoot::Events[0]}, events,
                                                              {});
        watched.push_back(events);
        return events;
    }

    std::shared_ptr<::VellExtension::VellOhmwatchTone> Tone(::VellExtension::VellOhmwatchTone::PilotToneType tone) const
    {
        return block->GetTone(tone);
    }

    std::shared_ptr<::VellExtension::VellFloat32Actuator> Parameter(::VellExtension::VellOhmwatchTone::PilotToneType tone,
                                                                  ::VellExtension::VellOhmwatchTone::Parameter which) const
    {
        return block->GetTone(tone)->GetParameter(which);
    }

    std::shared_ptr<::VellExtension::VellOhmwatchReadImpedance>
    ReadImpedance(::VellExtension::VellOhmwatchTone::PilotToneType tone) const
    {
        return block->GetTone(tone)->GetReadImpedance();
    }

    // The time sensor's reading, when it has one.
    std::optional<std::uint64_t> Time() const
    {
        auto const sensor = block->GetLastCalibrationTime();
        auto state = OCAModel::OcaSensorReadingState::Unknown;
        sensor->GetReadingState(state);
        if (state == OCAModel::OcaSensorReadingState::Unknown)
        {
            return std::nullopt;
        }
        std::uint64_t reading = 0;
        std::uint64_t minReading = 0;
        std::uint64_t maxReading = 0;
        sensor->GetReading(reading, minReading, maxReading);
        return reading;
    }

    bool Enabled() const
    {
        bool enabled = false;
        block->GetEnabled()->GetSetting(enabled);
        return enabled;
    }

    // Declared before the rig: the manager reads them until it goes.
    Vell::ManualClock clock;
    OhmwatchAmp amp;
    ItemRig rig{&clock};
    std::shared_ptr<::VellExtension::VellOhmwatch> block;
    // What the generator would have given after the block's children.
    std::uint32_t nextNumber = 0;
    std::vector<std::shared_ptr<Fakes::RecordingOcaEventHandler>> watched;
};
} // namespace Testing
