#pragma once

// The front-panel lock of one amplifier: every device instance makes one for
// itself. It is not part of the item tree, the OCA tree or the stored data
// ("Dev.Freeze", object number 0, so its events carry emitter 0). Its setting
// starts false; it counts as initialized from the start and sends nothing
// until it is set, and every SetSetting schedules a write (139: 1 freezes the
// front panel, 0 releases it), also when the value did not change. It never
// reads from the amplifier. Used under the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaBooleanActuator.h>

namespace VellExtension
{
class VellFrontPanelFreeze : public VellItemWorker<OCAModel::IOcaBooleanActuator>
{
public:
    explicit VellFrontPanelFreeze(IVellDeviceInstance& device);
    ~VellFrontPanelFreeze() override;

    OCAModel::OcaStatus SetSetting(bool const& setting) override;
    OCAModel::OcaStatus GetSetting(bool& setting) const override;

    void TransferToPhysical() override;

private:
    VellProperty<bool> setting_;
};
} // namespace VellExtension
