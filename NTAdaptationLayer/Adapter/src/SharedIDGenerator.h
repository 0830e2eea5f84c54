#pragma once

// The model adapter's ID generator as frames and channels see it: one object
// for the adapter's whole life, whose identifiers come from the current
// NTALPermMapSeqIDGenerator. A project recall installs a fresh one with the
// project's identifiers restored (Replace); the previous one is released.
// Frames are built on whichever thread synchronises the device list, so one
// mutex serialises every call; nothing is called back while it is held.

#include <NTAL/Adapter/NTALPermMapSeqIDGenerator.h>
#include <NTAL/Base/INTALIDGenerator.h>

#include <memory>
#include <mutex>
#include <string>

namespace NTAL
{
class SharedIDGenerator final : public INTALIDGenerator
{
public:
    std::string GetFrameID(Common::DeviceID const& deviceID) override
    {
        std::lock_guard lock(mutex_);
        return current_->GetFrameID(deviceID);
    }

    std::string GetChannelID(Common::DeviceID const& deviceID, std::size_t index) override
    {
        std::lock_guard lock(mutex_);
        return current_->GetChannelID(deviceID, index);
    }

    void Replace(std::unique_ptr<NTALPermMapSeqIDGenerator> fresh)
    {
        {
            std::lock_guard lock(mutex_);
            current_.swap(fresh);
        }
        // The previous generator goes here, outside the lock.
    }

private:
    std::mutex mutex_;
    std::unique_ptr<NTALPermMapSeqIDGenerator> current_ = std::make_unique<NTALPermMapSeqIDGenerator>();
};
} // namespace NTAL
