/*
 * Finds the channels block under the device's root block, then walks that block's member list.
 * Each member is resolved to a block and its role is read; only roles that match the channel
 * pattern are kept. The kept blocks go into an ordered map keyed by the parsed number, so the
 * result comes out in number order rather than member order. A failed member read gives an empty
 * list rather than an exception.
 */
#include <NTAL/Frame/FindChannelBlocks.h>

#include <NTAL/Base/NTALObjectException.h>

#include <Common/DeviceUtils.h>

#include <OCAModel/IOcaBlock.h>
#include <OCAModel/IOcaDevice.h>
#include <OCAModel/OcaStatus.h>

#include <map>
#include <regex>
#include <stdexcept>
#include <string>

namespace NTAL
{
namespace
{
constexpr char const* ChannelsBlockRole = "Dev.Channels";

// The whole role; the number is the first group.
std::regex const& ChannelRolePattern()
{
    // Built once on first use, and function-local statics are initialised thread-safely. The group
    // captures digits only, so "Dev.Channels.03" gives 3, while "Dev.Channels.3a" and
    // "Dev.Channels.QRM" are skipped.
    static std::regex const pattern(R"(^Dev\.Channels\.(\d+)$)");
    return pattern;
}

// The "Dev.Channels" block; throws ObjectNotFoundException when the device
// has no such member (or no root block to look under).
std::shared_ptr<OCAModel::IOcaBlock> ChannelsBlock(std::shared_ptr<OCAModel::IOcaDevice> const& device)
{
    if (!device)
    {
        throw std::invalid_argument("No device to find channel blocks in.");
    }
    // A root block that has expired is treated the same as one that is missing.
    auto const root = Common::DeviceUtils::GetRootBlock(*device).lock();
    if (!root)
    {
        throw OCAModel::IOcaDevice::ObjectNotFoundException(Common::DeviceUtils::RootBlockIdentification());
    }
    auto const identification = Common::DeviceUtils::FindObjectIdentificationByRole(device, root, ChannelsBlockRole);
    // Number 0 is "not found", whatever the device would answer for it.
    if (identification.ONo == 0)
    {
        throw OCAModel::IOcaDevice::ObjectNotFoundException(identification);
    }
    // A member that has expired, or that is not a block, gives null here, which the caller turns
    // into an empty result instead of a throw.
    return std::dynamic_pointer_cast<OCAModel::IOcaBlock>(
        Common::DeviceUtils::FindObject(*device, identification).lock());
}
} // namespace

std::vector<std::weak_ptr<OCAModel::IOcaBlock>> FindChannelBlocks(std::shared_ptr<OCAModel::IOcaDevice> const& device)
{
    auto const channels = ChannelsBlock(device);
    if (!channels)
    {
        return {};
    }
    std::vector<OCAModel::OcaObjectIdentification> members;
    // Any status other than OK ends the search with no blocks.
    if (channels->GetMembers(members) != OCAModel::OcaStatusCode::OK)
    {
        return {};
    }
    // Ordered by number, so member roles "Dev.Channels.10", "Dev.Channels.2", "Dev.Channels.2"
    // give the first 2 and then 10; try_emplace leaves a number that is already present alone.
    std::map<unsigned long, std::weak_ptr<OCAModel::IOcaBlock>> byNumber;
    for (auto const& member : members)
    {
        auto const block =
            std::dynamic_pointer_cast<OCAModel::IOcaBlock>(Common::DeviceUtils::FindObject(*device, member).lock());
        std::string role;
        if (!block || block->GetRole(role) != OCAModel::OcaStatusCode::OK)
        {
            continue;
        }
        std::smatch match;
        if (!std::regex_match(role, match, ChannelRolePattern()))
        {
            continue;
        }
        if (!match[1].matched)
        {
            throw NTALObjectException("Bad regex match in Dev.Channels!");
        }
        // The first block of a number stays.
        byNumber.try_emplace(std::stoul(match[1].str(), nullptr, 10), block);
    }
    std::vector<std::weak_ptr<OCAModel::IOcaBlock>> blocks;
    // The numbers are dropped, so channels numbered 0, 2 and 5 come out as three consecutive
    // entries.
    for (auto const& [number, block] : byNumber)
    {
        blocks.push_back(block);
    }
    return blocks;
}
} // namespace NTAL
