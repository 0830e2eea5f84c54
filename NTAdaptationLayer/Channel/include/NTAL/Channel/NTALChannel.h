#pragma once

// One amplifier output channel as the front end sees it: the channel block
// (role path Dev.Channels.n) of its frame's device instance, shown as a flat
// JSON document whose keys are bound to OCA objects by property wrappers.
//
// Construction. Only Create makes a channel; the frame calls it for each
// channel block it finds, with the layer's services (INTALServices: the
// channel's event proxy subscribes there, and the channel reads its device's
// state there), a weak reference to itself, the channel's identifier (from the
// ID generator) and the block, while it holds the device's recursive mutex (the
// factory walks the instance's tree and takes no lock of its own;
// AddSubscription takes the mutex again). Create:
//   1. checks its inputs: an empty or expired frame or block, a frame without
//      a live device instance, or a block whose role cannot be read throws
//      NTALObjectException ("Invalid frame and/or channel while creating
//      channel.", "Invalid frame while creating channel.", "Invalid channel
//      status while creating channel.") and makes nothing;
//   2. makes the channel with its event proxy (the channel is the proxy's
//      handler, held weakly) and keeps the frame, the block, the block's
//      object number and the frame's device;
//   3. binds the channel's keys in a fixed order under the block's role path,
//      walking its key table (GetKeyBindings) from its sources (the
//      instance's role lookup cache and the frame's feature answers;
//      MakeSources): 22 keys always, the
//      Ohmwatch keys and the three measurement objects (the two job switches,
//      watched by object number, and the sweep data) when the frame supports
//      Ohmwatch, "bridged" and "controls_bridge" (bound to the ".Bridged"
//      sensor and "true", or both the text "false" without bridge mode), and
//      the QRM keys when the frame supports QRM: 46 keys with everything, 24
//      with none. A role the device lacks is bound all the same and fails
//      when it is read or written ("This property does not exist.");
//   4. subscribes the change of every bound key's object and the device's
//      update events. A wrapper failure on the way becomes
//      NTALChannelException (identifier, the failure's Describe text); other
//      failures pass unchanged; the partly built channel is released.
// Sources. Given no sources, Create takes its own: one walk of the tree for
// the cache and the frame's three feature tests. The frame's pass over its
// channel blocks takes them once for all the channels it builds, under the
// same hold of the device's mutex, so the tree cannot change in between and
// each channel binds what it would have found itself. Create returns the only
// shared reference; the channel never hands out another.
//
// Documents. ToJSON gives "id", the frame's summary keys, every bound key,
// the stored keys the device does not carry ("tags", "zone", ... as kept in
// the stored document; never one the document already has, so a stored
// "model" stays hidden behind the frame's), "ptg2_sequential_support": true
// with Ohmwatch, and "routed_name"/"routing" by the routing rule: the name
// when it is not empty, else "<module label>.<DSP label>" when both labels are
// set (both with "primary"), else "Unrouted"/"unrouted". FromJSON writes every
// bound key the document holds, each with a dirty mark of the frame; when all
// of them succeeded it copies the stored keys the document holds into the
// stored document, each with a dirty mark. GetStoredDocument and
// StoreDocument carry the stored keys through projects.
//
// Failures. Wrapper failures while rendering or applying a whole document are
// collected and thrown at the end as one NTALChannelException whose message
// is each failure's Describe text followed by ". "; keys applied before stay
// applied. The monitoring and bridged documents and the subscriptions throw
// the first wrapper failure at once as NTALChannelException;
// GetPropertyJSON lets it pass unchanged. A JSON value of the wrong type or
// an unreadable number text in FromJSON passes at once (keys applied before
// it stay applied). Every operation that takes the device lock throws
// NTALFrameException (channel ID, "Frame no longer exist") once the device
// has gone. Where the frame has gone, FromJSON applies the values and skips
// the dirty marks: the values are written, so failing would report a
// failure for an applied change.
//
// Events (the INTALDeviceEventHandler side, called by the event proxy on the
// thread that published the change): a watched key's change becomes an
// events document for the sink (the frame's monitoring entry first for the
// three mon_*_status keys; "bridged" lets the frame update its bridged state;
// routing added for "mod_label" and "dsp_label"), then, for an actuator, a
// dirty mark of the frame; a wrapper or object failure is sent as its error
// text instead. A device update sends the channel's "mon_network_status". A
// job switch that reaches Ready (0) or Failed (5) completes its request with
// "done" or "fail"; a finished sweep also sets "last_impedance_sweep" in the
// stored document and records the sweep in the history when its data read
// as valid, before its "done" goes out (the history is read without this
// device's lock, so a client that saw "done" finds the sweep). Without a sink nothing is sent, but dirty marks and measurement
// bookkeeping happen all the same.
//
// Measurements. StartOhmwatch and StartImpedanceSweep ask the job switch
// whether Run (1) is enabled: if so they keep the request ID and set Run,
// then log "Starting Ohmwatch <Ohmwatch|ImpedanceSweep> for channel: <id>";
// if not they send "fail" for the request at once. A missing switch throws
// NTALChannelException "OhmwatchStatus OCA object does not exist".
//
// Threads and locks. Calls come from the HTTP layer's threads (REST operations
// and jobs) and from the threads that publish device changes (update
// workers, or an HTTP thread whose setter published). Every operation but the
// identity getters and the stored-document pair holds the device's recursive
// mutex (NTALDeviceLock; "a device's lock" in the layer's lock table,
// TolvoModelAdapter.h) for its whole run, the start operations included:
// the request IDs and the history reference they write are read and cleared
// by the completion handler on an update worker. It is recursive because the
// channel calls its frame, which takes it again, and because a setter or a
// job switch publishes back into the channel on the same thread (Run reports
// Queued before SetPosition returns). GetStoredDocument and StoreDocument rely
// on the frame holding it. Events go to the sink while it is held; the sink
// only queues the text. ToJSON and RecordDocument record the document
// (RecordedDocument.h), which ToJSONWithoutWaiting answers while another
// thread holds the device.

