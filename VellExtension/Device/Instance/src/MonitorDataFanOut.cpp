/*
 * Fans monitor records out to weakly held listeners and remembers the last record handed over.
 * IsNew compares a record byte for byte with that last one; HandOver calls each live listener,
 * drops each expired one from the list, then stores the record as the last.
 */
#include <VellExtension/Instance/MonitorDataFanOut.h>

#include <cstring>
#include <utility>

namespace VellExtension
{
void MonitorDataFanOut::AddListener(std::weak_ptr<IVellMonitorDataListener> listener)
{
    if (!listener.expired())
    {
        listeners_.push_back(std::move(listener));
    }
}

bool MonitorDataFanOut::IsNew(tagMonitorData_t const& record) const
{
    return std::memcmp(&record, &last_, sizeof record) != 0;
}

tagMonitorData_t const& MonitorDataFanOut::Last() const
{
    return last_;
}

void MonitorDataFanOut::HandOver(tagMonitorData_t const& record)
{
    std::erase_if(listeners_, [&record](std::weak_ptr<IVellMonitorDataListener> const& weak) {
        auto const listener = weak.lock();
        if (!listener)
        {
            return true;
        }
        listener->MonitorDataUpdate(record);
        return false;
    });
    last_ = record;
}
} // namespace VellExtension
