#include <DeviceLayer/DeviceUpdateDeferral.h>

#include <DeviceLayer/DeferredDeviceUpdates.h>
#include <DeviceLayer/DeviceInstanceHandle.h>
#include <DeviceLayer/DeviceLayerImpl.h>

#include <Logger/SeverityLogger.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

namespace DeviceLayer
{
namespace
{
struct Request
{
    DeviceLayerImpl* layer;
    std::shared_ptr<DeviceInstanceHandle> handle;
};

// This thread's open deferrals and what they noted.
struct Deferral
{
    std::size_t depth = 0;
    std::vector<Request> requests;
};

thread_local Deferral deferral;

void Ask(Request const& request) noexcept
{
    try
    {
        request.layer->QueueDeviceUpdate(request.handle);
    }
    catch (std::exception const& error)
    {
        TOLVO_LOG(Common::Error) << "Deferred device update failed: " << error.what();
    }
    catch (...)
    {
        TOLVO_LOG(Common::Error) << "Deferred device update failed.";
    }
}
} // namespace

DeviceUpdateDeferral::DeviceUpdateDeferral() noexcept
{
    ++deferral.depth;
}

DeviceUpdateDeferral::~DeviceUpdateDeferral()
{
    if (--deferral.depth != 0 || deferral.requests.empty())
    {
        return;
    }
    // Taken out first: the asking runs with no deferral open on this thread
    // (one it opens asks for its own requests). The storage is kept for the
    // next scope.
    std::vector<Request> requests;
    requests.swap(deferral.requests);
    for (Request const& request : requests)
    {
        Ask(request);
    }
    requests.clear();
    if (deferral.requests.empty())
    {
        deferral.requests.swap(requests);
    }
}

bool DeferredDeviceUpdates::Keep(DeviceLayerImpl& layer, std::shared_ptr<DeviceInstanceHandle> const& handle)
{
    if (deferral.depth == 0)
    {
        return false;
    }
    auto& requests = deferral.requests;
    bool const noted = std::any_of(requests.begin(), requests.end(), [&](Request const& request) {
        return request.layer == &layer && request.handle->Equals(handle);
    });
    if (!noted)
    {
        requests.push_back(Request{&layer, handle});
    }
    return true;
}
} // namespace DeviceLayer
