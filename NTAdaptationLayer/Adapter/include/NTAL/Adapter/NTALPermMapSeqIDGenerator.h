#pragma once

// The identifier generator of the model adapter: a map from key to text that
// never forgets while it lives, and one counter from 1 for new numbers.
//
// A project recall rebuilds a fresh generator and restores the identifiers
// the project stored before any new one is handed out. A restored text is
// kept as given for its key; when it begins with a number (leading blanks
// skipped, "12abc" reads 12) the counter moves above that number, so new
// identifiers never repeat a restored one. A number whose successor does not
// fit 32 bits (2147483647 and above) leaves the counter alone, so a stored
// text cannot move new numbers out of the range the front end reads, nor
// onto the restored ones by wrapping round.
//
// No lock: the adapter uses it only under its own mutex.

#include <NTAL/Base/INTALIDGenerator.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace NTAL
{
class NTALPermMapSeqIDGenerator final : public INTALIDGenerator
{
public:
    std::string GetFrameID(Common::DeviceID const& deviceID) override;
    std::string GetChannelID(Common::DeviceID const& deviceID, std::size_t index) override;

    void RestoreFrameID(Common::DeviceID const& deviceID, std::string const& id);
    void RestoreChannelID(Common::DeviceID const& deviceID, std::size_t index, std::string const& id);

private:
    // A frame has no position; a channel has its index.
    using Key = std::pair<Common::DeviceID, std::optional<std::size_t>>;

    std::string Get(Key const& key);
    void Restore(Key const& key, std::string const& id);

    std::map<Key, std::string> ids_;
    // The next number to hand out. Wider than the 32 bits the front end
    // reads, so that counting past the largest of those cannot overflow.
    std::int64_t next_ = 1;
};
} // namespace NTAL
