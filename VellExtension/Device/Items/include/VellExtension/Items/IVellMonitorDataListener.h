#pragma once

// Status blocks, the temperature data item and the load-monitor reader: told
// each changed monitor record of their frame. Held by the device instance
// through a weak pointer (so no virtual destructor) and called with the
// device's lock held.

#include <VellExtension/Messages/MonitorData.h>

namespace VellExtension
{
class IVellMonitorDataListener
{
public:
    virtual void MonitorDataUpdate(tagMonitorData_t const& data) = 0;

protected:
    ~IVellMonitorDataListener() = default;
};
} // namespace VellExtension
