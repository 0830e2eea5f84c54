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
//   - the layer's one event sink slot (the newest "ntal" event stream),
//     given to every frame it makes, which gives it to its channels;
//   - the configuration's sweep history, set once by the layer before any
//     other thread runs.
//
// The backend's services (device manager, project manager) come from the
// layer's services object (INTALServices), which frames made by the adapter
// get too.
//
// Frames are made by the frame factory (NTALFrame::Create unless a test
// hands another) and appear only through CreateFrame; they go when their
// device is no longer managed (SynchronizeDeviceList), and all at once when
// the project is torn down (DropFrames, from the layer's unload) or rebuilt
// (OnAllComponentsInitialized). A device whose frame cannot be built is left
// without one and logged at Warning, once while it stays managed without a
// frame.
//
// The project manager calls StoreSettings, RecallSettings,
// OnAllComponentsInitialized and DropFrames without the adapter mutex when a
// project is stored or recalled through the generic face, on another pool
// thread while "ntal" requests run; taking it there would deadlock against a
// system store of the "ntal" face (adapter mutex, then the manager's locks).
// The leaf locks keep those calls and the requests apart; IsDirty,
// IsAnyFrameDirty and the publishers take no adapter mutex either. The
// members marked "caller holds the adapter mutex" check their caller
// (AdapterMutex::RequireHeld, in debug and test builds).
//
// The layer's locks, one table for the whole layer: each lock the layer owns
// and each lock of the server's that it takes or runs under, where it lives
// and what it guards. A thread that holds a lock takes only locks further
// down the table (or the same recursive lock again). Those marked "leaf" are
// held only while their own state is read or changed: nothing else is locked
// or called meanwhile but the logger. Of the server's locks that the device
// extension shares, the extension's table (VellExtension/Device/Core/include/
// VellExtension/Core/VellManager.h) gives the order among themselves; here
// they keep that order.
//
//    1  connection handler   NTALHttpConnectionHandler (the server's): the
//       mutex                set of "ntal" event streams; a stream's
//                            Subscribe and Unsubscribe attach it to and
//                            withdraw it from the sink slot (15) under it,
//                            and take nothing else: a stream never waits for
//                            a job or a device
//    2  adapter mutex        AdapterMutex (GetMutex), not recursive. The
//                            long operations hold it for their whole run, so
//                            they keep their order among themselves: the
//                            jobs that change the project's frames (sync,
//                            refresh, assoc, dissoc), the system store,
//                            recall and reset of the "ntal" face and the
//                            discovery settings (their wait for discovery
//                            included); they may wait under it for any lock
//                            below. Every other operation holds it only to
//                            look up the frames and channels it needs (the
//                            frame map, the channel index) and releases it
//                            before it asks them for more: never while
//                            waiting for a device's lock (5), but for
//                            PostFrame's wait for the device it has just
//                            made, which no amplifier holds. A job about one
//                            frame's amplifier (set_power_status,
//                            factory_reset, set_mute, calibrate) is such an
//                            operation: it holds the mutex for its look-up
//                            alone, and the project not at all. A request so
//                            waits behind a long operation, never behind a
//                            busy device; the server's request gate (20)
//                            keys the long operations, and every change of
//                            the project of the generic face, "ntal"
//                            exclusive and the look-ups "ntal" shared, so the
//                            requests behind a long operation wait without a
//                            thread (those about one frame or channel look
//                            up one at a time, "ntal/find", so they reach
//                            their device in the order they came), and a
//                            long operation waits for the look-ups before
//                            it, never for their devices: a
//                            request about one frame or channel works on what
//                            it found in a step of its own, without this
//                            mutex (see LookUpFrame), which may run beside a
//                            change of the project that started after its
//                            look-up; the project manager's count of changes
//                            begun (3) tells it that what it found may be
//                            stale (IsCurrent)
//    3  project manager's    TolvoProjectManager (the server's): the project
//       locks                mutex, the device layer's initialization lock
//                            and the components mutex, in that order; a store
//                            or recall holds them while it calls the layer's
//                            component operations, which never take 2. The
//                            jobs that change the project and the discovery
//                            settings hold the project mutex too
//                            (IProjectManager::HoldProject, under 2), so no
//                            recall, reset or component change of either face
//                            runs beside them and the update lock (4) never
//                            meets the initialization lock. Each change raises
//                            the manager's count of changes begun (an atomic,
//                            read without a lock) before it changes anything
//    4  update lock          the device layer's (AcquireUpdateLock): no
//                            device update runs; the discovery settings hold
//                            it while the extension's network is replaced
//                            through the extension's component operations,
//                            whose locks above a device's (the extension's
//                            rows 1 to 3) come here, in the extension's order
//    5  a device's lock      the server's, recursive, one per device (the
//                            extension's row 4; NTALDeviceLock): a frame and
//                            its channels, their bindings, documents, stored
//                            documents, event proxies' subscriptions, bridged
//                            state and measurements; held by the update
//                            workers for a whole update, blocking requests
//                            included, by every frame and channel call, and
//                            by a request's or job's write to a frame from
//                            before the write until the frame has recorded
//                            its documents (FrameWrite), and by a request or
//                            job about one channel from before it checks
//                            that the frame follows its device's active
//                            instance until it has done with the channel
//                            (FrameHold), as the device layer changes a
//                            device's instances only under it; a request
//                            about a frame or channel, once it has looked it
//                            up, is keyed by its device alone in the
//                            server's request gate (20), so only the first
//                            of them waits here with a thread, one of the
//                            gate's device threads, which nothing else needs
//    6  device layer's       DeviceLayerImpl (the server's): its layer,
//       locks                repositories, known-states, mode and update
//                            queue mutexes, in the device layer's own order
//                            (DeviceLayerImpl.h); taken by every call into
//                            the device manager, under 5 or without it (the
//                            device layer takes no device's lock under
//                            them), and by InvalidateDeviceInstance under 5
//    7  subscription locks   the server's: each device's OCA subscription
//                            manager (the extension's row 15) and the
//                            subscription manager's mutex
//                            (TolvoSubscriptionManager), entered under 5 by
//                            the event proxies' subscriptions and by every
//                            setter, whose change is published back through
//                            them to the proxies on the same thread; the
//                            proxies are called outside them          (leaf)
//    8  reset mutex          NTALFrame: the soft reset's completions;
//                            AwaitSoftReset waits on it without 5 (a factory
//                            reset's last step, keyed by the device's reset
//                            wait in the request gate, on a device thread),
//                            the frame's event handler takes it under 5 to
//                            report completion                       (leaf)
//    9  event proxy mutex    NTALDeviceInstanceEventProxy: its watch list and
//                            watched numbers                          (leaf)
//   10  rebind mutex         NTALFrame: the sink slot it was given and the
//                            bound instance's references              (leaf)
//   11  channel-list mutex   NTALFrame: the channels as last built, which
//                            GetChannels gives without 5, and the channel
//                            index they are reported to; 12 is taken under
//                            it
//   12  channel index mutex  ChannelIndex (the adapter's): channel ID ->
//                            the frames that reported it              (leaf)
//   13  recorded document    RecordedDocument, one per frame and channel:
//       mutex                the last whole document, which the lists
//                            answer while another thread holds 5      (leaf)
//   14  frames mutex         TolvoModelAdapter: the frame map, the pending
//                            document and the devices warned about    (leaf)
//   15  sink slot mutex      EventSinkSlot (the adapter's, given to every
//                            frame and channel): the attached stream;
//                            taken under 5 by every send of a frame or
//                            channel, and when a frame's turn to dirty is
//                            told through the adapter
//                            (ProjectDirtyGuard)                      (leaf)
//   16  ID generator mutex   SharedIDGenerator: the current generator (leaf)
//   17  configuration mutex  NeskConfiguration: the document and the file
//                            name                                     (leaf)
//   18  loader mutex         NTALComponentLoader: the kept layer       (leaf)
//   19  event stream mutex   the server's, one per "ntal" event stream: its
//                            queue; the sink takes it under any of the
//                            above                                    (leaf)
//   20  request gate mutex   the server's RequestGate: the running counts,
//                            the keys held and the requests held back;
//                            taken before any other lock of a request, on
//                            the pool thread that received it, when a
//                            request's step hands on the next one, and when
//                            a step has ended, on the pool or device thread
//                            it ran on                              (leaf)
//   21  device threads'      the server's DeviceWaitThreads: the queued
//       mutex                jobs, the idle count and the threads; taken
//                            when the gate hands a device's request on
//                            (after 20 is released) and by those threads
//                            between requests                       (leaf)
//
// Failures: frame and channel failures (NTALObjectException) become
// InternalErrorException with the same message at the boundary of every
// operation below; unknown IDs are URLNotFoundException; JSON parse
// and type errors pass unchanged. Request bodies deeper than kBodyMaxDepth
// are refused by the parser, so every frame or channel document that a
// project stores parses again under the default limits.

