// What a channel does when its device reports a change: the events it sends
// for watched keys and device updates, and the completion of its load
// measurements (see NTAL/NTALChannel.h).

#include <NTAL/Channel/NTALChannel.h>

#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/INTALServices.h>
#include <NTAL/Base/INeskImpedanceSweepHistoryAccessor.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/NeskOcaPropertyException.h>
#include <NTAL/Events/NTALEventSink.h>
#include <NTAL/Events/NTALEventTexts.h>
#include <NTAL/Properties/INeskOcaProperty.h>

#include <DeviceLayer/IDeviceManager.h>

#include <OCAModel/IOcaActuator.h>
#include <OCAModel/IOcaRoot.h>
#include <OCAModel/IOcaSwitch.h>
#include <OCAModel/IOcaVellImpedanceSweepDataSensor.h>
#include <OCAModel/OcaEnums.h>
#include <OCAModel/OcaStatus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace NTAL
{
namespace
{
using DeviceLayer::DeviceManagerState;

// Positions of a job's switch. 0 means the job is idle after success. Anything from 5 up is
// treated as failed, and the positions in between as still running.
constexpr unsigned short ReadyPosition = 0;
constexpr unsigned short FailedPosition = 5;

// The key under which OnDeviceStateChange reports the text of GetNetworkStatus.
constexpr char const* NetworkStatusKey = "mon_network_status";
constexpr char const* OfflineText = "offline";

// Keys whose change also changes the frame's channel monitoring.
constexpr std::array<std::string_view, 3> FrameMonitoringKeys{"mon_amp_status", "mon_signal_status",
                                                              "mon_load_status"};
// Keys whose change also changes the routing.
constexpr std::array<std::string_view, 2> RoutingKeys{"mod_label", "dsp_label"};
// A change to this key also makes the frame recompute its bridging, in BuildPropertyChangeText.
constexpr std::string_view BridgedEventKey = "bridged";

template <std::size_t Size>
bool IsOneOf(std::array<std::string_view, Size> const& keys, std::string const& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

struct NetworkStatusRow
{
    DeviceManagerState state;
    char const* text;
};

// Any state not listed is "online".
constexpr std::array<NetworkStatusRow, 3> NetworkStatusTable{{
    {DeviceManagerState::Virtual, OfflineText},
    {DeviceManagerState::Offline, OfflineText},
    {DeviceManagerState::Error, "error"},
}};

// A linear search of the three rows. Virtual and Offline both give "offline", Error gives "error",
// and any other state falls through to "online".
char const* NetworkStatusText(DeviceManagerState state)
{
    auto const row = std::find_if(NetworkStatusTable.begin(), NetworkStatusTable.end(),
                                  [&](NetworkStatusRow const& entry) { return entry.state == state; });
    return row == NetworkStatusTable.end() ? "online" : row->text;
}

std::uint64_t SecondsSinceEpoch()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    // duration_cast truncates, so 12.9 s after the epoch gives 12.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}
} // namespace

void NTALChannel::OnPropertyChanged(std::weak_ptr<INeskOcaProperty> const& weakProperty,
                                    std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const&)
{
    // The device lock is held for the whole handler, the error paths included.
    auto const lock = LockDevice();
    auto const property = weakProperty.lock();
    if (!property)
    {
        return;
    }
    // The sink is fetched once, so the change event and any error event go to the same sink.
    auto const sink = EventSink();
    try
    {
        if (!sink.expired())
        {
            SendEventText(sink, BuildPropertyChangeText(*property));
        }
        // Settings make the project dirty, readings never.
        if (std::dynamic_pointer_cast<OCAModel::IOcaActuator>(property->GetObject().lock()))
        {
            MarkFrameDirty();
        }
    }
    catch (NeskOcaPropertyException const& error)
    {
        SendEventText(sink, MakePropertyErrorText(error));
    }
    catch (NTALObjectException const& error)
    {
        SendEventText(sink, MakeApplicationErrorText(error));
    }
}

std::string NTALChannel::BuildPropertyChangeText(INeskOcaProperty const& property) const
{
    auto const key = property.GetName();
    auto const frame = frame_.lock();
    NTALEventsDocument events;
    // The frame's monitoring JSON is added before the channel's change, so it comes first in the
    // document.
    if (frame && IsOneOf(FrameMonitoringKeys, key))
    {
        events.AddFrame(frame->GetID(), frame->GetChannelMonitoringJSON());
    }
    if (frame && key == BridgedEventKey)
    {
        // A side effect of building the text: the frame updates its bridging even though only text
        // is returned.
        frame->UpdateBridged();
    }
    auto change = property.ToJSON();
    change["id"] = id_;
    // For example, a change of "mod_label" carries the routed name alongside its new value.
    if (IsOneOf(RoutingKeys, key))
    {
        AddRoutedName(change);
    }
    events.AddChannel(id_, std::move(change));
    return events.GetText();
}

void NTALChannel::OnObjectChanged(std::uint32_t objectNumber, std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const&)
{
    auto const lock = LockDevice();
    // Calibration is checked first. A number matching neither job is ignored.
    if (objectNumber == calibration_.objectNumber)
    {
        CompleteMeasurement(calibration_, GetJobStatus(calibration_));
    }
    else if (objectNumber == sweep_.objectNumber)
    {
        CompleteMeasurement(sweep_, GetJobStatus(sweep_));
    }
}

unsigned short NTALChannel::GetJobStatus(Measurement const& measurement)
{
    auto const jobSwitch = measurement.jobSwitch.lock();
    if (!jobSwitch)
    {
        // A job whose switch cannot be reached counts as failed, so its request still completes.
        return FailedPosition;
    }
    unsigned short position = ReadyPosition;
    unsigned short minimum = 0;
    unsigned short maximum = 0;
    // The status GetPosition returns is not checked. If the call fails, position may still hold
    // the ReadyPosition set above.
    jobSwitch->GetPosition(position, minimum, maximum);
    // Clamped so that every position above 5 reads as failed. For example, 7 becomes 5, while 3
    // stays 3 and the job keeps running.
    return std::min(position, FailedPosition);
}

void NTALChannel::CompleteMeasurement(Measurement& measurement, unsigned short status)
{
    if (status != ReadyPosition && status != FailedPosition)
    {
        return; // still queued or running
    }
    // Idle again whatever follows; the completion names the request as it
    // stood, empty included.
    auto const requestID = std::exchange(measurement.requestID, {});
    // A failure is reported the same way for either job. Only a successful sweep goes through
    // CompleteSweep.
    if (status == FailedPosition)
    {
        PublishRequestStatus(requestID, "fail");
    }
    else if (&measurement == &sweep_)
    {
        CompleteSweep(requestID);
    }
    else
    {
        PublishRequestStatus(requestID, "done");
    }
}

void NTALChannel::CompleteSweep(std::string const& requestID)
{
    auto const now = SecondsSinceEpoch();
    if (!storedDocument_.is_object())
    {
        storedDocument_ = nlohmann::json::object();
    }
    // The timestamp is stored before recording, so it is kept even when RecordSweep throws.
    storedDocument_["last_impedance_sweep"] = now;
    // The sweep is in the history before "done" goes out: a client that saw
    // "done" reads it at once, and reads of the history do not wait for this
    // device. "done" goes out whatever the recording does, as it always has.
    try
    {
        RecordSweep(now);
    }
    catch (...)
    {
        PublishRequestStatus(requestID, "done");
        // The error still reaches the caller after "done" has gone out.
        throw;
    }
    PublishRequestStatus(requestID, "done");
}

void NTALChannel::RecordSweep(std::uint64_t now)
{
    auto const history = sweepHistory_.lock();
    auto const data = sweepData_.lock();
    // A missing history or data sensor skips the recording without any error. The same holds for a
    // reading that is not valid and for a failed read.
    if (!history || !data)
    {
        return;
    }
    auto state = OCAModel::OcaSensorReadingState::Unknown;
    if (data->GetReadingState(state) != OCAModel::OcaStatusCode::OK || state != OCAModel::OcaSensorReadingState::Valid)
    {
        return;
    }
    INeskImpedanceSweepHistoryAccessor::Sweep sweep;
    if (data->GetReading(sweep.resistances, sweep.phases, sweep.frequencies) != OCAModel::OcaStatusCode::OK)
    {
        return;
    }
    // This is the same second that was stored as last_impedance_sweep, so the two match.
    sweep.timestamp = static_cast<std::int64_t>(now);
    history->AddSweep(id_, sweep);
}

void NTALChannel::OnDeviceStateChange()
{
    auto const lock = LockDevice();
    // The event carries only the channel's ID and its network status.
    SendBuiltEvent(EventSink(), [&] {
        return NTALEventsDocument()
            .AddChannel(id_, {{"id", id_}, {NetworkStatusKey, GetNetworkStatus()}})
            .GetText();
    });
}

std::string NTALChannel::GetNetworkStatus() const
{
    auto const frame = frame_.lock();
    if (!frame)
    {
        // A frame that is gone reports "offline", and so does a device the manager does not know.
        return OfflineText;
    }
    try
    {
        return NetworkStatusText(services_->GetDeviceManager().GetDeviceState(frame->GetDeviceID()));
    }
    catch (DeviceLayer::IDeviceManager::DeviceNotFoundException const&)
    {
        return OfflineText;
    }
}

void NTALChannel::OnInstanceActivation()
{
    // The frame rebuilds its channels when another instance becomes active.
}
} // namespace NTAL
