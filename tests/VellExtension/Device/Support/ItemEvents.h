#pragma once

// What the device-level items' tests read back besides the requests: the
// values of the property-changed events one emitter published, and where two
// recorded requests differ.

#include <Fakes/OcaEventHandler.h>
#include <Fakes/VellNetwork.h>

#include <VellExtension/Items/IVellDeviceInstance.h>
#include <VellExtension/Items/VellSubscriptionManager.h>

#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaEventData.h>

#include <boost/any.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Testing
{
// Records the property-changed events of one emitter of the device.
class ItemEvents
{
public:
    ItemEvents(::VellExtension::IVellDeviceInstance& device, std::uint32_t emitter)
    {
        device.GetSubscriptionManager()->AddSubscription({emitter, OCAModel::IOcaRoot::Events[0]}, handler_, {});
    }

    // The events' values, oldest first; each must hold exactly a T.
    template <typename T>
    std::vector<T> Values() const
    {
        std::vector<T> values;
        for (auto const& change : handler_->PropertyChanges())
        {
            values.push_back(boost::any_cast<T>(change->PropertyValue));
        }
        return values;
    }

private:
    std::shared_ptr<Fakes::RecordingOcaEventHandler> handler_ = std::make_shared<Fakes::RecordingOcaEventHandler>();
};

// The byte offsets at which two requests of one size differ, leaving out the
// two fields that differ between any two requests: the message ID (24 to 27)
// and the checksum (the last four bytes).
inline std::vector<std::size_t> DifferingOffsets(Fakes::FakeVellNetwork::Request const& a,
                                                 Fakes::FakeVellNetwork::Request const& b)
{
    constexpr std::size_t MessageIdOffset = 24;
    constexpr std::size_t MessageIdEnd = 28;
    constexpr std::size_t ChecksumSize = 4;
    EXPECT_EQ(a.bytes.size(), b.bytes.size());
    std::vector<std::size_t> offsets;
    auto const size = std::min(a.bytes.size(), b.bytes.size());
    for (std::size_t i = 0; i + ChecksumSize < size; ++i)
    {
        if ((i < MessageIdOffset || i >= MessageIdEnd) && a.bytes[i] != b.bytes[i])
        {
            offsets.push_back(i);
        }
    }
    return offsets;
}

// Every offset from `first` to `last`, both included.
inline std::vector<std::size_t> Offsets(std::size_t first, std::size_t last)
{
    std::vector<std::size_t> offsets;
    for (auto i = first; i <= last; ++i)
    {
        offsets.push_back(i);
    }
    return offsets;
}
} // namespace Testing
