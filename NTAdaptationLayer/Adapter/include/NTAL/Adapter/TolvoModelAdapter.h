#pragma once

// The adaptation layer's model of the system as the front end sees it: one
// frame per managed device of the device layer, each with its channels.
//
// What it keeps:
//   - the frame map, frame ID text -> frame, ordered by the text as bytes
//     ("10" before "2"); the adapter owns the frames;
//   - the pending document: the "ntal" part of the last recalled settings
//     (device-ID text -> the frame's stored form), handed to a frame each time
//     one is built for that device, until the next RecallSettings;
//   - the ID generator that frames and channels draw their IDs from;
//   - its own dirty flag (frames it removed itself), atomic;
//   - the one event sink (the newest "ntal" event stream), pushed to every
//     frame and channel;
//   - the configuration's sweep history, set once by the layer before any
//     other thread runs.
//
// Frames are made by the frame factory (NTALFrame::Create unless a test
// hands another) and appear only through CreateFrame; they go when their
// device is no longer managed (SynchronizeDeviceList), and all at once when
// the project is torn down (DropFrames, from the layer's unload) or rebuilt
// (OnAllComponentsInitialized). A device whose frame cannot be built is left
// without one and logged at Warning, once while it stays managed without a
// frame.
//
// Locks, in the order they are taken:
//   1. the adapter mutex (GetMutex, not recursive): the REST operations take
//      it for their whole run, frame calls included; the layer holds it
//      across a system store, recall or reset made through its own face and
//      then calls only the operations marked "caller holds it" or "no lock";
//   2. a device's recursive mutex, taken inside by frame and channel calls;
//   3. leaf locks, held only to copy or change a member, never while a frame,
//      a channel, the sink or any other service is called: one for the frame
//      map, the pending document and the devices warned about, one for the
//      sink; the ID generator serialises its own calls.
// The project manager calls StoreSettings, RecallSettings,
// OnAllComponentsInitialized and DropFrames without the adapter mutex when a
// project is stored or recalled through the generic face, on another pool
// thread while "ntal" requests run; taking it there would deadlock against a
// system store of the "ntal" face (adapter mutex, then the manager's lock).
// The leaf locks keep those calls and the requests apart; IsDirty,
// IsAnyFrameDirty and the publishers take no adapter mutex either.
//
// Failures: frame and channel failures (NTALObjectException) become
// InternalErrorException with the same message at the boundary of every
// operation below; unknown IDs are URLNotFoundException; JSON parse
// and type errors pass unchanged. Request bodies deeper than kBodyMaxDepth
// are refused by the parser, so every frame or channel document that a
// project stores parses again under the default limits.

#include <NTAL/Base/INTALChannel.h>
#include <NTAL/Base/INTALFrame.h>
#include <NTAL/Base/INTALIDGenerator.h>
#include <NTAL/Base/INeskImpedanceSweepHistoryAccessor.h>

#include <Common/DeviceID.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Common
{
class IEventHandler;
class IProjectDataProvider;
} // namespace Common

namespace NTAL
{
class SharedIDGenerator;

class TolvoModelAdapter
{
public:
    using FrameFactory = std::function<std::shared_ptr<INTALFrame>(std::weak_ptr<INTALIDGenerator> const& generator,
                                                                   Common::DeviceID const& deviceID)>;
    using Frames = std::vector<std::shared_ptr<INTALFrame>>;
    using Channels = std::vector<std::shared_ptr<INTALChannel>>;

    // The frame IDs a synchronisation created and removed.
    struct SyncResult
    {
        std::set<std::string> created;
        std::set<std::string> removed;
    };

    // How deep frame and channel bodies of PUT and POST may nest: a few
    // levels below the parser's default bound (100), which the stored
    // adapter document is read with.
    static constexpr std::size_t kBodyMaxDepth = 64;

    // Frames made by NTALFrame::Create, online frames (the sync job's device
    // side) by NTALFrame::CreateOnlineFrame.
    TolvoModelAdapter();
    // An empty `createOnlineFrame` is NTALFrame::CreateOnlineFrame.
    explicit TolvoModelAdapter(FrameFactory createFrame, FrameFactory createOnlineFrame = {});
    ~TolvoModelAdapter();

    TolvoModelAdapter(TolvoModelAdapter const&) = delete;
    TolvoModelAdapter& operator=(TolvoModelAdapter const&) = delete;

