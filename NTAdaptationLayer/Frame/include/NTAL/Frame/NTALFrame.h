#pragma once

// One amplifier as the front end sees it: a managed device of the device
// layer, seen through one of its instances, shown as a flat JSON document
// whose keys are bound to OCA objects of that instance by property wrappers,
// with the frame's channels, a stored document of keys no OCA object carries
// and a project-dirty flag.
//
// Creation. Create (the device's active instance) and CreateOnlineFrame (its
// first online incoming instance; empty when there is none) look the device up
// in the device manager of the layer's services (INTALServices, which the frame
// keeps and hands to its channels and event proxy) and take the device's
// recursive mutex for the whole build: the frame identifier from the ID
// generator ("Invalid id generator while attempting to create frame." as
// NTALObjectException when it has gone), the event proxy, the bindings and the
// channels from one walk of the tree (BindAll; the feature tests on the way
// answer from the walk's lookup cache where it can tell), the subscriptions
// (SubscribeAll), then the stored document {"__origin__":"discovery"}. A
// wrapper failure on the way becomes NTALFrameException (identifier, the
// failure's Describe text) and the frame is released. A new frame has no event
// sink and a clean project; creation sends nothing.
//
// Bindings, in list order, as the frame's key table (GetKeyBindings) has
// them: "name" (device manager), "power_status" (power manager),
// "frame_type" "vell", "temperature_psm", "temperature_slot",
// "mon_frame_status", "mon_frame_reason"; with the fuse "fuse_current_limit",
// "fuse_type", "fuse_actual_limit"; with QRM "zafo_mode", "zafo_enabled" "1"
// and "zafo_mains_voltage" "230", else "zafo_enabled" "0"; "selected"; and
// "channels", which channel building appends when the list holds none yet.
// A role the device lacks stays bound and fails when read. "soft_reset"
// ("Dev.Reset.Soft") is held apart and is in no document.
//
// Documents. ToJSON: nine computed keys ("device_id", "serial_number", "id",
// "synced", "model", "model_name", "quav_version", "mon_network_status",
// "bridged"), every bound key, the channels' worst monitoring statuses and
// the 14 kept keys of the stored document, which win over bound keys of the
// same name; null when the device manager does not know the device (a null
// is never recorded for ToJSONWithoutWaiting, see RecordedDocument.h). FromJSON
// writes the bound keys the document holds and keeps the kept keys, each a
// dirty mark ("power_status" excepted). Store gives the stored document with
// "channels" (each channel's stored form under its block's role path) and
// "id"; Recall takes the kept keys and gives each channel entry to the
// channel whose role path names it, other entries by position.
//
// Events (the INTALDeviceEventHandler side, called by the event proxy on the
// thread that published): a watched key's change becomes an events document
// for the sink and, for an actuator, a dirty mark; a "channels" item added or
// deleted first rebuilds the channels (keeping their stored forms by block
// object number) while a sink is set; a device update publishes the whole
// frame; an activation rebinds the frame in place to the newly active
// instance (new proxy, bindings, channels, subscriptions), keeping the
// identifier, the stored document and the dirty flag, and publishes the frame
// once. Wrapper and object failures become error events; without a sink they
// are dropped.
//
// Soft reset. RequestSoftReset writes true to "Dev.Reset.Soft"; AwaitSoftReset
// waits (steady clock, GetSoftResetTimeout, 15 s from the request) for the
// amplifier to set it back to false, which the event handler reports as one
// more completion; then it marks the project dirty. No completion in time
// throws "Frame reset operation has timed out." and leaves the flag alone.
// The request notes the completions before its write, so a completion
// reported while the write publishes is not lost, and one reported for an
// earlier request before this write does not end this wait.
//
// Threads and locks (their order: the layer's lock table, TolvoModelAdapter.h):
//   - the device's recursive mutex (NTALDeviceLock), the frame's lock: held
//     for the whole of every operation that touches the device, the
//     bindings, the channels, the stored document or the bridged state. It
//     is recursive because the frame and its channels call each other and
//     setters publish back on the same thread.
//   - the reset mutex, with the reset condition and the completion count:
//     AwaitSoftReset holds it while it waits, without the frame's lock; the
//     event handler takes it with the frame's lock held to report
//     completion.
//   - the rebind mutex: the event sink and the bound instance's references,
//     which the adapter and an activation replace while lock-free readers
//     (identity getters, SetProjectDirty) read them.
//   - the channel-list mutex: the channels as last built and the channel
//     index they are reported to, for GetChannels, which does not wait for
//     the frame's lock; the index is called under it.
//   - the recorded document's mutex (RecordedDocument.h): the document of the
//     last ToJSON or RecordDocuments, which ToJSONWithoutWaiting answers
//     while another thread holds the frame's lock.
// The dirty flag is atomic: its turn from false to true is told once, by the
// thread whose exchange made it, through the operation that thread runs
// (ProjectDirtyGuard), or as "project_dirty" to the frame's sink when it runs
// none. Events go to the sink on the calling thread; the sink only queues the
// text.

