#pragma once

// The adapter mutex (TolvoModelAdapter::GetMutex; "adapter mutex" in the
// layer's lock table, TolvoModelAdapter.h): a mutex that knows which thread
// holds it, so that the adapter's members whose contract is "caller holds
// the adapter mutex" can check their caller. The check (RequireHeld) is made
// in debug and test builds, where a caller that breaks the contract gets
// std::logic_error naming the member; other builds only keep the owner.
//
// Not recursive. Lockable, so std::lock_guard and std::unique_lock take it as
// they take a std::mutex.

#include <atomic>
#include <mutex>
#include <thread>

namespace NTAL
{
class AdapterMutex
{
public:
    void lock();
    bool try_lock();
    void unlock();

    // Whether the calling thread holds it.
    bool HeldByCallingThread() const;
    // std::logic_error "<member> needs the adapter mutex." when the calling
    // thread does not hold it, in builds that check lock contracts.
    void RequireHeld(char const* member) const;

private:
    std::mutex mutex_;
    // The holder, the default ID while nobody holds it; written by the
    // holder only.
    std::atomic<std::thread::id> owner_{};
};
} // namespace NTAL