    // No lock: called once by the layer while it is built.
    void SetConfiguration(std::weak_ptr<INeskImpedanceSweepHistoryAccessor> configuration);
    std::shared_ptr<std::mutex> GetMutex() const;

    // Frames and the device list. No adapter mutex (see above).
    // Drops every frame, then a fresh ID generator with the pending
    // document's IDs restored, then SynchronizeDeviceList.
    void OnAllComponentsInitialized();
    SyncResult SynchronizeDeviceList();
    std::shared_ptr<INTALFrame> CreateFrame(Common::DeviceID const& deviceID);
    // Releases every frame (the project is being torn down).
    void DropFrames();

    // Offline frames and frame removal: take the adapter mutex.
    nlohmann::json PostFrame(nlohmann::json const& body);
    // Caller holds the adapter mutex.
    nlohmann::json CreateOfflineFrame(nlohmann::json const& body);
    void DeleteFrame(std::string const& frameID);

    // Project recall through the project manager; the caller holds the
    // adapter mutex. The frames stay until the project is torn down.
    void Reset();
    void Recall(Common::IProjectDataProvider& provider);

    // The stored adapter document; "null" without frames. No adapter mutex.
    std::vector<std::uint8_t> StoreSettings();
    // Replaces the pending document; empty bytes clear it. No adapter mutex.
    void RecallSettings(std::vector<std::uint8_t> const& settings);

    // Dirty and sync state.
    bool AreAllFramesSynced();
    bool IsAnyFrameDirty();
    bool IsDirty() const;
    // Caller holds the adapter mutex.
    void ClearDirty();
    // Sets the adapter's own flag: a project that was dirty stays dirty when
    // a store or recall that cleared other flags on the way fails. No lock.
    void MarkDirty();

    // The event sink and the front end's subscriptions.
    void SetEventSink(std::weak_ptr<Common::IEventHandler> const& sink);
    void ClearEventSink(std::weak_ptr<Common::IEventHandler> const& sink);
    // Caller holds the adapter mutex.
    void ApplyEventSink(std::weak_ptr<Common::IEventHandler> const& sink);
    void SubscribeFrames(std::string const& frameID, std::string const& attribute);
    void UnsubscribeFrames(std::string const& frameID, std::string const& attribute);
    void SubscribeChannels(std::string const& channelID, std::string const& attribute);
    void UnsubscribeChannels(std::string const& channelID, std::string const& attribute);
    // Sent only when the sink is alive.
    void PublishUIStateEvent(nlohmann::json const& state);
    void PublishProjectState(bool dirty);

    // The REST operations on frames, channels and impedances, each the action
    // of one row of the face's tables, which has matched the path: they take
    // the IDs the row names and check nothing of the path. Each takes the
    // adapter mutex; an ID that names nothing is URLNotFoundException.
    // Every frame's document, in map order.
    nlohmann::json GetFrameList();
    nlohmann::json GetFrame(std::string const& frameID);
    // The frame's channels' documents, in the frame's order.
    nlohmann::json GetFrameChannels(std::string const& frameID);
    // A channel of that frame only.
    nlohmann::json GetFrameChannel(std::string const& frameID, std::string const& channelID);
    // Every frame's channels' documents: frames in map order, channels in
    // each frame's order.
    nlohmann::json GetChannelList();
    // A channel of any frame.
    nlohmann::json GetChannel(std::string const& channelID);
    // What an existing channel's sweeps show (the configuration's history
    // must be alive): the latest one's resistances (the first of equal
    // timestamps), every sweep's resistances, phases and frequencies, or
    // nothing ([]). Each float widened to double, unrounded.
    enum class SweepView
    {
        Latest,
        All,
        None,
    };
    nlohmann::json GetImpedances(std::string const& channelID, SweepView view);
    // Apply the body, then answer the document after the change. An unknown
    // ID is refused before the body is parsed.
    nlohmann::json PutFrame(std::string const& frameID, std::string const& body);
    nlohmann::json PutChannel(std::string const& channelID, std::string const& body);
    // The channel the body's "device_id" names.
    nlohmann::json PostChannel(std::string const& body);
    std::string ExportImpedanceSweeps();

