#pragma once

// Lets the extension's start-up wait until frame discovery has settled: the
// wait lasts at least 1100 ms and ends only once 300 ms have passed since the
// last discovery it noticed.
//
// OnDiscoveredDevice comes from the device network's frame-event thread for
// every frame whose record could be read; WaitForDevices runs on the thread of
// Initialize. Both take the monitor's mutex; the discovered flag is atomic.
//
// Time is measured on the steady clock of the clock seam; the waiting itself
// goes through a wait function, which by default waits on the condition
// variable for at most the given time (ending early on a discovery or
// spuriously). Tests hand in a manual clock and a wait function that moves it.

#include <Vell/Clock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace VellExtension
{
class VellDeviceDiscoveryMonitor
{
public:
    // The shortest wait, and how long a discovery keeps it going.
    static constexpr std::chrono::milliseconds MinimumWait{1100};
    static constexpr std::chrono::milliseconds SettleTime{300};

    // Called with the monitor's mutex held (by `lock`); returns when `limit`
    // has passed, a discovery was notified, or spuriously.
    using WaitFunction = std::function<void(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit)>;

    // `clock` must outlive the monitor; an empty `wait` waits on the
    // monitor's condition variable.
    explicit VellDeviceDiscoveryMonitor(Vell::IClock const& clock = Vell::SystemClock::Instance(),
                                        WaitFunction wait = {});

    VellDeviceDiscoveryMonitor(VellDeviceDiscoveryMonitor const&) = delete;
    VellDeviceDiscoveryMonitor& operator=(VellDeviceDiscoveryMonitor const&) = delete;

    void OnDiscoveredDevice();
    void WaitForDevices();

private:
    Vell::IClock const& clock_;
    WaitFunction wait_;
    std::mutex mutex_;
    std::condition_variable discovered_;
    std::atomic<bool> discoveredFlag_{false};
};
} // namespace VellExtension
