#pragma once

// What the switch actuator and the switch sensor share: an OcaSwitch whose
// position (property 4.1) is one of a list of named positions fixed at
// construction (or replaced by a recall), which publishes nothing of its
// own. A position not smaller than the list's size at construction fails
// with std::runtime_error "Invalid switch position parameter in
// initialization.". The OCA getters of positions and names answer 7 for an
// index beyond the list; the list's setters answer 8.
//
// Stored form: the worker's {"Label"} plus "Position" (unsigned number) and
// "Positions" (one object per position, as the entry type writes it), which
// an item whose parent manages its transfers leaves out (and does not read).
// A recall replaces the list entry by entry (entries read before a type error
// stay; an absent list keeps what the item has) and then the position. An
// actuator, which writes what it recalls, needs one: a stored form without
// it is refused with the JSON library's type error, as any malformed item
// is, and a stored position beyond the list is ignored with a Warning (the
// item keeps its own), so that a project never writes the amplifier a
// position it does not have. A sensor keeps its position when the key is
// absent.
//
// Instantiated for the actuator's and the sensor's entries. No lock of its
// own: every call holds the device's lock.

#include <VellExtension/Items/VellItemWorker.h>
#include <VellExtension/Items/VellProperty.h>

#include <OCAModel/IOcaSwitch.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VellExtension
{
// One position of a switch actuator.
struct SwitchActuatorPosition
{
    std::string name;
    bool enabled;

    bool operator==(SwitchActuatorPosition const&) const = default;
};

// One position of a switch sensor.
struct SwitchSensorPosition
{
    std::string name;

    bool operator==(SwitchSensorPosition const&) const = default;
};

template <typename Entry>
class VellSwitchItem : public VellItemWorker<OCAModel::IOcaSwitch>
{
public:
    using PositionEntry = Entry;

    VellSwitchItem(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                   IVellDeviceInstance& device, unsigned short const& position,
                   std::vector<PositionEntry> const& positions);
    ~VellSwitchItem() override;

    nlohmann::json SerializeItem() const override;
    void DeserializeItem(nlohmann::json const& data) override;

    OCAModel::OcaStatus GetPosition(unsigned short& position, unsigned short& minPosition,
                                    unsigned short& maxPosition) const override;
    OCAModel::OcaStatus GetPositionName(unsigned short const& position, std::string& name) const override;
    OCAModel::OcaStatus SetPositionName(unsigned short const& position, std::string const& name) override;
    OCAModel::OcaStatus GetPositionNames(std::vector<std::string>& names) const override;
    OCAModel::OcaStatus SetPositionNames(std::vector<std::string> const& names) override;
    OCAModel::OcaStatus SetPositionEnabled(unsigned short const& position, bool const& enabled) override;
    OCAModel::OcaStatus SetPositionEnableds(std::vector<bool> const& enableds) override;

protected:
    std::vector<PositionEntry> const& Positions() const { return positions_; }
    VellProperty<unsigned short>& Position() { return position_; }
    VellProperty<unsigned short> const& Position() const { return position_; }
    bool IsPosition(unsigned short position) const { return position < positions_.size(); }
    // Stores a position from the device or a project; one beyond the list
    // is ignored with a Warning (false).
    bool SetKnownPosition(unsigned short position);

private:
    std::vector<PositionEntry> positions_;
    VellProperty<unsigned short> position_;
};

extern template class VellSwitchItem<SwitchActuatorPosition>;
extern template class VellSwitchItem<SwitchSensorPosition>;
} // namespace VellExtension