    // Jobs: the front end's longer actions, run to their end on the calling
    // thread; their outcome goes to the event sink as a request event
    // {"id": job ID text, "status": "done" | "fail", ...}.
    //
    // StartJob takes the adapter mutex for the whole job (a factory reset
    // waits up to 15 s under it), parses the body (its parse error passes
    // unchanged), reads "id" as a 32-bit integer and runs "sync", "refresh"
    // or, for a body with "frame_id", the frame job; any other failure after
    // the parse becomes InternalErrorException with its message, and no
    // status is published for it. Returns true.
    bool StartJob(std::string const& body);
    // The others: caller holds the adapter mutex.
    // "status": "start" (the project-versus-device diff of every frame whose
    // device has an online instance), "udic" (the project wins), "udop" (the
    // amplifier wins), "cancel"; anything else does nothing.
    void RunSyncJob(std::string const& jobID, nlohmann::json const& body);
    // Manages every unmanaged device that passes the firmware check, counts
    // the others, synchronises the frames (dirty when frames came or went).
    void RunRefreshJob(std::string const& jobID);
    // One method on the frame of "frame_id"; an unknown frame, partner or
    // channel does nothing and publishes nothing.
    void RunFrameJob(std::string const& jobID, nlohmann::json const& body);
    // The discovered `partner` takes the project frame's instance data and
    // stored document; the frame's device is no longer managed. Each
    // instance is stored or recalled under its own device's mutex, one device
    // at a time.
    void AssociateFrames(std::shared_ptr<INTALFrame> const& frame, std::shared_ptr<INTALFrame> const& partner);
    // The frame's instance data and stored document move to a new offline
    // frame of its model; the frame becomes a plain discovered one.
    void DissociateFrame(std::shared_ptr<INTALFrame> const& frame);
    // Whether the device's active instance reports matching protocol
    // versions; false for an unknown device or one without a firmware
    // manager.
    bool IsFirmwareCompatible(Common::DeviceID const& deviceID);
    // Request events; sent only when the sink is alive.
    void PublishJobStatus(std::string const& jobID, std::string const& status);
    void PublishRequestEvent(nlohmann::json const& object);
    // The next job ID of the process-wide counter (0 first, never reset);
    // concurrent callers get distinct IDs.
    static std::int32_t RegisterJob();

    // A request body as JSON, nested at most kBodyMaxDepth levels; what is
    // not JSON is the JSON library's parse error.
    static nlohmann::json ParseRequestBody(std::string const& body);

    // Caller holds the adapter mutex. Empty when no frame has the channel.
    std::weak_ptr<INTALChannel> FindChannel(std::string const& channelID);
    static std::shared_ptr<INTALChannel> FindChannelInList(Channels const& channels, std::string const& channelID);
    // Empty when no frame has that ID.
    std::shared_ptr<INTALFrame> FindFrame(std::string const& frameID) const;
    // The frames in map order.
    Frames GetAllFrames() const;

private:
    struct SinkState
    {
        std::weak_ptr<Common::IEventHandler> sink;
        // Counts the changes of the sink.
        std::uint64_t version = 0;
    };

    // FindFrame and FindChannel, URLNotFoundException for an unknown ID.
    std::shared_ptr<INTALFrame> RequireFrame(std::string const& frameID) const;
    std::shared_ptr<INTALChannel> RequireChannel(std::string const& channelID);

    SinkState GetSinkState() const;
    void GiveCurrentSink(INTALFrame& frame) const;
    nlohmann::json GetPendingDocument() const;
    nlohmann::json GetPendingFrameDocument(Common::DeviceID const& deviceID) const;
    void EraseFrameOf(Common::DeviceID const& deviceID, SyncResult& result);
    // A device is warned about once while it is managed without a frame.
    void NoteFrameBuilt(Common::DeviceID const& deviceID);
    void ForgetWarningsOfGoneDevices(std::vector<Common::DeviceID> const& managed);
    void WarnOnce(Common::DeviceID const& deviceID, std::string const& reason);

    FrameFactory const createFrame_;
    FrameFactory const createOnlineFrame_;
    std::shared_ptr<std::mutex> const mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<SharedIDGenerator> const generator_;
    std::atomic<bool> dirty_ = false;
    std::weak_ptr<INeskImpedanceSweepHistoryAccessor> configuration_;

    mutable std::mutex framesMutex_;
    std::map<std::string, std::shared_ptr<INTALFrame>> frames_; // guarded by framesMutex_
    nlohmann::json pending_;                                    // guarded by framesMutex_
    std::set<Common::DeviceID> warnedDevices_;                  // guarded by framesMutex_

    mutable std::mutex sinkMutex_;
    SinkState sink_; // guarded by sinkMutex_
};
} // namespace NTAL
