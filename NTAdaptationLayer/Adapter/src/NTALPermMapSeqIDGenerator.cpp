/*
 * Hands out sequential decimal IDs per device and optional channel index. Get returns the stored
 * ID, or takes next_ and advances it. Restore stores a given ID and moves next_ past its leading
 * number, so fresh IDs do not repeat restored ones.
 */
#include <NTAL/Adapter/NTALPermMapSeqIDGenerator.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace NTAL
{
namespace
{
// The number an identifier text begins with, as strtol reads it: leading
// blanks skipped, an optional sign, digits up to the first other character.
std::optional<long> LeadingNumber(std::string const& text)
{
    char const* const begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // For example, " 12ab" gives 12, while "ab" reads no digits and gives nullopt.
    long const number = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE)
    {
        return std::nullopt;
    }
    return number;
}
} // namespace

std::string NTALPermMapSeqIDGenerator::GetFrameID(Common::DeviceID const& deviceID)
{
    return Get({deviceID, std::nullopt});
}

std::string NTALPermMapSeqIDGenerator::GetChannelID(Common::DeviceID const& deviceID, std::size_t index)
{
    return Get({deviceID, index});
}

void NTALPermMapSeqIDGenerator::RestoreFrameID(Common::DeviceID const& deviceID, std::string const& id)
{
    Restore({deviceID, std::nullopt}, id);
}

void NTALPermMapSeqIDGenerator::RestoreChannelID(Common::DeviceID const& deviceID, std::size_t index,
                                                 std::string const& id)
{
    Restore({deviceID, index}, id);
}

std::string NTALPermMapSeqIDGenerator::Get(Key const& key)
{
    auto const found = ids_.find(key);
    if (found != ids_.end())
    {
        return found->second;
    }
    std::string id = std::to_string(next_++);
    return ids_.emplace(key, std::move(id)).first->second;
}

void NTALPermMapSeqIDGenerator::Restore(Key const& key, std::string const& id)
{
    auto const number = LeadingNumber(id);
    // next_ only moves forward: with next_ at 8, restoring "5" keeps 8 and restoring "9" makes it
    // 10. A number at or above the int32 maximum is stored but not counted.
    if (number && *number >= next_ && *number < std::numeric_limits<std::int32_t>::max())
    {
        next_ = *number + 1;
    }
    // A restored ID replaces any ID the key already had.
    ids_.insert_or_assign(key, id);
}
} // namespace NTAL
