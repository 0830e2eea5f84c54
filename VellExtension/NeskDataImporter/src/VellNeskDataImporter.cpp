// The legacy device data importer, in three parts: the tables (what each key
// of a frame or channel record maps to, and which keys are passed over), the
// step that writes one legacy value into one item (ImportValueIntoItem, with
// the rules of the current limiter and of the load monitoring), and the walks
// over the frame record and its channel records. Every log line of an import
// comes from this file.

#include <VellExtension/Instance/VellNeskDataImporter.h>

#include "LegacyNumbers.h"

#include <VellExtension/Channel/BaseVellAmpChanPKLMThreshold.h>
#include <VellExtension/Channel/VellAmpChanAttenuation.h>
#include <VellExtension/Channel/VellAmpChanGain.h>
#include <VellExtension/Items/IVellItem.h>
#include <VellExtension/Items/IVellItemVisitor.h>
#include <VellExtension/Ohmwatch/VellOhmwatch.h>
#include <VellExtension/Status/VellFusar.h>

#include <Logger/SeverityLogger.h>
#include <OCAModel/IOcaRoot.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace VellExtension
{
namespace
{
using ImportError = VellNeskDataImporter::ImportError;
using Items = std::vector<std::shared_ptr<IVellItem>>;

// ---- tables -------------------------------------------------------------

// A legacy number in a member's integer units, before it is narrowed to 32
// bits, so that a value the member cannot hold is refused instead of
// converted undefined.
using Converter = double (*)(float const&);

// The nearest integer, ties to even.
double DefaultConverter(float const& value)
{
    return std::nearbyint(static_cast<double>(value));
}

// A row of a key table: the legacy key, the target item's role (a suffix
// after "Dev.Channels.<i>." for a channel) and the member of its stored JSON
// that receives the value; no converter means the default one.
struct KeyRow
{
    std::string_view key;
    std::string_view role;
    std::string_view property;
    Converter converter = nullptr;
};

// Keys of a frame record that have no item to go to, in byte order.
constexpr std::string_view FrameSkipList[] = {
    "__origin__",
    "accessory_card",
    "amp_max_out_current",
    "amp_max_out_voltage",
    "audio_failover",
    "bridged",
    "channel_names",
    "device_id",
    "frame_type",
    "id",
    "min_req_quav_version",
    "model",
    "model_name",
    "module_class",
    "mon_chs_amp_reason",
    "mon_chs_amp_status",
    "mon_chs_load_reason",
    "mon_chs_load_status",
    "mon_chs_signal_reason",
    "mon_chs_signal_status",
    "mon_dirty_status",
    "mon_frame_reason",
    "mon_frame_status",
    "mon_network_status",
    "position",
    "power_status",
    "ptg2_sequential_support",
    "ptg2_support",
    "quav_version",
    "rack",
    "room",
    "serial_number",
    "synced",
    "temperature_psm",
    "temperature_slot",
    "unique_id",
    "zafo_actual_burst_tot",
    "zafo_actual_burst_tot_db",
    "zafo_average_tot",
    "zafo_average_tot_possible",
    "zafo_btu",
    "zafo_burst_tot",
    "zafo_burst_tot_db",
    "zafo_enabled",
    "zafo_fusar",
    "zafo_mains_voltage",
    "zafo_max_no_protected_channels",
};
static_assert(std::size(FrameSkipList) == 47);
static_assert(std::ranges::is_sorted(FrameSkipList));

// The frame's items. The limiter block takes all three "fuse_" keys of the
// record through "fuse_current_limit"; the other two rows add a "Setting"
// that their items ignore.
constexpr KeyRow FrameKeys[] = {
    {"fuse_actual_limit", "Dev.PSU.Fusar.ActualCurrent", "Setting"},
    {"fuse_current_limit", "Dev.PSU.Fusar", "<dummy>"},
    {"fuse_type", "Dev.PSU.Fusar.DesiredType", "Setting"},
    {"name", "Dev.DeviceManager", "DeviceName"},
    {"zafo_mode", "Dev.Channels.QRM.Mode", "Position"},
};

// The member of a frame record that holds its channel records.
constexpr std::string_view ChannelsKey = "channels";

// Keys of a channel record that have no item to go to, in byte order.
constexpr std::string_view ChannelSkipList[] = {
    "actual_vpl_threshold",
    "amp_max_out_current",
    "amp_max_out_voltage",
    "controls_bridge",
    "device_id",
    "dsp_label",
    "enabled_analyser",
    "frame_id",
    "frame_name",
    "frame_type",
    "id",
    "mod_label",
    "model",
    "mon_amp_reason",
    "mon_amp_status",
    "mon_frame_reason",
    "mon_frame_status",
    "mon_load_reason",
    "mon_load_status",
    "mon_network_status",
    "mon_signal_reason",
    "mon_signal_status",
    "profile",
    "ptg2_sequential_support",
    "ptg2_support",
    "routed_name",
    "routing",
    "sensitivity",
    "synced",
    "temperature",
    "zafo_amp_max_out_voltage",
    "zafo_max_no_protected_channels",
    "zafo_protected",
    "zone",
};
static_assert(std::size(ChannelSkipList) == 34);
static_assert(std::ranges::is_sorted(ChannelSkipList));

// A channel's items by role suffix. "enabled_tones" brings the whole load
// monitoring block, which takes its keys from the channel record.
constexpr KeyRow ChannelKeys[] = {
    {"attenuation", "Attenuation", "Attenuation", &VellAmpChanAttenuation::OCAAttenuationToVellSteps},
    {"bridged", "Bridged", "Reading"},
    {"enabled_tones", "Ohmwatch", "Enabled"},
    {"gain", "AmpGain", "Reading", &VellAmpChanGain::OCAAmpGainToVellSteps},
    // The mute recalls "Setting"; its "Mute" counts only under a parent that
    // manages its transfers, which a channel block is not.
    {"mute", "Mute", "Setting"},
    {"name", "Label", "String"},
    {"threshold", "PKLM.Threshold", "PklmThreshold", &BaseVellAmpChanPKLMThreshold::OCAPKLMToVellSteps},
    {"zafo_actual_vpl", "PKLM.ActualThreshold", "ActualPklm", &BaseVellAmpChanPKLMThreshold::OCAPKLMToVellSteps},
    {"zafo_crest_factor", "QRM.CrestFactor", "Setting"},
    {"zafo_desired_vpl", "QRM.DesiredVPL", "Setting"},
    {"zafo_z_nominal_load", "QRM.ZNominalLoad", "Setting"},
};
static_assert(std::size(ChannelKeys) == 11);

// The limiter's keys in the frame record.
constexpr std::string_view NominalCurrentKey = "fuse_current_limit";
constexpr std::string_view ActualCurrentKey = "fuse_actual_limit";
constexpr std::string_view FuseTypeKey = "fuse_type";
// The fuse type when the record has none that reads as a number.
constexpr std::int32_t DefaultFuseType = 2;

// A channel's load monitoring: legacy key and member of the block's stored
// JSON, in the order of the keys. Tone 1 of the older product is the low
// tone, tone 2 the high one. The block keeps no read impedances.
struct LoadMonitoringRow
{
    std::string_view key;
    char const* property;
};
constexpr LoadMonitoringRow LoadMonitoringRows[] = {
    {"enabled_tones", "Enabled"},
    {"last_calibrated", "LastCalibrationTime"},
    {"t1_amplitude", "Low.Amplitude"},
    {"t1_cable_resistance", "Low.CableImpedance"},
    {"t1_factor", "Low.Factor"},
    {"t1_frequency", "Low.Frequency"},
    {"t1_lower_threshold", "Low.LowerImpThreshold"},
    {"t1_read_impedance", "Low.ReadImpedance"},
    {"t1_ref_impedance", "Low.RefImpedance"},
    {"t1_upper_threshold", "Low.UpperImpThreshold"},
    {"t2_amplitude", "High.Amplitude"},
    {"t2_cable_resistance", "High.CableImpedance"},
    {"t2_factor", "High.Factor"},
    {"t2_frequency", "High.Frequency"},
    {"t2_lower_threshold", "High.LowerImpThreshold"},
    {"t2_read_impedance", "High.ReadImpedance"},
    {"t2_ref_impedance", "High.RefImpedance"},
    {"t2_upper_threshold", "High.UpperImpThreshold"},
};
static_assert(std::size(LoadMonitoringRows) == 18);
static_assert(std::ranges::is_sorted(LoadMonitoringRows, {}, &LoadMonitoringRow::key));

bool IsSkipped(std::span<std::string_view const> sortedKeys, std::string_view key)
{
    return std::ranges::binary_search(sortedKeys, key);
}

// One mapping entry: a table row with its role made whole.
class RoleAndProperty
{
public:
    RoleAndProperty(std::string role, std::string property)
        : RoleAndProperty(std::move(role), std::move(property), &DefaultConverter)
    {
    }
    RoleAndProperty(std::string role, std::string property, Converter converter)
        : role(std::move(role)), property(std::move(property)), converter(converter)
    {
    }

    std::string role;
    std::string property;
    Converter converter;
};

RoleAndProperty FindRoleAndProperty(std::string const& key, std::span<KeyRow const> table)
{
    auto const found = std::ranges::find(table, std::string_view(key), &KeyRow::key);
    if (found == table.end())
    {
        throw ImportError("Unable to import Vell item from Nesk XML element '" + key + "' (Unknown).");
    }
    std::string role(found->role);
    std::string property(found->property);
    return found->converter != nullptr ? RoleAndProperty(std::move(role), std::move(property), found->converter)
                                       : RoleAndProperty(std::move(role), std::move(property));
}

// ---- one value into one item ----------------------------------------------

// Finds the first item of the walk whose role is the wanted one.
class FindItemWithRoleVisitor final : public IVellItemVisitor
{
public:
    explicit FindItemWithRoleVisitor(std::string role) : role_(std::move(role)) {}

    bool Visit(std::shared_ptr<IVellItem> item) override
    {
        auto const* const object = dynamic_cast<OCAModel::IOcaRoot const*>(item.get());
        if (object == nullptr)
        {
            throw ImportError("Vell Item tree unexpectedly contains non-OCARoot object.");
        }
        std::string role;
        if (object->GetRole(role) != OCAModel::OcaStatusCode::OK)
        {
            role = "<None>";
        }
        if (role != role_)
        {
            return true;
        }
        found_ = std::move(item);
        return false;
    }

    std::shared_ptr<IVellItem> const& Found() const { return found_; }

private:
    std::string role_;
    std::shared_ptr<IVellItem> found_;
};

// The root items in order, each depth-first.
std::shared_ptr<IVellItem> FindItem(std::string const& role, Items const& items)
{
    FindItemWithRoleVisitor visitor(role);
    for (auto const& item : items)
    {
        if (!item->Accept(visitor))
        {
            break;
        }
    }
    if (!visitor.Found())
    {
        throw ImportError("Unable to import Vell item with role '" + role + "' (Not found).");
    }
    return visitor.Found();
}

// A number for the item `role` from the legacy value of `key`: 0 for a text
// that is no number. So that no value converts undefined, a number that is
// not finite, or whose value in the member's units (`steps`, where the
// member is an integer) does not fit 32 bits, is read as 0 too, with a
// warning.
float ReadNumber(nlohmann::json const& value, std::string_view key, std::string const& role,
                 Converter steps = nullptr)
{
    auto const number = NeskImport::ReadFloat(value);
    if (!number)
    {
        return 0.0F;
    }
    if (!std::isfinite(*number) || (steps != nullptr && !NeskImport::FitsInt32(steps(*number))))
    {
        // The number, not the text: what follows it may be of any length.
        TOLVO_LOG(Common::Warning) << "Nesk XML element '" << key << "' holds " << *number
                                   << ", out of range for Vell item '" << role << "'; read as 0.";
        return 0.0F;
    }
    return *number;
}

std::int32_t Convert(Converter converter, float number)
{
    // ReadNumber has checked the number, or made it 0, which every converter
    // maps well inside the range.
    return static_cast<std::int32_t>(converter(number));
}

bool ReadBoolean(nlohmann::json const& value)
{
    return !(value == "false" || value == "0");
}

// The limiter counts in tenths of an ampere.
double TenthsOfAmpere(float const& amperes)
{
    return std::nearbyint(static_cast<double>(amperes) * 10.0);
}

nlohmann::json const* FindMember(nlohmann::json const& record, std::string_view key)
{
    auto const found = record.find(key);
    return found == record.end() ? nullptr : &*found;
}

// The record's three limiter values at once; the entry's member is not used.
// A record without "fuse_type" gets the fuse type of one that reads as no
// number.
void ImportLimiter(VellFusar& limiter, std::string const& role, nlohmann::json const& record)
{
    float nominal = 0.0F;
    if (auto const* const value = FindMember(record, NominalCurrentKey))
    {
        nominal = ReadNumber(*value, NominalCurrentKey, role, &TenthsOfAmpere);
    }
    std::int32_t type = DefaultFuseType;
    if (auto const* const value = FindMember(record, FuseTypeKey))
    {
        // The low 32 bits, as the older product kept them.
        type = static_cast<std::int32_t>(NeskImport::ReadInteger(*value).value_or(DefaultFuseType));
    }
    float actual = nominal;
    if (auto const* const value = FindMember(record, ActualCurrentKey))
    {
        actual = ReadNumber(*value, ActualCurrentKey, role, &TenthsOfAmpere);
    }

    auto stored = limiter.SerializeItem();
    stored["NominalCurrent"] = Convert(&TenthsOfAmpere, nominal);
    stored["FuseType"] = type;
    stored["ActualCurrent"] = Convert(&TenthsOfAmpere, actual);
    limiter.DeserializeItem(stored);
}

// The eighteen load-monitoring keys of the channel record at once; the
// entry's member is not used. A row whose member the block does not keep
// only adds a null member.
void ImportLoadMonitoring(VellOhmwatch& block, std::string const& role, nlohmann::json const& record)
{
    auto stored = block.SerializeItem();
    for (auto const& row : LoadMonitoringRows)
    {
        auto const* const value = FindMember(record, row.key);
        if (value == nullptr)
        {
            TOLVO_LOG(Common::Warning) << "Unable to import Ohmwatch Nesk XML element '" << row.key
                                       << "' (Not found).";
            continue;
        }
        auto& member = stored[row.property];
        if (member.is_string())
        {
            member = *value;
        }
        else if (member.is_boolean())
        {
            member = ReadBoolean(*value);
        }
        else if (member.is_number_integer())
        {
            member = NeskImport::ReadInteger(*value).value_or(0);
        }
        else if (member.is_number_float())
        {
            member = static_cast<double>(ReadNumber(*value, row.key, role));
        }
        TOLVO_LOG(Common::Debug) << "Successfully imported Ohmwatch item '" << row.property << "' from '" << row.key
                                 << "'.";
    }
    block.DeserializeItem(stored);
}

// Every other item: the entry's member, by its JSON type.
void ImportMember(IVellItem& item, RoleAndProperty const& entry, std::string_view key, nlohmann::json const& value)
{
    auto stored = item.SerializeItem();
    auto& member = stored[entry.property];
    if (member.is_null() || member.is_string())
    {
        member = value;
    }
    else if (member.is_boolean())
    {
        member = ReadBoolean(value);
    }
    else if (member.is_number_integer())
    {
        // Signed also where the item keeps an unsigned number.
        member = Convert(entry.converter, ReadNumber(value, key, entry.role, entry.converter));
    }
    else if (member.is_number_float())
    {
        member = static_cast<double>(ReadNumber(value, key, entry.role));
    }
    item.DeserializeItem(stored);
}

// Writes `value`, the member `key` of `record` (the frame record or a channel
// record), into the item of entry's role. A JSON type error on the way (a
// value or stored member of the wrong type) becomes the item's ImportError.
void ImportValueIntoItem(RoleAndProperty const& entry, std::string_view key, Items items,
                         nlohmann::json const& value, nlohmann::json const& record)
{
    auto const item = FindItem(entry.role, items);
    try
    {
        if (auto* const limiter = dynamic_cast<VellFusar*>(item.get()))
        {
            ImportLimiter(*limiter, entry.role, record);
        }
        else if (auto* const block = dynamic_cast<VellOhmwatch*>(item.get()))
        {
            ImportLoadMonitoring(*block, entry.role, record);
        }
        else
        {
            ImportMember(*item, entry, key, value);
        }
    }
    catch (nlohmann::json::type_error const&)
    {
        throw ImportError("Unable to import Vell Item '" + entry.role + "' (JSON format error).");
    }
}

// ---- the records ------------------------------------------------------------

// Channel record `position` into the items under "Dev.Channels.<position>.".
void ImportChannel(Items const& items, nlohmann::json const& channel, std::size_t position)
{
    // Iterators, not items(): key() of a plain value's or a non-empty array's
    // iterator is the library's invalid_iterator, which ends the whole import.
    for (auto member = channel.begin(); member != channel.end(); ++member)
    {
        std::string const& key = member.key();
        if (IsSkipped(ChannelSkipList, key))
        {
            continue;
        }
        try
        {
            auto entry = FindRoleAndProperty(key, ChannelKeys);
            entry.role = "Dev.Channels." + std::to_string(position) + "." + entry.role;
            ImportValueIntoItem(entry, key, items, member.value(), channel);
            TOLVO_LOG(Common::Debug) << "Successfully imported Vell item '" << entry.role << "' from '" << key
                                     << "'.";
        }
        catch (ImportError const& error)
        {
            TOLVO_LOG(Common::Warning) << "Import channel error: " << error.what();
        }
    }
}

// Every element of the channels value counts a position: an array's by
// index, an object's members in key order, a plain value as one element,
// null as none. A null element or an empty array writes nothing.
void ImportChannels(Items items, nlohmann::json const& channels)
{
    std::size_t position = 0;
    for (auto const& channel : channels)
    {
        ImportChannel(items, channel, position);
        ++position;
    }
}
} // namespace

void VellNeskDataImporter::Import(std::vector<std::shared_ptr<IVellItem>> items, nlohmann::json const& record)
{
    if (!record.is_object() || record.empty())
    {
        TOLVO_LOG(Common::Error) << "Import Error: Malformed device blob. Nesk legacy XML style object expected.";
        throw ImportError("Malformed device blob, expected Nesk legacy format.");
    }
    // The object keeps its keys in byte order.
    for (auto const& [key, value] : record.items())
    {
        if (IsSkipped(FrameSkipList, key))
        {
            continue;
        }
        try
        {
            if (key == ChannelsKey)
            {
                ImportChannels(items, value);
                continue;
            }
            auto const entry = FindRoleAndProperty(key, FrameKeys);
            ImportValueIntoItem(entry, key, items, value, record);
            TOLVO_LOG(Common::Debug) << "Successfully imported Vell item '" << entry.role << "' from '" << key
                                     << "'.";
        }
        catch (ImportError const& error)
        {
            TOLVO_LOG(Common::Warning) << "Import Error: " << error.what();
        }
    }
}
} // namespace VellExtension
