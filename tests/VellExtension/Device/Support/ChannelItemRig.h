#pragma once

// One channel item alone on an item rig, with what the channel items' tests
// read back: the captured Warnings and value replies built from the wire
// layout (channel or pair at 28, value at 32).

#include <Testing/ItemRig.h>

#include <boost/endian/conversion.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Testing
{
inline constexpr std::uint32_t ChannelItemNumber = 4200;
inline constexpr std::uint32_t ChannelItemOwner = 100;

// The payload from offset 28 of a 40-byte value record of int32 value.
inline std::vector<char> ChannelIntPayload(std::int32_t channel, std::int32_t value)
{
    std::vector<char> payload(8);
    auto* const bytes = reinterpret_cast<unsigned char*>(payload.data());
    boost::endian::store_little_s32(bytes, channel);
    boost::endian::store_little_s32(bytes + 4, value);
    return payload;
}

template <typename Item>
struct ChannelItemRig
{
    template <typename... Args>
    explicit ChannelItemRig(std::string const& role, Args&&... args)
        : item(std::make_shared<Item>(role, ChannelItemNumber, ChannelItemOwner, *rig.device,
                                      std::forward<Args>(args)...))
    {
        rig.device->AddRootItem(item);
    }

    std::vector<std::string> Warnings() const { return rig.Warnings(); }

    std::size_t Successes() const { return rig.device->Successes(ChannelItemNumber); }
    std::size_t Failures() const { return rig.device->Failures(ChannelItemNumber); }

    ItemRig rig;
    std::shared_ptr<Item> item;
};
} // namespace Testing
