#pragma once

// A host for the extension that passes every call on to a real one (the
// server's device layer, usually) and records it as one text each:
// "register <type ID>", "unregister <type ID>", "incoming <type ID> <unique
// ID>", "invalidate" or "invalidate expired". A substitute, when set, decides
// which factory the real host gets for each factory the extension registers
// (to build fake instances of the extension's models, say). A probe, when
// set, runs with each call's text before the call is passed on, on the
// caller's thread (to look at what the caller holds at that moment). Calls
// come from any thread; the record has its own mutex.

#include <Common/IDeviceComponentHost.h>
#include <Common/IDeviceInstanceFactory.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Fakes
{
class RecordingHost final : public Common::IDeviceComponentHost
{
public:
    using Substitute = std::function<std::shared_ptr<Common::IDeviceInstanceFactory>(
        std::shared_ptr<Common::IDeviceInstanceFactory> const& factory)>;

    explicit RecordingHost(Common::IDeviceComponentHost& host, Substitute substitute = {})
        : host_(host), substitute_(std::move(substitute))
    {
    }

    std::shared_ptr<Common::IDeviceInstanceHandle> AddIncomingDeviceInstance(std::string const& deviceTypeID,
                                                                             std::string const& uniqueID) override
    {
        Record("incoming " + deviceTypeID + " " + uniqueID);
        return host_.AddIncomingDeviceInstance(deviceTypeID, uniqueID);
    }

    void RegisterDeviceInstanceFactory(std::shared_ptr<Common::IDeviceInstanceFactory> const& factory) override
    {
        Record("register " + factory->GetTypeID());
        host_.RegisterDeviceInstanceFactory(substitute_ ? substitute_(factory) : factory);
    }

    void UnregisterDeviceInstanceFactory(std::string const& deviceTypeID) override
    {
        Record("unregister " + deviceTypeID);
        host_.UnregisterDeviceInstanceFactory(deviceTypeID);
    }

    void InvalidateDeviceInstance(std::weak_ptr<Common::IDeviceInstanceHandle> const& handle) override
    {
        Record(handle.expired() ? "invalidate expired" : "invalidate");
        host_.InvalidateDeviceInstance(handle);
    }

    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // The recorded calls that start with `prefix`, in order.
    std::vector<std::string> CallsOf(std::string const& prefix) const
    {
        std::vector<std::string> matching;
        for (auto const& call : Calls())
        {
            if (call.rfind(prefix, 0) == 0)
            {
                matching.push_back(call);
            }
        }
        return matching;
    }

    void Clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // Set before the calls it is to see, and left alone while they come.
    std::function<void(std::string const& call)> probe;

private:
    void Record(std::string call)
    {
        if (probe)
        {
            probe(call);
        }
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    Common::IDeviceComponentHost& host_;
    Substitute substitute_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};
} // namespace Fakes
