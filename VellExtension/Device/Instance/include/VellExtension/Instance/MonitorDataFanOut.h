#pragma once

// The monitor records of one device and who listens to them: the status
// blocks and the temperature item of the device's tree. The device instance
// hands each record from the frame's status broadcast over once it differs
// from the last one handed over (all zeros before the first); every listener
// still alive gets it, in the order the listeners were added, and those that
// have gone are dropped on the way.
//
// No lock of its own: it belongs to its device instance, whose every
// operation holds the device's lock. A listener must not hand the device
// another record while it is told of one.

#include <VellExtension/Items/IVellMonitorDataListener.h>
#include <VellExtension/Messages/MonitorData.h>

#include <memory>
#include <vector>

namespace VellExtension
{
class MonitorDataFanOut
{
public:
    // A listener that has gone already is not added.
    void AddListener(std::weak_ptr<IVellMonitorDataListener> listener);
    // Whether the record differs from the last one handed over, byte by byte.
    bool IsNew(tagMonitorData_t const& record) const;
    tagMonitorData_t const& Last() const;
    // Tells every listener still alive, then keeps the record as the last.
    void HandOver(tagMonitorData_t const& record);

private:
    std::vector<std::weak_ptr<IVellMonitorDataListener>> listeners_;
    tagMonitorData_t last_{};
};
} // namespace VellExtension
