#pragma once

// The loader of the adaptation layer: the first Load makes the one layer of
// the process, and every Load hands out that same layer, which lives to the
// end of the process (the HTTP face holds it too). Unload keeps the layer
// but drops its frames and its configuration: the project they showed is
// being torn down, and its devices with it. GetAdaptationLayer is empty until
// the first Load.
//
// The project manager calls Load and Unload under its components mutex; the
// HTTP start asks GetAdaptationLayer on the main thread. A mutex of the
// loader's own guards the kept layer, and nothing is called while it is held.

#include <Common/ISystemComponentLoader.h>

#include <memory>
#include <mutex>

namespace NTAL
{
class NTAdaptationLayer;

class NTALComponentLoader final : public Common::ISystemComponentLoader
{
public:
    std::weak_ptr<Common::ISystemComponent> Load() override;
    void Unload(std::weak_ptr<Common::ISystemComponent> component) override;

    std::shared_ptr<NTAdaptationLayer> GetAdaptationLayer() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<NTAdaptationLayer> layer_; // guarded by mutex_
};
} // namespace NTAL