#include <NTAL/Base/EventSinkSlot.h>
#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/NTALDeviceLock.h>
#include <NTAL/Base/RecordedDocument.h>
#include <NTAL/Events/INTALDeviceEventHandler.h>
#include <NTAL/Properties/KeyBindings.h>

#include <Common/DeviceID.h>
#include <Common/DeviceInstanceEntry.h>

#include <OCAModel/OcaDescriptors.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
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
class IOcaDeviceManager;
class IOcaFirmwareManager;
class IOcaRoot;
} // namespace OCAModel

namespace NTAL
{
class INTALIDGenerator;
class INTALServices;
class INeskOcaProperty;
class NTALDeviceInstanceEventProxy;

// True when the major number of the last component 10 (the protocol the
// extension requires) equals that of the last component 6 (the amplifier's
// protocol); a missing component counts as 0.
bool FirmwareComponentsMatch(std::vector<OCAModel::OcaVersion> const& versions);

class NTALFrame final : public INTALFrame,
                        public INTALDeviceEventHandler,
                        public std::enable_shared_from_this<NTALFrame>
{
public:
    static constexpr char const* NoGeneratorText = "Invalid id generator while attempting to create frame.";
    static constexpr char const* AddChannelsText =
        "Invalid frame and/or channel id generator while attempting to add channels.";
    static constexpr char const* DeviceManagerFrameText = "Invalid frame while reading device manager.";
    static constexpr char const* DeviceManagerMissingText =
        "Invalid device manager while attempting to read device manager.";
    static constexpr char const* FirmwareManagerFrameText = "Invalid frame while reading firmware manager.";
    static constexpr char const* ResetTimeoutText = "Frame reset operation has timed out.";
    static constexpr char const* RecallFailedText = "Failed to recall data to frame.";

    // The frame of the device's active instance.
    static std::shared_ptr<INTALFrame> Create(std::shared_ptr<INTALServices> services,
                                              std::weak_ptr<INTALIDGenerator> const& generator,
                                              Common::DeviceID const& deviceID);
    // The frame of the device's first online incoming instance; empty when
    // the device has none.
    static std::shared_ptr<INTALFrame> CreateOnlineFrame(std::shared_ptr<INTALServices> services,
                                                         std::weak_ptr<INTALIDGenerator> const& generator,
                                                         Common::DeviceID const& deviceID);

    // The frame's key table, in binding order (see NTAL/Properties/
    // KeyBindings.h): BindProperties binds the rows of the frame's features
    // but the channels block's, which AddChannels binds.
    static std::span<KeyBinding const> GetKeyBindings();

    // The 14 keys the frame keeps in its stored document, in their order.
    static std::vector<std::string> const& GetStoredKeys();

    // Refuses, before any frame is made for it, a document that FromJSON would
    // refuse part way: a member under a writable key ("name", "power_status",
    // "fuse_current_limit", "fuse_type", "zafo_mode", "selected") whose value
    // that key's rule does not take (BadRequestException naming the key, see
    // NTAL/Properties/NeskOcaActuatorProperty.h). Checks nothing else: other
    // keys are ignored or kept as they are.
    static void CheckDocument(nlohmann::json const& document);

    // How long a soft reset waits for completion: 15 s unless a test shortens
    // it.
    static std::chrono::milliseconds GetSoftResetTimeout();
    static void SetSoftResetTimeout(std::chrono::milliseconds timeout);

    ~NTALFrame() override;
    NTALFrame(NTALFrame const&) = delete;
    NTALFrame& operator=(NTALFrame const&) = delete;

    // INTALEventEmitter
    void SetEventSink(std::shared_ptr<EventSinkSlot const> const& slot) override;
    void AddSubscription(std::string const& key) override;
    void RemoveSubscription(std::string const& key) override;

    // INTALFrame
    std::string GetID() const override;
    SoftResetRequest RequestSoftReset() override;
    void AwaitSoftReset(SoftResetRequest const& request) override;
    bool IsProjectDirty() const override;
    bool IsSynced() override;
    void SetProjectDirty(bool dirty) override;
    void RefreshDeviceState() override;
    void UpdateBridged() override;
    nlohmann::json ToJSON() override;
    nlohmann::json ToJSONWithoutWaiting() override;
    void RecordDocuments() noexcept override;
    void FromJSON(nlohmann::json const& document) override;
    nlohmann::json GetSummaryJSON() override;
    nlohmann::json GetChannelMonitoringJSON() override;
    nlohmann::json GetPropertyJSON(std::string const& key) override;
    nlohmann::json Store() override;
    void Recall(nlohmann::json const& stored) override;
    std::vector<std::shared_ptr<INTALChannel>> GetChannels() const override;
    void SetChannelIndex(std::weak_ptr<INTALChannelIndex> const& index) override;
    bool FollowActiveInstance(bool wait) override;
    std::weak_ptr<Common::IDeviceInstance> GetDeviceInstance() const override;
    std::weak_ptr<Common::IDevice> GetDevice() const override;
    Common::DeviceID GetDeviceID() const override;
    Common::DeviceInstanceID GetDeviceInstanceID() const override;
    std::string GetTypeID() const override;
    bool SupportsFuse() override;
    bool SupportsQRM() override;
    bool SupportsBridgeMode() override;
    bool SupportsOhmwatch() override;

    // INTALDeviceEventHandler
    void OnPropertyChanged(std::weak_ptr<INeskOcaProperty> const& property,
                           std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& data) override;
    void OnObjectChanged(std::uint32_t objectNumber,
                         std::weak_ptr<OCAModel::OcaPropertyChangedEventData> const& data) override;
    void OnDeviceStateChange() override;
    void OnInstanceActivation() override;

    using LookupCache = std::shared_ptr<Common::DeviceUtils::RoleToOcaObjectIDLookupCache const>;

    // Creation's steps, also run again by an activation (caller holds the
    // frame's lock). BindAll binds the properties and builds the channels
    // from one walk of the tree: BindProperties makes the lookup cache (none
    // without an instance) and AddChannels builds its channels from it, which
    // holds only while the same hold of the device's lock keeps the tree as
    // it was; the feature tests on the way answer from it too instead of
    // searching the tree each. AddChannels alone (channels added or removed)
    // makes a cache of its own.
    void BindAll(bool keep);
    void AddChannels(bool keep, LookupCache const& cache = nullptr);
    // The device's announcements (updates, changes of instance), then the
    // bound keys' and the soft reset's changes.
    void SubscribeAll();
    void SubscribeDeviceEvents();
    void SubscribeProperties();

    // The frame's lock: "Frame no longer exist" once the device has gone.
    NTALDeviceLock LockDevice() const;
    // Manager objects: the device manager of the frame's instance (failures
    // in the texts above) and the firmware manager of the device's first
    // incoming instance, else of the frame's (empty when absent).
    std::shared_ptr<OCAModel::IOcaDeviceManager> GetDeviceManager() const;
    std::shared_ptr<OCAModel::IOcaFirmwareManager> GetFirmwareManager() const;

    // The model code of the model map (0 for an unknown name) and the name,
    // from the device manager.
    static std::pair<std::int32_t, std::string> GetModel(OCAModel::IOcaDeviceManager& manager);

    // What the device layer and the managers say of the device, as a
    // document shows it: read with one look-up of the device's state and
    // one of each manager, so one document gives one state throughout.
    struct DeviceFacts
    {
        // The device manager's serial number; empty (with a Debug line)
        // while the device is not ready or virtual.
        std::string serialNumber;
        // From the firmware manager's component versions (empty and 0
        // without the manager).
        std::string firmwareSerialNumber;
        std::uint32_t quavVersion = 0;
        bool synced = false;
        // "offline", "error", "incompatible" or "online".
        std::string networkStatus;
    };
    // `deviceManager` is the frame's (GetDeviceManager). The device layer's
    // DeviceNotFoundException passes.
    DeviceFacts ReadDeviceFacts(OCAModel::IOcaDeviceManager& deviceManager) const;
    // Whether some channel reports "bridged" true.
    bool IsBridged() const;

    // The bound keys' wrappers in list order (the caller holds the lock).
    std::vector<std::shared_ptr<INeskOcaProperty>> const& GetProperties() const { return properties_; }

private:
    NTALFrame(std::shared_ptr<INTALServices> services, std::string id);

    // The common creation, under the device's mutex.
    static std::shared_ptr<INTALFrame> CreateFrame(std::shared_ptr<INTALServices> services,
                                                   std::weak_ptr<INTALIDGenerator> const& generator,
                                                   std::shared_ptr<Common::IDevice> const& device,
                                                   Common::DeviceInstanceID const& instanceID,
                                                   std::shared_ptr<Common::IDeviceInstance> const& instance,
                                                   bool followsActive);

    // FollowActiveInstance with the frame's lock held.
    bool FollowActiveInstanceLocked();
    // Binds the frame to the instance (the caller holds the frame's lock):
    // a new event proxy, the device's announcements subscribed first, the
    // bindings, the channels (their stored forms kept by block) and the
    // keys' subscriptions; the identifier, the stored document and the dirty
    // flag stay.
    void Rebind(Common::DeviceInstanceEntry const& active);

    // Copies taken under the rebind mutex.
    std::shared_ptr<EventSinkSlot const> GetSinkSlot() const;
    // The stream attached to the layer's slot now, if any.
    std::weak_ptr<Common::IEventHandler> GetEventSink() const;
    std::shared_ptr<Common::IDeviceInstance> LockInstance() const;

    // BindAll's first step; keeps the cache in bindingCache_ for BindAll.
    LookupCache BindProperties();
    // The first wrapper of the key, or null.
    std::shared_ptr<INeskOcaProperty> FindProperty(std::string const& key) const;
    // The role path's object number below the root block (0: not found);
    // `goneText` when the instance has gone.
    std::uint32_t FindRoleNumber(std::string const& rolePath, char const* goneText,
                                 std::shared_ptr<OCAModel::IOcaRoot>* object = nullptr) const;
    bool HasChannelsProperty() const;
    // The frame document, without recording it (ToJSON records).
    nlohmann::json RenderDocument();
    // Makes the channels built (channels_) the ones that readers without the
    // frame's lock see, and reports them to the index; the caller holds the
    // frame's lock. Never throws: a failure is logged.
    void ListChannels() noexcept;
    void SendFrameEvent(nlohmann::json data) const;
    void PublishProjectDirty() const;
    // The kept keys of `document` into the stored document, with dirty marks.
    void UpdateStoredDocument(nlohmann::json const& document);
    // Recall's channel entries.
    void RecallChannels(nlohmann::json const& channels);

    std::shared_ptr<INTALServices> const services_;
    std::string const id_;
    Common::DeviceID deviceID_;
    std::string typeID_;
    std::weak_ptr<Common::IDevice> device_;
    std::weak_ptr<INTALIDGenerator> generator_;
    // Whether the frame follows its device's active instance (not a frame of
    // an online incoming instance); set when the frame is made.
    bool followsActive_ = true;

    mutable std::mutex rebindMutex_;
    Common::DeviceInstanceID deviceInstanceID_;
    std::weak_ptr<Common::IDeviceInstance> deviceInstance_;
    std::shared_ptr<EventSinkSlot const> sinkSlot_;

    // Under the frame's lock.
    // Whether the frame's last binding completed.
    bool boundWhole_ = false;
    std::vector<std::shared_ptr<INeskOcaProperty>> properties_;
    std::shared_ptr<NTALDeviceInstanceEventProxy> eventProxy_;
    std::shared_ptr<INeskOcaProperty> softResetProperty_;
    // The lookup cache of the binding under way (BindAll), null otherwise.
    LookupCache bindingCache_;
    nlohmann::json storedDocument_;
    bool bridged_ = false;
    std::vector<std::shared_ptr<INTALChannel>> channels_;

    std::mutex resetMutex_;
    std::condition_variable resetCondition_;
    std::uint64_t resetsCompleted_ = 0; // guarded by resetMutex_

    std::atomic<bool> projectDirty_{false};

    // The channel list for readers without the frame's lock (GetChannels)
    // and the index it is reported to: written under both the frame's lock
    // and this mutex.
    mutable std::mutex channelListMutex_;
    std::vector<std::shared_ptr<INTALChannel>> listedChannels_;
    std::weak_ptr<INTALChannelIndex> channelIndex_;

    RecordedDocument recorded_;
};
} // namespace NTAL
