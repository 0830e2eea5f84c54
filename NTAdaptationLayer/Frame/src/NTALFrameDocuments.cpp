// The frame's JSON documents, its stored form and its recall (see
// NTAL/NTALFrame.h).

#include <NTAL/Frame/NTALFrame.h>

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Frame/Detail/NTALFrameSupport.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <DeviceLayer/IDeviceManager.h>

#include <OCAModel/IOcaActuator.h>
#include <OCAModel/IOcaDeviceManager.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/OcaStatus.h>

#include <Serialization/JSONText.h>

#include <array>
#include <map>
#include <optional>
#include <stdexcept>

namespace NTAL
{
namespace
{
// The frame's monitoring key fed by the channels' key, with their reasons.
struct MonitoringRow
{
    // Key in the frame document that receives the worst of the channels' `channelStatus` values.
    char const* frameStatus;
    char const* channelStatus;
    // Always written together with `frameStatus` and copied from the same channel's
    // `channelReason`, so a status and its reason come from one channel.
    char const* frameReason;
    char const* channelReason;
};

// Each row is weighed on its own in GetChannelMonitoringJSON, so the three frame statuses can each
// come from a different channel.
constexpr std::array<MonitoringRow, 3> MonitoringRows{{
    {"mon_chs_amp_status", "mon_amp_status", "mon_chs_amp_reason", "mon_amp_reason"},
    {"mon_chs_load_status", "mon_load_status", "mon_chs_load_reason", "mon_load_reason"},
    {"mon_chs_signal_status", "mon_signal_status", "mon_chs_signal_reason", "mon_signal_reason"},
}};

// How bad a status is: nothing 0, anything but the three known statuses 1,
// OK 2, Warning 3, Fault 4.
int SeverityRank(nlohmann::json const& status)
{
    // A missing member reads as null through MemberOrNull and ranks lowest, so any status a
    // channel reports replaces it.
    if (status.is_null())
    {
        return 0;
    }
    // A string or fractional status ranks just above nothing and below every known status.
    if (!status.is_number_integer())
    {
        return 1;
    }
    auto const value = status.get<std::int64_t>();
    // Maps 0 to 2, 1 to 3 and 2 to 4. A value of -1 or 7 falls back to 1, like a non-integer.
    return value >= 0 && value <= 2 ? static_cast<int>(value) + 2 : 1;
}

// The role path of the channel's block, when it is alive and answers.
std::optional<std::string> RoleOf(INTALChannel const& channel)
{
    // The block is held weakly. If it has expired or GetRole fails, the channel has no role, so
    // Store leaves it out and RecallChannels cannot reach it.
    auto const block = channel.GetBlock().lock();
    std::string role;
    if (!block || block->GetRole(role) != OCAModel::OcaStatusCode::OK)
    {
        return std::nullopt;
    }
    return role;
}
} // namespace

// Members copied verbatim from client documents and recalls, outside the device properties.
// RenderDocument puts them back into the frame document and Store saves them. The function-local
// static is built once.
std::vector<std::string> const& NTALFrame::GetStoredKeys()
{
    static std::vector<std::string> const keys{
        "ptg2_support", "ptg2_sequential_support", "min_req_quav_version", "module_class", "frame_excluded",
        "frame_enabled", "amp_max_out_current", "amp_max_out_voltage", "tags", "room", "rack", "position",
        "__origin__", "zafo_mains_voltage"};
    return keys;
}

nlohmann::json NTALFrame::ToJSON()
{
    auto const lock = LockDevice();
    FollowActiveInstanceLocked();
    auto document = RenderDocument();
    // The rendered document is kept in `recorded_`, which RenderWithoutWaiting receives together
    // with a callback to ToJSON.
    recorded_.Record(document);
    return document;
}

nlohmann::json NTALFrame::ToJSONWithoutWaiting()
{
    return RenderWithoutWaiting(device_, id_, recorded_, [&] { return ToJSON(); });
}

void NTALFrame::RecordDocuments() noexcept
{
    // Nothing may escape this noexcept method. The outer catch covers LockDevice failing, and the
    // inner one lets a frame that cannot render still have each channel record its document.
    try
    {
        auto const lock = LockDevice();
        try
        {
            ToJSON();
        }
        catch (...)
        {
            // A failed render drops the earlier document instead of keeping it.
            recorded_.Forget();
        }
        // The loop walks a copy of the list, so a change to `channels_` during a RecordDocument
        // call does not disturb it.
        auto const channels = channels_;
        for (auto const& channel : channels)
        {
            channel->RecordDocument();
        }
    }
    catch (...)
    {
        // The device has gone: a list fails on the frame as it would have.
        recorded_.Forget();
    }
}

nlohmann::json NTALFrame::RenderDocument()
{
    auto const lock = LockDevice();
    auto const deviceManager = GetDeviceManager();
    auto const model = GetModel(*deviceManager);
    auto const instance = LockInstance(); // held for the whole document
    nlohmann::json result;
    try
    {
        auto facts = ReadDeviceFacts(*deviceManager);
        // `device_id` takes the device's serial number and `serial_number` the firmware's, the
        // same as in GetSummaryJSON.
        result["device_id"] = std::move(facts.serialNumber);
        result["serial_number"] = std::move(facts.firmwareSerialNumber);
        result["id"] = id_;
        result["synced"] = facts.synced;
        result["model"] = model.first;
        result["model_name"] = model.second;
        result["quav_version"] = facts.quavVersion;
        result["mon_network_status"] = std::move(facts.networkStatus);
        // `bridged_` is refreshed here as a side effect of rendering.
        bridged_ = IsBridged();
        result["bridged"] = bridged_;
        for (auto const& property : properties_)
        {
            try
            {
                // Every property's members are merged into the one document. A property failure
                // becomes a frame exception carrying `id_` and ends the render.
                Serialization::MergeMembers(result, property->ToJSON());
            }
            catch (NeskOcaPropertyException const& error)
            {
                throw NTALFrameException(id_, error.Describe());
            }
        }
        Serialization::MergeMembers(result, GetChannelMonitoringJSON());
        // Stored keys are written last, so they overwrite same-named members from properties.
        // Recall sets `storedDocument_` to null, so nothing is added until a stored key arrives.
        if (storedDocument_.is_object())
        {
            for (auto const& key : GetStoredKeys())
            {
                if (auto const found = storedDocument_.find(key); found != storedDocument_.end())
                {
                    result[key] = *found;
                }
            }
        }
    }
    catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
    {
        // A device that disappears mid-render yields a null document rather than an exception, and
        // ToJSON records that null.
        return nullptr;
    }
    return result;
}

void NTALFrame::FromJSON(nlohmann::json const& document)
{
    auto const lock = LockDevice();
    FollowActiveInstanceLocked();
    // A non-object document is ignored, after the active instance has already been followed.
    if (!document.is_object())
    {
        return;
    }
    for (auto const& property : properties_)
    {
        auto const key = property->GetName();
        // Only properties whose name is a key of the document are applied, though each one is
        // handed the whole document.
        if (!document.contains(key))
        {
            continue;
        }
        try
        {
            property->FromJSON(document);
        }
        catch (NeskOcaPropertyException const& error)
        {
            throw NTALFrameException(id_, error.Describe());
        }
        // A power change does not make the project dirty. Every other applied property does. A
        // property failure stops the loop before UpdateStoredDocument runs.
        if (key != FrameDetail::PowerKey)
        {
            SetProjectDirty(true);
        }
    }
    UpdateStoredDocument(document);
}

void NTALFrame::UpdateStoredDocument(nlohmann::json const& document)
{
    // Every stored key that is present marks the project dirty, even when its value is unchanged.
    for (auto const& key : GetStoredKeys())
    {
        if (auto const found = document.find(key); found != document.end())
        {
            storedDocument_[key] = *found;
            SetProjectDirty(true);
        }
    }
}

nlohmann::json NTALFrame::GetSummaryJSON()
{
    auto const lock = LockDevice();
    auto const deviceManager = GetDeviceManager();
    auto const model = GetModel(*deviceManager);
    nlohmann::json summary = nlohmann::json::object();
    if (auto const name = FindProperty("name"))
    {
        // The device's manager goes before the device when a recall tears
        // the tree down.
        try
        {
            // `frame_name` is null when the property's JSON has no "name". With no "name"
            // property, the member is absent.
            summary["frame_name"] = Serialization::MemberOrNull(name->ToJSON(), "name");
        }
        catch (NeskOcaPropertyException const& error)
        {
            throw NTALFrameException(id_, error.Describe());
        }
    }
    auto facts = ReadDeviceFacts(*deviceManager);
    summary["frame_id"] = id_;
    summary["device_id"] = std::move(facts.serialNumber);
    summary["serial_number"] = std::move(facts.firmwareSerialNumber);
    summary["synced"] = facts.synced;
    summary["model"] = model.first;
    summary["model_name"] = model.second;
    summary["mon_network_status"] = std::move(facts.networkStatus);
    return summary;
}

nlohmann::json NTALFrame::GetChannelMonitoringJSON()
{
    auto const lock = LockDevice();
    // With no channels, `result` stays null. Otherwise `operator[]` turns it into an object on the
    // first read.
    nlohmann::json result;
    for (auto const& channel : channels_)
    {
        auto monitoring = channel->GetMonitoringJSON();
        for (auto const& row : MonitoringRows)
        {
            // Example: channel A reports amp status 1 and channel B reports 2. A ranks 3 > 0 and
            // is taken, then B ranks 4 > 3 and replaces it along with its reason. On a tie the
            // earlier channel stays.
            auto status = Serialization::MemberOrNull(monitoring, row.channelStatus);
            // Reading the frame's key makes it present, null at first.
            if (SeverityRank(status) > SeverityRank(result[row.frameStatus]))
            {
                result[row.frameStatus] = std::move(status);
                result[row.frameReason] = Serialization::MemberOrNull(monitoring, row.channelReason);
            }
        }
    }
    return result;
}

nlohmann::json NTALFrame::GetPropertyJSON(std::string const& key)
{
    auto const lock = LockDevice();
    auto const property = FindProperty(key);
    if (!property)
    {
        // An unknown key gives null.
        return nullptr;
    }
    // Only what a client can change is compared with a project.
    auto const object = property->GetObject().lock();
    // A property whose object has expired, or is neither an actuator nor a device manager, gives
    // null.
    if (std::dynamic_pointer_cast<OCAModel::IOcaActuator>(object) ||
        std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(object))
    {
        return property->ToJSON();
    }
    return nullptr;
}

nlohmann::json NTALFrame::Store()
{
    auto const lock = LockDevice();
    // `channels` stays null when no channel has a role.
    nlohmann::json channels;
    for (auto const& channel : channels_)
    {
        if (auto const role = RoleOf(*channel))
        {
            // When channels share a role, the last one in `channels_` wins.
            channels[*role] = channel->GetStoredDocument();
        }
    }
    auto stored = storedDocument_;
    // "channels" and "id" are written last, so they replace any stored members of the same name.
    stored["channels"] = std::move(channels);
    stored["id"] = id_;
    return stored;
}

void NTALFrame::Recall(nlohmann::json const& document)
{
    auto const lock = LockDevice();
    try
    {
        // Cleared before anything else, so a non-object document leaves nothing stored and the
        // channels untouched.
        storedDocument_ = nullptr;
        if (!document.is_object())
        {
            return;
        }
        for (auto const& key : GetStoredKeys())
        {
            if (auto const found = document.find(key); found != document.end())
            {
                // Unlike UpdateStoredDocument, a recall does not mark the project dirty.
                storedDocument_[key] = *found;
            }
        }
        if (auto const found = document.find("channels"); found != document.end())
        {
            RecallChannels(*found);
        }
    }
    catch (std::invalid_argument const&)
    {
        // An `std::invalid_argument` raised during the recall surfaces as a frame exception with
        // RecallFailedText.
        throw NTALFrameException(id_, RecallFailedText);
    }
}

void NTALFrame::RecallChannels(nlohmann::json const& entries)
{
    if (!entries.is_object() && !entries.is_array())
    {
        // Any other kind of value is ignored.
        return;
    }
    // A multimap, because several channels can answer with the same role.
    std::multimap<std::string, INTALChannel*> byRole;
    for (auto const& channel : channels_)
    {
        if (auto const role = RoleOf(*channel))
        {
            byRole.emplace(*role, channel.get());
        }
    }
    // An entry named by a channel's role path goes to that channel (Store
    // names them so, and bridging hides channels, so positions can skip);
    // any other entry goes by its position, counting every entry.
    std::size_t position = 0;
    for (auto const& entry : entries.items())
    {
        // Example: for the object {"Dev.Channels.3": a, "zz": b}, taken in the library's key
        // order, a goes to the channel with role Dev.Channels.3. b is at position 1, so it goes to
        // Dev.Channels.1, or nowhere if no channel has that role.
        std::string target = "Dev.Channels." + std::to_string(position);
        if (entries.is_object() && byRole.count(entry.key()) != 0)
        {
            target = entry.key();
        }
        auto const [first, last] = byRole.equal_range(target);
        for (auto it = first; it != last; ++it)
        {
            // Every channel with the target role receives the entry.
            it->second->StoreDocument(entry.value());
        }
        // The position counts every entry, including those matched by role.
        ++position;
    }
}
} // namespace NTAL