#include <NTAL/Base/EventSinkSlot.h>
#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/NTALDeviceLock.h>
#include <NTAL/Base/RecordedDocument.h>
#include <NTAL/Events/INTALDeviceEventHandler.h>
#include <NTAL/Properties/KeyBindings.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Common
{
class IDevice;
class IDeviceInstance;
class IEventHandler;
} // namespace Common

namespace Common::DeviceUtils
{
class RoleToOcaObjectIDLookupCache;
} // namespace Common::DeviceUtils

namespace OCAModel
{
class IOcaSwitch;
class IOcaVellImpedanceSweepDataSensor;
} // namespace OCAModel

namespace NTAL
{
class INTALFrame;
class INTALServices;
class INeskOcaProperty;
class NTALDeviceInstanceEventProxy;

class NTALChannel final : public INTALChannel, public INTALDeviceEventHandler
{
public:
    static constexpr char const* InvalidInputsText = "Invalid frame and/or channel while creating channel.";
    static constexpr char const* NoInstanceText = "Invalid frame while creating channel.";
    static constexpr char const* BlockRoleText = "Invalid channel status while creating channel.";
    static constexpr char const* FrameGoneText = "Invalid frame while reading channel information.";
    static constexpr char const* NoJobSwitchText = "OhmwatchStatus OCA object does not exist";

    // What a channel's keys are bound from (see Sources above): the cache
    // and the frame's Ohmwatch, bridge mode and QRM answers.
    struct Sources
    {
        std::shared_ptr<Common::DeviceUtils::RoleToOcaObjectIDLookupCache const> cache;
        KeyFeatures features;
    };

