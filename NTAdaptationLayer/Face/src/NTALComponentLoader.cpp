#include <NTAL/Face/NTALComponentLoader.h>

#include <NTAL/Face/NTAdaptationLayer.h>

namespace NTAL
{
std::weak_ptr<Common::ISystemComponent> NTALComponentLoader::Load()
{
    std::lock_guard lock(mutex_);
    if (!layer_)
    {
        layer_ = std::make_shared<NTAdaptationLayer>();
    }
    return layer_;
}

void NTALComponentLoader::Unload(std::weak_ptr<Common::ISystemComponent>)
{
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
