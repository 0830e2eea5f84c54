/*
 * Creates one NTAdaptationLayer on the first Load, using backend services from MakeBackendServices
 * unless others are injected, and returns that same layer on later calls. A mutex guards it.
 * Unload ignores its argument and notifies the held layer, which stays held.
 */
#include <NTAL/Face/NTALComponentLoader.h>

#include <NTAL/Face/NTALBackendServices.h>
#include <NTAL/Face/NTAdaptationLayer.h>

#include <utility>

namespace NTAL
{
NTALComponentLoader::NTALComponentLoader() : NTALComponentLoader(MakeBackendServices()) {}

NTALComponentLoader::NTALComponentLoader(std::shared_ptr<INTALServices> services) : services_(std::move(services))
{
}

std::weak_ptr<Common::ISystemComponent> NTALComponentLoader::Load()
{
    std::lock_guard lock(mutex_);
    if (!layer_)
    {
        layer_ = std::make_shared<NTAdaptationLayer>(services_);
    }
    return layer_;
}

void NTALComponentLoader::Unload(std::weak_ptr<Common::ISystemComponent>)
{
    // GetAdaptationLayer takes the lock and releases it on return, so OnUnload runs without the
    // mutex held.
    if (auto const layer = GetAdaptationLayer())
    {
        layer->OnUnload();
    }
}

std::shared_ptr<NTAdaptationLayer> NTALComponentLoader::GetAdaptationLayer() const
{
    std::lock_guard lock(mutex_);
    return layer_;
}
} // namespace NTAL
