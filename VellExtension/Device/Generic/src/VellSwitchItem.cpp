/*
 * The shared switch item for both entry types. Entries go to and from JSON through ToStored and
 * FromStored overloads chosen by entry type, and the list is held by value next to a device-bound
 * position property. The constructor rejects a starting position outside the list.
 * SetKnownPosition is the checked store used by actuator recalls and the actuator's device path.
 * All setters of names and enabled flags are refused. Both instantiations are made here.
 */
#include <VellExtension/Generic/VellSwitchItem.h>

#include <VellExtension/Items/Detail/StoredJSON.h>
#include <VellExtension/Items/Detail/StoredValue.h>

#include <Logger/SeverityLogger.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace VellExtension
{
namespace Status = OCAModel::OcaStatusCode;

namespace
{
nlohmann::json ToStored(SwitchActuatorPosition const& entry)
{
    return {{"Name", entry.name}, {"Enabled", entry.enabled}};
}

nlohmann::json ToStored(SwitchSensorPosition const& entry)
{
    return {{"Name", entry.name}};
}

// An entry needs all its keys: it has no value of its own to keep.
template <typename Entry>
Entry FromStored(nlohmann::json const& stored);

template <>
SwitchActuatorPosition FromStored(nlohmann::json const& stored)
{
    // Each key is read with get, so a value of the wrong type raises the JSON library's type
    // error.
    return {Detail::StoredMember(stored, "Name").get<std::string>(),
            Detail::StoredMember(stored, "Enabled").get<bool>()};
}

template <>
SwitchSensorPosition FromStored(nlohmann::json const& stored)
{
    return {Detail::StoredMember(stored, "Name").get<std::string>()};
}
} // namespace

template <typename Entry>
VellSwitchItem<Entry>::VellSwitchItem(std::string const& role, std::uint32_t objectNumber, std::uint32_t owner,
                                      IVellDeviceInstance& device, unsigned short const& position,
                                      std::vector<PositionEntry> const& positions)
    : VellItemWorker(role, objectNumber, owner, device), positions_(positions),
      position_(objectNumber, OCAModel::IOcaSwitch::Attributes[0], device, position)
{
    // Checked after the members are built, against the copied list. For example, three positions
    // accept 0 to 2, and position 3 throws.
    if (!IsPosition(position))
    {
        throw std::runtime_error("Invalid switch position parameter in initialization.");
    }
}

template <typename Entry>
VellSwitchItem<Entry>::~VellSwitchItem() = default;

template <typename Entry>
nlohmann::json VellSwitchItem<Entry>::SerializeItem() const
{
    auto stored = VellItemWorker::SerializeItem();
    if (!GetParentManagesPhysical())
    {
        stored["Position"] = position_.Get();
        // The array is created even for an empty list, so the stored form always carries
        // "Positions".
        auto& positions = stored["Positions"] = nlohmann::json::array();
        for (auto const& entry : positions_)
        {
            positions.push_back(ToStored(entry));
        }
    }
    return stored;
}

template <typename Entry>
void VellSwitchItem<Entry>::DeserializeItem(nlohmann::json const& data)
{
    VellItemWorker::DeserializeItem(data);
    if (GetParentManagesPhysical())
    {
        return;
    }
    if (auto const* const positions = Detail::FindStored(data, "Positions"))
    {
        // Raises the same kind of error the library gives for a non-array, so a malformed list
        // fails like any other malformed item.
        if (!positions->is_array())
        {
            throw nlohmann::json::type_error::create(
                302, std::string("type must be array, but is ") + positions->type_name(), positions);
        }
        // Cleared only after the key is known to be an array, so a non-array value leaves the old
        // list whole.
        positions_.clear();
        for (auto const& entry : *positions)
        {
            positions_.push_back(FromStored<Entry>(entry));
        }
    }
    unsigned short position = 0;
    bool const stored = Detail::ReadStored(data, "Position", position);
    // Chosen at compile time: only the actuator instantiation contains the throw and the checked
    // store.
    if constexpr (std::is_same_v<Entry, SwitchActuatorPosition>)
    {
        // An actuator writes what it recalls: it needs a position it has.
        if (!stored)
        {
            throw nlohmann::json::type_error::create(302, "type must be number, but is null", &data);
        }
        // Checked against the list just recalled, so a shorter new list can reject a position the
        // old list held.
        SetKnownPosition(position);
    }
    else if (stored)
    {
        // A sensor takes the stored position unchecked, even one beyond the list.
        position_.Set(position);
    }
}

template <typename Entry>
bool VellSwitchItem<Entry>::SetKnownPosition(unsigned short position)
{
    if (!IsPosition(position))
    {
        TOLVO_LOG(Common::Warning) << "[" << Common::FrameIDFormatter(GetParentDevice().GetFrameID())
                                   << "] Position " << position << " of '" << GetVellClassID() << "' is none of its "
                                   << positions_.size() << " positions; it keeps position " << position_.Get()
                                   << ".";
        return false;
    }
    position_.Set(position);
    return true;
}

template <typename Entry>
OCAModel::OcaStatus VellSwitchItem<Entry>::GetPosition(unsigned short& position, unsigned short& minPosition,
                                                       unsigned short& maxPosition) const
{
    position = position_.Get();
    minPosition = 0;
    // The list may have been emptied by a recall; max is then 65535 as the
    // OCA type wraps it, and no position is valid.
    maxPosition = static_cast<unsigned short>(positions_.size() - 1);
    return Status::OK;
}

template <typename Entry>
OCAModel::OcaStatus VellSwitchItem<Entry>::GetPositionName(unsigned short const& position, std::string& name) const
{
    if (!IsPosition(position))
    {
        return Status::ParameterOutOfRange;
    }
    name = positions_[position].name;
    return Status::OK;
}

template <typename Entry>
OCAModel::OcaStatus VellSwitchItem<Entry>::SetPositionName(unsigned short const&, std::string const&)
{
    // Names come only from the constructor or a recall; OCA clients cannot rename positions.
    return Status::NotImplemented;
}

template <typename Entry>
OCAModel::OcaStatus VellSwitchItem<Entry>::GetPositionNames(std::vector<std::string>& names) const
{
    // Names come out in list order, one per position.
    names.clear();
    for (auto const& entry : positions_)
    {
        names.push_back(entry.name);
    }
    return Status::OK;
}

template <typename Entry>
OCAModel::OcaStatus VellSwitchItem<Entry>::SetPositionNames(std::vector<std::string> const&)
{
    return Status::NotImplemented;
}

template <typename Entry>
OCAModel::OcaStatus VellSwitchItem<Entry>::SetPositionEnabled(unsigned short const&, bool const&)
{
    // Enabled flags are likewise read-only over OCA.
    return Status::NotImplemented;
}

template <typename Entry>
OCAModel::OcaStatus VellSwitchItem<Entry>::SetPositionEnableds(std::vector<bool> const&)
{
    return Status::NotImplemented;
}

// Explicit instantiations matching the header's extern declarations, so other files use these
// without instantiating the template.
template class VellSwitchItem<SwitchActuatorPosition>;
template class VellSwitchItem<SwitchSensorPosition>;
} // namespace VellExtension