    // The lookup cache of `instance` (the frame's device instance; `cache`
    // when the caller has one built under its present hold of the device's
    // mutex), then the frame's SupportsOhmwatch, SupportsBridgeMode and
    // SupportsQRM, whose failures pass.
    static Sources MakeSources(
        INTALFrame& frame, std::shared_ptr<Common::IDeviceInstance> const& instance,
        std::shared_ptr<Common::DeviceUtils::RoleToOcaObjectIDLookupCache const> const& cache = nullptr);

    // Builds the channel of `block` for `frame` (see Construction above),
    // from sources of its own or the given ones.
    static std::shared_ptr<NTALChannel> Create(std::shared_ptr<INTALServices> services,
                                               std::weak_ptr<INTALFrame> const& frame, std::string const& id,
                                               std::weak_ptr<OCAModel::IOcaRoot> const& block);
    static std::shared_ptr<NTALChannel> Create(std::shared_ptr<INTALServices> services,
                                               std::weak_ptr<INTALFrame> const& frame, std::string const& id,
                                               std::weak_ptr<OCAModel::IOcaRoot> const& block,
                                               Sources const& sources);

    // The channel's key table, in binding order (see NTAL/Properties/
    // KeyBindings.h): Create binds the rows of the frame's features.
    static std::span<KeyBinding const> GetKeyBindings();

    // The 16 keys that no OCA object carries, in their fixed order.
    static std::vector<std::string> const& GetStoredKeys();

    ~NTALChannel() override;
    NTALChannel(NTALChannel const&) = delete;
    NTALChannel& operator=(NTALChannel const&) = delete;

    // INTALEventEmitter
    void SetEventSink(std::shared_ptr<EventSinkSlot const> const& slot) override;
    void AddSubscription(std::string const& key) override;
    void RemoveSubscription(std::string const& key) override;

    // INTALChannel
    std::string GetID() const override;
    std::weak_ptr<OCAModel::IOcaRoot> GetBlock() const override;
    std::uint32_t GetBlockObjectNumber() const override;
    nlohmann::json ToJSON() override;
    nlohmann::json ToJSONWithoutWaiting() override;
    void RecordDocument() noexcept override;
    void FromJSON(nlohmann::json const& document) override;
    nlohmann::json GetMonitoringJSON() override;
    nlohmann::json GetBridgedJSON() override;
    nlohmann::json GetStoredDocument() const override;
    void StoreDocument(nlohmann::json const& document) override;
    nlohmann::json GetPropertyJSON(std::string const& key) override;
    void StartOhmwatch(std::string const& requestID) override;
    void StartImpedanceSweep(std::string const& requestID,
                             std::weak_ptr<INeskImpedanceSweepHistoryAccessor> const& history) override;

    // INTALDeviceEventHandler
    void OnPropertyChanged(std::weak_ptr<INeskOcaProperty> const& property,
                           std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& data) override;
    void OnObjectChanged(std::uint32_t objectNumber,
                         std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& data) override;
    void OnDeviceStateChange() override;
    void OnInstanceActivation() override;

    // The bound keys' wrappers in binding order; fixed after Create.
    std::vector<std::shared_ptr<INeskOcaProperty>> const& GetProperties() const { return properties_; }

private:
    // One of the two load measurements: its job switch, the object number
    // the proxy watches for it (0 when the role is missing) and the request
    // it runs for (empty when idle).
    struct Measurement
    {
        char const* modeName;
        std::weak_ptr<OCAModel::IOcaSwitch> jobSwitch;
        std::uint32_t objectNumber = 0;
        std::string requestID;
    };

    // Wrapper failures collected over one document, thrown as one
    // NTALChannelException whose message is every text followed by ". ".
    class ErrorList
    {
    public:
        explicit ErrorList(std::string const& channelID) : channelID_(channelID) {}
        void Add(std::string text) { texts_.push_back(std::move(text)); }
        void ThrowIfAny() const;

    private:
        std::string const& channelID_;
        std::vector<std::string> texts_;
    };

