#pragma once

// A device parameter with named positions that only the amplifier changes,
// such as a channel's limiter profile. Its OCA setters answer 8, and every
// position reads as not enabled. SetReadingProperty, the message readers'
// setter, ignores a position beyond the list (the amplifier may know more
// profiles than we name) and says whether it took the position.
//
// Two sensors are equal by class and label: position and names are readings.

#include <VellExtension/Generic/VellSwitchItem.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VellExtension
{
class VellSwitchSensor : public VellSwitchItem<SwitchSensorPosition>
{
public:
    using VellSwitchItem::VellSwitchItem;
    ~VellSwitchSensor() override;

    bool Equals(IVellItem const& other) const override;

    OCAModel::OcaStatus SetPosition(unsigned short const& position) override;
    OCAModel::OcaStatus GetPositionEnabled(unsigned short const& position, bool& enabled) const override;
    OCAModel::OcaStatus GetPositionEnableds(std::vector<bool>& enableds) const override;

    bool SetReadingProperty(unsigned short position);
};
} // namespace VellExtension
