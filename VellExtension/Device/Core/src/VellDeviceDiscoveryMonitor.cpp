/*
 * Blocks startup until device discovery settles. WaitForDevices waits for at least MinimumWait.
 * OnDiscoveredDevice, called from other threads, sets a flag under the mutex and wakes the waiter.
 * The wait itself can be replaced through the constructor; by default it is a condition-variable
 * wait.
 */
#include <VellExtension/Core/VellDeviceDiscoveryMonitor.h>

#include <Logger/SeverityLogger.h>

#include <utility>

namespace VellExtension
{
VellDeviceDiscoveryMonitor::VellDeviceDiscoveryMonitor(Vell::IClock const& clock, WaitFunction wait)
    : clock_(clock), wait_(std::move(wait))
{
    if (!wait_)
    {
        // The default wait may return early on a notification or spuriously; WaitForDevices tells
        // the two apart by the flag.
        wait_ = [this](std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
            discovered_.wait_for(lock, limit);
        };
    }
}

void VellDeviceDiscoveryMonitor::OnDiscoveredDevice()
{
    std::lock_guard lock(mutex_);
    discoveredFlag_ = true;
    discovered_.notify_all();
}

void VellDeviceDiscoveryMonitor::WaitForDevices()
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;

    TOLVO_LOG(Common::Debug) << "VellExtension wait for devices started.";
    discoveredFlag_ = false;
    milliseconds remaining = MinimumWait;
    std::unique_lock lock(mutex_);
    while (remaining > milliseconds::zero())
    {
        auto const start = clock_.SteadyNow();
        wait_(lock, remaining);
        auto const now = clock_.SteadyNow();
        // Elapsed time is read from the injected steady clock, not from the wait's return value.
        auto const waited = duration_cast<milliseconds>(now - start);
        if (now - start >= remaining)
        {
            break; // the window passed without a discovery that extended it
        }
        if (discoveredFlag_.exchange(false))
        {
            // When less than SettleTime is left, the wait restarts at SettleTime. For example, a
            // discovery 900 ms into a 1000 ms window leaves 100 ms, which becomes SettleTime if
            // 100 ms is below it. Otherwise the window just shrinks by the time waited.
            auto const windowLeft = start + remaining - now;
            remaining = windowLeft < SettleTime ? SettleTime : remaining - waited;
        }
        else
        {
            remaining -= waited; // a spurious wake
        }
    }
    lock.unlock();
    TOLVO_LOG(Common::Debug) << "VellExtension wait for devices finished.";
}
} // namespace VellExtension
