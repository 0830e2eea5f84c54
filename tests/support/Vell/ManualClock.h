/*
 * Test clock whose readings change only through Advance or SetWall, each under one mutex so other
 * threads read consistent values. Advance moves both faces by the same step; SetWall moves only
 * the wall face.
 */
#pragma once

// A clock that moves only when a test advances it; both faces move together.

#include <Vell/Clock.h>

#include <mutex>

namespace Vell
{
class ManualClock final : public IClock
{
public:
    std::chrono::steady_clock::time_point SteadyNow() const override
    {
        std::lock_guard lock(mutex_);
        return steady_;
    }

    std::chrono::system_clock::time_point WallNow() const override
    {
        std::lock_guard lock(mutex_);
        return wall_;
    }

    void Advance(std::chrono::nanoseconds step)
    {
        std::lock_guard lock(mutex_);
        steady_ += step;
        // duration_cast truncates toward zero, so a step finer than system_clock's tick moves the
        // wall face less than the steady face.
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
    }

    void SetWall(std::chrono::system_clock::time_point wall)
    {
        std::lock_guard lock(mutex_);
        wall_ = wall;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point steady_{std::chrono::hours(1)};
    std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'000'000)};
};
} // namespace Vell