    NTALChannel(std::shared_ptr<INTALServices> services, std::string id);

    // Create, with the given sources or, without, its own.
    static std::shared_ptr<NTALChannel> Build(std::shared_ptr<INTALServices> services,
                                              std::weak_ptr<INTALFrame> const& frame, std::string const& id,
                                              std::weak_ptr<OCAModel::IOcaRoot> const& block, Sources const* sources);

    NTALDeviceLock LockDevice() const;
    // One of the six mon_* keys of the monitoring document.
    static bool IsMonitoringKey(std::string const& key);
    // The first wrapper of the key, or null.
    std::shared_ptr<INeskOcaProperty> FindProperty(std::string const& key) const;
    // Calls `use` with the first wrapper of the key, if any; a wrapper
    // failure becomes NTALChannelException with its Describe text.
    template <typename Use>
    void WithProperty(std::string const& key, Use&& use) const;
    // The routing rule: sets "routed_name" and "routing" in `document`.
    void AddRoutedName(nlohmann::json& document) const;
    // The stored keys the document holds, into the stored document.
    void ApplyStoredKeys(nlohmann::json const& document);
    // A dirty mark of the frame, when it is still there.
    void MarkFrameDirty() const;

    // The events document of a watched key's change.
    std::string BuildPropertyChangeText(INeskOcaProperty const& property) const;
    // "offline", "error" or "online" from the device manager's state.
    std::string GetNetworkStatus() const;
    // The stream attached to the layer's slot now, if any.
    std::weak_ptr<Common::IEventHandler> EventSink() const;
    // Position 0 to 5 of the job switch; a gone switch counts as 5.
    static unsigned short GetJobStatus(Measurement const& measurement);
    void CompleteMeasurement(Measurement& measurement, unsigned short status);
    void CompleteSweep(std::string const& requestID);
    // A finished sweep's readings into the history, stamped `now`, when the
    // history is alive and the readings are valid.
    void RecordSweep(std::uint64_t now);
    void PublishRequestStatus(std::string const& requestID, std::string const& status) const;
    void StartMeasurement(Measurement& measurement, std::string const& requestID);

    std::shared_ptr<INTALServices> const services_;
    std::string const id_;
    std::weak_ptr<INTALFrame> frame_;
    std::weak_ptr<OCAModel::IOcaRoot> block_;
    std::weak_ptr<Common::IDevice> device_;
    std::uint32_t blockObjectNumber_ = 0;
    std::vector<std::shared_ptr<INeskOcaProperty>> properties_;
    // Each key's first wrapper in properties_, the wrappers of the
    // monitoring keys in their order there with their keys, and the first
    // "bridged" wrapper (null without one); fixed with it. The frame reads
    // the last two for each of its documents, so they are kept apart from
    // the look-up by key.
    struct NamedProperty
    {
        std::string key;
        std::shared_ptr<INeskOcaProperty> property;
    };
    std::unordered_map<std::string, std::shared_ptr<INeskOcaProperty>> propertiesByName_;
    std::vector<NamedProperty> monitoringProperties_;
    std::shared_ptr<INeskOcaProperty> bridgedProperty_;
    std::shared_ptr<NTALDeviceInstanceEventProxy> eventProxy_;
    // The layer's sink slot (under the frame's lock).
    std::shared_ptr<EventSinkSlot const> sinkSlot_;
    Measurement calibration_{"Ohmwatch", {}, 0, {}};
    Measurement sweep_{"ImpedanceSweep", {}, 0, {}};
    std::weak_ptr<OCAModel::IOcaVellImpedanceSweepDataSensor> sweepData_;
    std::weak_ptr<INeskImpedanceSweepHistoryAccessor> sweepHistory_;
    nlohmann::json storedDocument_;
    // The last whole document ToJSON made, for ToJSONWithoutWaiting.
    RecordedDocument recorded_;
};
} // namespace NTAL