#include <NTAL/Adapter/AdapterMutex.h>
#include <NTAL/Base/EventSinkSlot.h>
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
#include <optional>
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
class ChannelIndex;
class INTALServices;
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

    // A frame as a request found it, with the channel of it the request is
    // about (none for a request about the frame itself).
    struct FrameChannel
    {
        std::shared_ptr<INTALFrame> frame;
        std::shared_ptr<INTALChannel> channel;
    };

    // How deep frame and channel bodies of PUT and POST may nest: a few
    // levels below the parser's default bound (100), which the stored
    // adapter document is read with.
    static constexpr std::size_t kBodyMaxDepth = 64;

    // Frames made by `createFrame`, online frames (the sync job's device
    // side) by `createOnlineFrame`; an empty factory is NTALFrame::Create or
    // NTALFrame::CreateOnlineFrame on `services`.
    explicit TolvoModelAdapter(std::shared_ptr<INTALServices> services, FrameFactory createFrame = {},
                               FrameFactory createOnlineFrame = {});
    ~TolvoModelAdapter();

    TolvoModelAdapter(TolvoModelAdapter const&) = delete;
    TolvoModelAdapter& operator=(TolvoModelAdapter const&) = delete;

    // No lock: called once by the layer while it is built.
    void SetConfiguration(std::weak_ptr<INeskImpedanceSweepHistoryAccessor> configuration);
    std::shared_ptr<AdapterMutex> GetMutex() const;

    // Frames and the device list. No adapter mutex (see above).
    // Drops every frame, then a fresh ID generator with the pending
    // document's IDs restored, then SynchronizeDeviceList.
    void OnAllComponentsInitialized();
    SyncResult SynchronizeDeviceList();
    std::shared_ptr<INTALFrame> CreateFrame(Common::DeviceID const& deviceID);
    // Releases every frame (the project is being torn down).
    void DropFrames();

    // Offline frames and frame removal: take the adapter mutex (a removal
    // for its look-up only).
    nlohmann::json PostFrame(nlohmann::json const& body);
    void DeleteFrame(std::string const& frameID);
    void DeleteFrame(FrameChannel const& found);
    // Caller holds the adapter mutex.
    nlohmann::json CreateOfflineFrame(nlohmann::json const& body);

    // Project recall through the project manager. Caller holds the adapter
    // mutex. The frames stay until the project is torn down.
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

    // The event sink and the front end's subscriptions. A stream's sink goes
    // into the layer's one slot, which every frame and channel reads when it
    // sends: attaching and withdrawing take neither the adapter mutex nor a
    // device's lock (EventSinkSlot.h).
    void SetEventSink(std::weak_ptr<Common::IEventHandler> const& sink);
    void ClearEventSink(std::weak_ptr<Common::IEventHandler> const& sink);
    // An unknown frame or channel subscribes nothing. The look-up takes the
    // adapter mutex, the change the device's lock alone (as the operations
    // on one frame or channel below).
    void SubscribeFrames(std::string const& frameID, std::string const& attribute);
    void UnsubscribeFrames(std::string const& frameID, std::string const& attribute);
    void SubscribeChannels(std::string const& channelID, std::string const& attribute);
    void UnsubscribeChannels(std::string const& channelID, std::string const& attribute);
    // The subjects' look-ups: both empty when the ID names nothing.
    FrameChannel FindFrameToSubscribe(std::string const& frameID);
    FrameChannel FindChannelToSubscribe(std::string const& channelID);
    // The channel found, else the frame found; nothing without either.
    void Subscribe(FrameChannel const& found, std::string const& attribute);
    void Unsubscribe(FrameChannel const& found, std::string const& attribute);
    // Sent only when the sink is alive. Whether a turn to dirty is told is
    // not decided here: the face's ProjectDirtyGuard calls PublishProjectState
    // with true, the project operations with false.
    void PublishUIStateEvent(nlohmann::json const& state);
    void PublishProjectState(bool dirty);

    // The REST operations on frames, channels and impedances, each the action
    // of one row of the face's tables, which has matched the path: they take
    // the IDs the row names and check nothing of the path. Each takes the
    // adapter mutex; an ID that names nothing is URLNotFoundException. The
    // lists never hold a null: a frame rendered while the device manager did
    // not know its device (ToJSON's null) is left out.
    // Every frame's document, in map order.
    nlohmann::json GetFrameList();
    // The frame's channels' documents, in the frame's order.
    nlohmann::json GetFrameChannels(std::string const& frameID);
    // Every frame's channels' documents: frames in map order, channels in
    // each frame's order.
    nlohmann::json GetChannelList();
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

    // The operations on one frame or channel, in two steps: the look-up,
    // under the adapter mutex, finds it (URLNotFoundException for an unknown
    // ID); the operation on what was found takes no adapter mutex and waits
    // for the frame's device alone. The server's request gate runs the steps
    // apart, so a change of the project (of either face) may begin between
    // them or while the operation runs, and take the frame's device down or
    // rebuild the frames: IsCurrent tells whether what was found still
    // stands (a request whose frame may be stale looks it up again, which
    // waits for the change to end, and is answered as a request that came
    // after it would be). The forms by ID run both steps at once.
    FrameChannel LookUpFrame(std::string const& frameID);
    FrameChannel LookUpChannel(std::string const& channelID);
    // The changes of the project begun so far (the project manager's
    // count), read once a look-up has found its frame. Takes no lock.
    std::uint64_t ProjectChangesBegun() const;
    // Whether no change of the project began since `changesBefore` was read
    // and the map still holds the frame found. Leaf locks only (the frames
    // mutex).
    bool IsCurrent(FrameChannel const& found, std::uint64_t changesBefore) const;
    nlohmann::json GetFrame(std::string const& frameID);
    nlohmann::json GetFrame(FrameChannel const& found);
    // A channel of that frame only.
    nlohmann::json GetFrameChannel(std::string const& frameID, std::string const& channelID);
    nlohmann::json GetFrameChannel(FrameChannel const& frame, std::string const& channelID);
    // A channel of any frame.
    nlohmann::json GetChannel(std::string const& channelID);
    nlohmann::json GetChannel(FrameChannel const& found, std::string const& channelID);
    // Apply the body, then answer the document after the change. An unknown
    // ID is refused before the body is parsed.
    nlohmann::json PutFrame(std::string const& frameID, std::string const& body);
    nlohmann::json PutFrame(FrameChannel const& found, std::string const& body);
    nlohmann::json PutChannel(std::string const& channelID, std::string const& body);
    nlohmann::json PutChannel(FrameChannel const& found, std::string const& channelID, std::string const& body);
    // The channel the body's "device_id" names (PostedChannelID).
    nlohmann::json PostChannel(std::string const& body);
    nlohmann::json PostChannel(FrameChannel const& found, nlohmann::json const& document);
    // The "device_id" of a posted channel document, which must be an object.
    static std::string const& PostedChannelID(nlohmann::json const& document);
    std::string ExportImpedanceSweeps();

    // Jobs: the front end's longer actions, run to their end on the calling
    // thread; their outcome goes to the event sink as a request event
    // {"id": job ID text, "status": "done" | "fail", ...}. The project they
    // turn dirty is told by the row that starts them (ProjectDirtyGuard).
    //
    // Two kinds. A job about one frame's amplifier ("set_power_status",
    // "factory_reset", "set_mute", "calibrate", with a "frame_id") is a
    // request about that frame, in steps as the operations on one frame
    // above: LookUpJobFrame, then RunFrameJob on what it found, under the
    // frame's device alone, then, for a factory reset, its wait for the
    // amplifier's completion, which holds none of the device's locks. Every
    // other job ("sync", "refresh", "assoc", "dissoc", and what names no
    // job) changes the project's frames and runs alone: StartJob takes the
    // adapter mutex and holds the project for its whole run.
    //
    // StartJob parses the body (its parse error passes unchanged) and runs
    // either kind to its end (a job about one frame with both steps at
    // once, without the adapter mutex but for its look-up); it reads "id" as
    // a 32-bit integer and runs "sync", "refresh" or, for a body with
    // "frame_id", the frame job; any other failure after the parse becomes
    // InternalErrorException with its message, and no status is published
    // for it. Returns true.
    bool StartJob(std::string const& body);
    // Whether the parsed job body is a job about one frame's amplifier.
    // Never throws.
    static bool IsOneFrameJob(nlohmann::json const& job);
    // Its look-up, under the adapter mutex: the live frame of "frame_id";
    // none for an unknown frame (the job does nothing). "id" and "frame_id"
    // that are not 32-bit integers are InternalErrorException.
    FrameChannel LookUpJobFrame(nlohmann::json const& job);
    // What is left of a job about one frame once its amplifier has been
    // asked: a factory reset's wait for completion, which throws
    // InternalErrorException on time-out; empty when the job is done.
    using ResetWait = std::function<void()>;
    // The job on the frame found, without the adapter mutex: waits for the
    // frame's device alone. An unknown channel does nothing. Failures as
    // StartJob's.
    ResetWait RunFrameJob(FrameChannel const& found, nlohmann::json const& job);
    // The job runners below: caller holds the adapter mutex.
    // "status": "start" (the project-versus-device diff of every frame whose
    // device has an online instance), "udic" (the project wins), "udop" (the
    // amplifier wins), "cancel"; anything else does nothing.
    void RunSyncJob(std::string const& jobID, nlohmann::json const& body);
    // Manages every unmanaged device that passes the firmware check, counts
    // the others, synchronises the frames (dirty when frames came or went).
    void RunRefreshJob(std::string const& jobID);
    // One method that changes the project ("assoc", "dissoc") on the frame
    // of "frame_id"; a job about one frame's amplifier is the form above. An
    // unknown frame, partner or method does nothing and publishes nothing. "assoc" with a partner that
    // is the frame itself, or was not discovered, publishes "fail" and
    // changes nothing.
    void RunFrameJob(std::string const& jobID, nlohmann::json const& body);
    // The discovered `partner` takes the project frame's instance data and
    // stored document and is marked dirty; the frame's device is no longer
    // managed. Each instance is stored or recalled under its own device's
    // mutex, one device at a time.
    void AssociateFrames(std::shared_ptr<INTALFrame> const& frame, std::shared_ptr<INTALFrame> const& partner);
    // The frame's instance data and stored document move to a new offline
    // frame of its model; the frame becomes a plain discovered one.
    void DissociateFrame(std::shared_ptr<INTALFrame> const& frame);

    // No adapter mutex: whether the device's active instance reports
    // matching protocol versions; false for an unknown device or one without
    // a firmware manager.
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

    // The channel of that ID of the first frame in map order that has one,
    // found through the channel index, asking no frame for its device.
    // Caller holds the adapter mutex. Empty when no frame has the channel.
    std::weak_ptr<INTALChannel> FindChannel(std::string const& channelID);
    static std::shared_ptr<INTALChannel> FindChannelInList(Channels const& channels, std::string const& channelID);
    // The frame's channel of that ID once the frame follows its device's
    // active instance (waiting for the device); empty when it has none. A
    // change of instance rebuilds the frame's channels, so a channel found
    // earlier may be one the frame no longer has: a request or job holds the
    // frame's lock (Detail::FrameHold, FrameWrite) from before this until it
    // has done with the channel, and no change of instance comes between.
    static std::shared_ptr<INTALChannel> FollowedChannel(INTALFrame& frame, std::string const& channelID);
    // Empty when no frame has that ID.
    std::shared_ptr<INTALFrame> FindFrame(std::string const& frameID) const;
    // The frames in map order.
    Frames GetAllFrames() const;
    // A frame whose device has gone from the device layer (its device object
    // expired, or the device manager no longer has it: removed through the
    // generic face, say) can show nothing and lock nothing. The lists, the
    // stored document, the sink and the subscriptions drop such a frame where
    // they meet it, with a Warning, and go on with the others.
    // True when the frame's device has gone; the frame is then out of the map.
    bool DropIfDeviceGone(std::shared_ptr<INTALFrame> const& frame);
    // The frames in map order, less those whose device has gone (dropped).
    Frames GetLiveFrames();
    // FindFrame, less a frame whose device has gone (dropped).
    std::shared_ptr<INTALFrame> FindLiveFrame(std::string const& frameID);

