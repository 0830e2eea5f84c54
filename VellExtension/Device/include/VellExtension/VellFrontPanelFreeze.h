#pragma once

// The front-panel lock of one amplifier: every device instance makes one for
// itself. It is not part of the item tree, the OCA tree or the stored data
// ("Dev.Freeze", object number 0). Its setting starts false; it counts as
// initialized from the start and sends nothing until it is set, and every
// SetSetting schedules a write. The write itself belongs to the device's item
// classes and is left open here (the item base's, which only clears the
// mark). Used under the device's lock.

#include <VellExtension/VellItemWorker.h>
#include <VellExtension/VellProperty.h>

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

private:
    VellProperty<bool> setting_;
};
} // namespace VellExtension
