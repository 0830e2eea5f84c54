#pragma once

// While a deferral is open on a thread, the device updates that this thread
// asks the device layer for are only noted; the end of the outermost one asks
// for them, each once, in the order first asked. A thread that takes a
// device's lock opens one before it locks and ends it after it unlocks, so
// that no update worker is woken only to wait for the lock it still holds.
// The end also asks when an exception leaves the scope; a failure to ask is
// logged there, never thrown. The layer must outlive every deferral that
// holds its requests.

namespace DeviceLayer
{
class DeviceUpdateDeferral
{
public:
    DeviceUpdateDeferral() noexcept;
    ~DeviceUpdateDeferral();

    DeviceUpdateDeferral(DeviceUpdateDeferral const&) = delete;
    DeviceUpdateDeferral& operator=(DeviceUpdateDeferral const&) = delete;
};
} // namespace DeviceLayer