private:
    // A channel with the frame that has it (the frame whose lock a write to
    // the channel holds); both empty when no frame has it.
    FrameChannel FindFrameChannel(std::string const& channelID);

    // FindLiveFrame and FindFrameChannel, URLNotFoundException for an
    // unknown ID.
    std::shared_ptr<INTALFrame> RequireFrame(std::string const& frameID);
    FrameChannel RequireFrameChannel(std::string const& channelID);
    // Writes the document to the channel found and answers its document
    // after the change.
    nlohmann::json WriteChannel(FrameChannel const& found, std::string const& channelID,
                                nlohmann::json const& document);

    // The stream attached to the slot now, if any.
    std::weak_ptr<Common::IEventHandler> CurrentSink() const;
    // The frame and channel of a request about one channel: the frame's
    // FollowedChannel, URLNotFoundException when it has none any more.
    static FrameChannel Followed(FrameChannel found, std::string const& channelID);
    // The documents a list shows of the frame's channels, without waiting
    // for a device another thread holds.
    static nlohmann::json ListedChannelDocuments(INTALFrame& frame);
    nlohmann::json GetPendingDocument() const;
    // The pending document's member of the device, null included; none when
    // it has no such member.
    std::optional<nlohmann::json> GetPendingFrameDocument(Common::DeviceID const& deviceID) const;
    void EraseFrameOf(Common::DeviceID const& deviceID, SyncResult& result);
    // Takes this very frame out of the map, and its channels out of the
    // index; false when the map no longer holds it (another thread took it).
    bool EraseFrame(std::shared_ptr<INTALFrame> const& frame);
    // A device is warned about once while it is managed without a frame.
    void NoteFrameBuilt(Common::DeviceID const& deviceID);
    void ForgetWarningsOfGoneDevices(std::vector<Common::DeviceID> const& managed);
    void WarnOnce(Common::DeviceID const& deviceID, std::string const& reason);

    std::shared_ptr<INTALServices> const services_;
    FrameFactory const createFrame_;
    FrameFactory const createOnlineFrame_;
    std::shared_ptr<AdapterMutex> const mutex_ = std::make_shared<AdapterMutex>();
    std::shared_ptr<SharedIDGenerator> const generator_;
    // Handed to every frame entered in the map (weakly); forgets a frame's
    // channels when it leaves.
    std::shared_ptr<ChannelIndex> const channelIndex_;
    std::atomic<bool> dirty_ = false;
    std::weak_ptr<INeskImpedanceSweepHistoryAccessor> configuration_;

    mutable std::mutex framesMutex_;
    std::map<std::string, std::shared_ptr<INTALFrame>> frames_; // guarded by framesMutex_
    nlohmann::json pending_;                                    // guarded by framesMutex_
    std::set<Common::DeviceID> warnedDevices_;                  // guarded by framesMutex_
    // Given to every frame the adapter makes; read by the adapter's own
    // events.
    std::shared_ptr<EventSinkSlot> const sinkSlot_ = std::make_shared<EventSinkSlot>();
};
} // namespace NTAL
