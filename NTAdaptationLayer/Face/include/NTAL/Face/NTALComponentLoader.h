#pragma once

// The loader of the adaptation layer: the first Load makes the one layer of
// the process, and every Load hands out that same layer, which lives to the
// end of the process (the HTTP face holds it too). Unload keeps the layer
// but drops its frames and its configuration: the project they showed is
// being torn down, and its devices with it. GetAdaptationLayer is empty until
// the first Load. The layer is built on the services the loader was given:
// the running backend's (NTALBackendServices.h) unless a test hands others.
//
// The project manager calls Load and Unload under its components mutex; the
// HTTP start asks GetAdaptationLayer on the main thread. A mutex of the
// loader's own guards the kept layer, and nothing is called while it is held.

#include <Common/ISystemComponentLoader.h>

#include <memory>
#include <mutex>

namespace NTAL
{
class INTALServices;
class NTAdaptationLayer;

class NTALComponentLoader final : public Common::ISystemComponentLoader
{
public:
    NTALComponentLoader();
    explicit NTALComponentLoader(std::shared_ptr<INTALServices> services);

    std::weak_ptr<Common::ISystemComponent> Load() override;
    void Unload(std::weak_ptr<Common::ISystemComponent> component) override;

    std::shared_ptr<NTAdaptationLayer> GetAdaptationLayer() const;

private:
    std::shared_ptr<INTALServices> const services_;
    mutable std::mutex mutex_;
    std::shared_ptr<NTAdaptationLayer> layer_; // guarded by mutex_
};
} // namespace NTAL
