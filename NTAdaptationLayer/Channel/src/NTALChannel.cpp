/*
 * Implements one channel's documents and measurements over its bound wrappers, holding the
 * device's recursive mutex through LockDevice in nearly every call. Whole-document failures
 * collect in an ErrorList and throw once at the end; single-key reads throw the first. ToJSON
 * merges id, frame summary, wrapper documents, unshadowed stored keys and routing, then records
 * the result; FromJSON writes bound keys before stored keys. StartMeasurement hands a request to a
 * job switch or fails it at once.
 */
#include <NTAL/Channel/NTALChannel.h>

#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Events/NTALDeviceInstanceEventProxy.h>
#include <NTAL/Events/NTALEventSink.h>
#include <NTAL/Events/NTALEventTexts.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <Logger/SeverityLogger.h>

#include <OCAModel/IOcaActuator.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>
#include <OCAModel/OcaStatus.h>

#include <Serialization/JSONText.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace NTAL
{
namespace
{
constexpr char const* NameKey = "name";
constexpr char const* ModuleLabelKey = "mod_label";
constexpr char const* DspLabelKey = "dsp_label";
constexpr char const* ProfileKey = "profile";

// The job switch position that starts a measurement; StartMeasurement checks it is enabled before
// setting it.
constexpr unsigned short RunPosition = 1;

bool Holds(nlohmann::json const& document, std::string const& key)
{
    return document.is_object() && document.contains(key);
}
} // namespace

// Appends ". " after every text, e.g. "a" and "b" give "a. b. "; with none collected nothing is
// thrown.
void NTALChannel::ErrorList::ThrowIfAny() const
{
    if (texts_.empty())
    {
        return;
    }
    std::string message;
    for (auto const& text : texts_)
    {
        message += text;
        message += ". ";
    }
    // channelID_ refers to the channel's id_, so an ErrorList must not outlive the method that
    // made it.
    throw NTALChannelException(channelID_, message);
}

NTALChannel::NTALChannel(std::shared_ptr<INTALServices> services, std::string id)
    : services_(std::move(services)), id_(std::move(id))
{
}

NTALChannel::~NTALChannel() = default;

std::vector<std::string> const& NTALChannel::GetStoredKeys()
{
    static std::vector<std::string> const keys{
        "zafo_input_method", "zafo_burst_pow", "zafo_peak_curr",   "zafo_peak_pow",       "zafo_aes_pow",
        "zafo_rms_volt",     "ptg2_support",   "enabled_analyser", "last_impedance_sweep", "model",
        "sensitivity",       "amp_max_out_voltage", "zafo_amp_max_out_voltage", "zafo_protected", "tags",
        "zone"};
    return keys;
}

NTALDeviceLock NTALChannel::LockDevice() const
{
    return NTALDeviceLock(device_, id_);
}

bool NTALChannel::IsMonitoringKey(std::string const& key)
{
    static constexpr std::array<std::string_view, 6> MonitoringKeys{"mon_amp_status",    "mon_amp_reason",
                                                                    "mon_signal_status", "mon_signal_reason",
                                                                    "mon_load_status",   "mon_load_reason"};
    return std::find(MonitoringKeys.begin(), MonitoringKeys.end(), key) != MonitoringKeys.end();
}

std::shared_ptr<INeskOcaProperty> NTALChannel::FindProperty(std::string const& key) const
{
    auto const found = propertiesByName_.find(key);
    return found == propertiesByName_.end() ? nullptr : found->second;
}

template <typename Use>
void NTALChannel::WithProperty(std::string const& key, Use&& use) const
{
    auto const property = FindProperty(key);
    if (!property)
    {
        return;
    }
    try
    {
        use(property);
    }
    catch (NeskOcaPropertyException const& error)
    {
        // Only wrapper failures are rewrapped with the channel's ID; any other exception from use
        // passes unchanged.
        throw NTALChannelException(id_, error.Describe());
    }
}

void NTALChannel::SetEventSink(std::shared_ptr<EventSinkSlot const> const& slot)
{
    auto const lock = LockDevice();
    sinkSlot_ = slot;
}

std::weak_ptr<Common::IEventHandler> NTALChannel::EventSink() const
{
    return EventSinkSlot::CurrentOf(sinkSlot_);
}

void NTALChannel::AddSubscription(std::string const& key)
{
    auto const lock = LockDevice();
    if (!eventProxy_)
    {
        return;
    }
    WithProperty(key, [&](auto const& property) { eventProxy_->SubscribePropertyChanged(property); });
}

void NTALChannel::RemoveSubscription(std::string const& key)
{
    auto const lock = LockDevice();
    if (!eventProxy_)
    {
        return;
    }
    WithProperty(key, [&](auto const& property) { eventProxy_->UnsubscribePropertyChanged(property); });
}

std::string NTALChannel::GetID() const
{
    return id_;
}

std::weak_ptr<OCAModel::IOcaRoot> NTALChannel::GetBlock() const
{
    return block_;
}

std::uint32_t NTALChannel::GetBlockObjectNumber() const
{
    return blockObjectNumber_;
}

nlohmann::json NTALChannel::ToJSON()
{
    // The lock comes before frame_ is read, so a gone device throws NTALFrameException before a
    // gone frame throws FrameGoneText.
    auto const lock = LockDevice();
    auto const frame = frame_.lock();
    if (!frame)
    {
        throw NTALChannelException(id_, FrameGoneText);
    }
    nlohmann::json result = nlohmann::json::object();
    result["id"] = id_;
    Serialization::MergeMembers(result, frame->GetSummaryJSON());

    ErrorList errors(id_);
    for (auto const& property : properties_)
    {
        try
        {
            Serialization::MergeMembers(result, property->ToJSON());
        }
        catch (NeskOcaPropertyException const& error)
        {
            errors.Add(error.Describe());
        }
    }
    for (auto const& key : GetStoredKeys())
    {
        // A stored key is shown only when nothing above set it, e.g. the frame's model hides a
        // stored model.
        if (!result.contains(key) && Holds(storedDocument_, key))
        {
            result[key] = storedDocument_[key];
        }
    }
    // SupportsOhmwatch and AddRoutedName share one try: a wrapper failure in either adds one text
    // and skips what follows, the routing keys included.
    try
    {
        if (frame->SupportsOhmwatch())
        {
            result["ptg2_sequential_support"] = true;
        }
        AddRoutedName(result);
    }
    catch (NeskOcaPropertyException const& error)
    {
        errors.Add(error.Describe());
    }
    // Only a document without failures is recorded; on any failure the previous record stays and
    // the collected texts are thrown.
    errors.ThrowIfAny();
    recorded_.Record(result);
    return result;
}

nlohmann::json NTALChannel::ToJSONWithoutWaiting()
{
    return RenderWithoutWaiting(device_, id_, recorded_, [&] { return ToJSON(); });
}

void NTALChannel::RecordDocument() noexcept
{
    try
    {
        ToJSON();
    }
    catch (...)
    {
        // A list renders it, and reports the failure, as before the first
        // record.
        recorded_.Forget();
    }
}

// Reads the three labels from the wrappers' own documents, not from the document being built.
void NTALChannel::AddRoutedName(nlohmann::json& document) const
{
    std::string name;
    std::string moduleLabel;
    std::string dspLabel;
    std::array<std::pair<char const*, std::string*>, 3> const labels{
        {{NameKey, &name}, {ModuleLabelKey, &moduleLabel}, {DspLabelKey, &dspLabel}}};
    for (auto const& property : properties_)
    {
        auto const key = property->GetName();
        for (auto const& [labelKey, text] : labels)
        {
            // If two wrappers carry the same label key, the later one's value wins; a non-string
            // or missing value counts as empty.
            if (key == labelKey)
            {
                auto const value = Serialization::MemberOrNull(property->ToJSON(), key);
                *text = value.is_string() ? value.get<std::string>() : std::string();
            }
        }
    }
    // Example: name empty, mod_label "M1", dsp_label "Out" gives routed_name "M1.Out" with routing
    // primary; with only one label set it gives Unrouted.
    if (!name.empty())
    {
        document["routed_name"] = name;
        document["routing"] = "primary";
    }
    else if (!moduleLabel.empty() && !dspLabel.empty())
    {
        document["routed_name"] = moduleLabel + "." + dspLabel;
        document["routing"] = "primary";
    }
    else
    {
        document["routed_name"] = "Unrouted";
        document["routing"] = "unrouted";
    }
}

void NTALChannel::FromJSON(nlohmann::json const& document)
{
    // The lock is taken even for a non-object document, so a gone device throws before the
    // document is checked; a non-object then changes nothing.
    auto const lock = LockDevice();
    if (!document.is_object())
    {
        return;
    }
    ErrorList errors(id_);
    for (auto const& property : properties_)
    {
        if (!document.contains(property->GetName()))
        {
            continue;
        }
        try
        {
            property->FromJSON(document);
        }
        catch (NeskOcaPropertyException const& error)
        {
            errors.Add(error.Describe());
            continue;
        }
        MarkFrameDirty();
    }
    // Stored keys are applied only when every bound key succeeded; otherwise the throw leaves the
    // stored document unchanged while earlier bound keys stay written.
    errors.ThrowIfAny();
    ApplyStoredKeys(document);
}

void NTALChannel::ApplyStoredKeys(nlohmann::json const& document)
{
    for (auto const& key : GetStoredKeys())
    {
        if (!Holds(document, key))
        {
            continue;
        }
        if (!storedDocument_.is_object())
        {
            storedDocument_ = nlohmann::json::object();
        }
        storedDocument_[key] = document[key];
        MarkFrameDirty();
    }
}

void NTALChannel::MarkFrameDirty() const
{
    if (auto const frame = frame_.lock())
    {
        frame->SetProjectDirty(true);
    }
}

nlohmann::json NTALChannel::GetMonitoringJSON()
{
    auto const lock = LockDevice();
    // Starts null and becomes an object on the first assignment, so a channel with no monitoring
    // wrappers returns null.
    nlohmann::json result;
    for (auto const& [key, property] : monitoringProperties_)
    {
        try
        {
            // Moved out of the wrapper's document, made for this read.
            result[key] = Serialization::MemberOrNull(property->ToJSON(), key);
        }
        catch (NeskOcaPropertyException const& error)
        {
            throw NTALChannelException(id_, error.Describe());
        }
    }
    return result;
}

nlohmann::json NTALChannel::GetBridgedJSON()
{
    auto const lock = LockDevice();
    if (!bridgedProperty_)
    {
        return nullptr;
    }
    try
    {
        return bridgedProperty_->ToJSON();
    }
    catch (NeskOcaPropertyException const& error)
    {
        throw NTALChannelException(id_, error.Describe());
    }
}

nlohmann::json NTALChannel::GetPropertyJSON(std::string const& key)
{
    auto const lock = LockDevice();
    auto const property = FindProperty(key);
    // Null for an unbound key, and always for profile, which this read never exposes.
    if (!property || key == ProfileKey)
    {
        return nullptr;
    }
    auto const object = property->GetObject().lock();
    // Only actuators are read; a sensor's key, or a wrapper whose object is gone (the cast of null
    // fails), gives null.
    if (!std::dynamic_pointer_cast<OCAModel::IOcaActuator>(object))
    {
        return nullptr;
    }
    return property->ToJSON();
}

nlohmann::json NTALChannel::GetStoredDocument() const
{
    // Works on a copy, so the id added here never enters storedDocument_; it takes no lock of its
    // own.
    nlohmann::json stored = storedDocument_.is_object() ? storedDocument_ : nlohmann::json::object();
    stored["id"] = id_;
    return stored;
}

void NTALChannel::StoreDocument(nlohmann::json const& document)
{
    // Replaces rather than merges: keys absent from the new document are dropped, and a document
    // with none of the stored keys stays null.
    storedDocument_ = nullptr;
    for (auto const& key : GetStoredKeys())
    {
        if (Holds(document, key))
        {
            storedDocument_[key] = document[key];
        }
    }
}

void NTALChannel::StartOhmwatch(std::string const& requestID)
{
    auto const lock = LockDevice();
    StartMeasurement(calibration_, requestID);
}

void NTALChannel::StartImpedanceSweep(std::string const& requestID,
                                      std::weak_ptr<INeskImpedanceSweepHistoryAccessor> const& history)
{
    auto const lock = LockDevice();
    // The history is kept before the start so that the sweep's completion finds it.
    sweepHistory_ = history;
    StartMeasurement(sweep_, requestID);
}

void NTALChannel::StartMeasurement(Measurement& measurement, std::string const& requestID)
{
    auto const jobSwitch = measurement.jobSwitch.lock();
    if (!jobSwitch)
    {
        throw NTALChannelException(id_, NoJobSwitchText);
    }
    bool enabled = false;
    if (jobSwitch->GetPositionEnabled(RunPosition, enabled) != OCAModel::OcaStatusCode::OK)
    {
        // A status other than OK counts as Run not enabled, whatever the output parameter holds.
        enabled = false;
    }
    if (!enabled)
    {
        // The measurement is left idle and this request alone gets "fail", sent at once.
        measurement.requestID.clear();
        PublishRequestStatus(requestID, "fail");
        return;
    }
    // Kept before Run is set: the switch reports Queued, and a start that
    // cannot go out reports Failed, before SetPosition returns.
    measurement.requestID = requestID;
    jobSwitch->SetPosition(RunPosition);
    TOLVO_LOG(Common::Info) << "Starting Ohmwatch " << measurement.modeName << " for channel: " << id_;
}

void NTALChannel::PublishRequestStatus(std::string const& requestID, std::string const& status) const
{
    SendBuiltEvent(EventSink(), [&] { return NTALEventsDocument().AddRequestStatus(requestID, status).GetText(); });
}
} // namespace NTAL
