/*
 * Keeps the table of frames heard on the network and matches replies to requests sent to them.
 * Each received datagram is copied, its header normalised, and dispatched by command.
 * Identifications create or update frames and their destinations, and selections and meter or clip
 * broadcasts become events. Other messages refresh a known sender's reception time, then either
 * reach a pending reply's callback or raise MessageReceived. Events are posted to eventScheduler_
 * after the table locks are released. An ageing thread drops frames unheard for too long, and a
 * time-out thread fails overdue replies; locks are taken frames first, then destinations.
 */
#include <Vell/FrameList.h>

#include <Vell/Scheduler.h>

#include "ThreadBoundary.h"

#include <Logger/SeverityLogger.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace Vell
{
namespace
{
using namespace std::chrono_literals;

constexpr std::size_t IdentificationSize = sizeof(MSG_BroadcastID);
constexpr std::size_t MultiRecordsOffset = 32;
// Only the first four records of a multi identification supply items; later records add only to
// the item count and the flags.
constexpr std::size_t MultiMaxRecords = 4;
// A type-5 broadcast is taken only with four whole records and the checksum.
constexpr std::size_t MultiMinSize = MultiRecordsOffset + MultiMaxRecords * IdentificationSize + ChecksumSize;
// A selection holds its 16-bit state at offset 28.
constexpr std::size_t SelectionMinSize = HeaderSize + 2;

constexpr auto AgeingPeriod = 1s;
constexpr auto IdleTimeoutWait = 200ms;

// No bounds check: callers have already checked that the length covers the whole record.
MSG_BroadcastID const* RecordAt(char const* data, std::size_t offset)
{
    return reinterpret_cast<MSG_BroadcastID const*>(data + offset);
}

std::uint64_t ChangerId(MSG_BroadcastID const& record)
{
    // changerIdHigh fills the top 32 bits: high 0x1 and low 0x2 give 0x100000002.
    return (std::uint64_t{record.changerIdHigh} << 32) | std::uint64_t{record.changerIdLow};
}

std::int16_t ReadInt16(char const* data)
{
    // Copied byte by byte into a little-endian type, so the read needs no alignment and does not
    // depend on host byte order.
    boost::endian::little_int16_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

std::chrono::seconds WholeSeconds(std::chrono::steady_clock::time_point time)
{
    // Truncates to whole seconds since the steady clock's epoch.
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
}
} // namespace

// Returns the mode of the first matching bit in the table's order, so 0x18 gives 3, not 4. With no
// match, any bit other than 0x1 and 0x4 gives 1, and flags holding only those bits give 0.
int GetSafeModeFromFlags(long flags)
{
    // Only the low 32 bits of flags count.
    auto const bits = static_cast<std::uint32_t>(static_cast<unsigned long>(flags));
    struct Rule
    {
        std::uint32_t bit;
        int safeMode;
    };
    static constexpr Rule rules[] = {{0x2, 2}, {0x8, 3}, {0x10, 4}, {0x20, 5}, {0x40, 6}};
    for (auto const& rule : rules)
    {
        if ((bits & rule.bit) != 0)
        {
            return rule.safeMode;
        }
    }
    return (bits & ~std::uint32_t{0x1 | 0x4}) != 0 ? 1 : 0;
}

// --- FrameData ---------------------------------------------------------------

FrameList::FrameData::FrameData() : lastReception_(std::time(nullptr)) {}

// Takes the reception time from the frame; lastHeard_ is not set from it and waits for
// UpdateLastReception.
FrameList::FrameData::FrameData(Frame const& frame) : frame_(frame), lastReception_(frame.lastReception) {}

// Atomics cannot be copied, so both reception times are loaded and stored as plain values.
FrameList::FrameData::FrameData(FrameData const& other)
    : frame_(other.frame_), items_(other.items_), frameDirtyFlags_(other.frameDirtyFlags_),
      lastReception_(other.lastReception_.load(std::memory_order_relaxed)),
      lastHeard_(other.lastHeard_.load(std::memory_order_relaxed))
{
}

FrameList::FrameData::FrameData(FrameData&& other) noexcept
    : frame_(other.frame_), items_(std::move(other.items_)), frameDirtyFlags_(other.frameDirtyFlags_),
      lastReception_(other.lastReception_.load(std::memory_order_relaxed)),
      lastHeard_(other.lastHeard_.load(std::memory_order_relaxed))
{
}

FrameList::FrameData& FrameList::FrameData::operator=(FrameData const& other)
{
    // Copies into a temporary and move-assigns it, so the atomic fields go through the move path.
    if (this != &other)
    {
        *this = FrameData(other);
    }
    return *this;
}

FrameList::FrameData& FrameList::FrameData::operator=(FrameData&& other) noexcept
{
    if (this == &other)
    {
        return *this;
    }
    frame_ = other.frame_;
    items_ = std::move(other.items_);
    frameDirtyFlags_ = other.frameDirtyFlags_;
    lastReception_.store(other.lastReception_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    lastHeard_.store(other.lastHeard_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

Frame FrameList::FrameData::GetFrame() const
{
    Frame frame = frame_;
    // The atomic time overrides the copy in frame_, which refreshes never update.
    frame.lastReception = lastReception_.load(std::memory_order_relaxed);
    return frame;
}

void FrameList::FrameData::GetChangeTimes(std::vector<int>& changeTimes) const
{
    // The output is resized to exactly one time per item, reusing the caller's vector.
    changeTimes.resize(items_.size());
    std::transform(items_.begin(), items_.end(), changeTimes.begin(),
                   [](Item const& item) { return item.changeTime; });
}

void FrameList::FrameData::SetChangeTimes(std::vector<int> const& changeTimes)
{
    // Every item starts not dirty; UpdateIdentification marks the dirty ones afterwards.
    items_.clear();
    items_.reserve(changeTimes.size());
    for (int changeTime : changeTimes)
    {
        items_.push_back({changeTime, false});
    }
}

bool FrameList::FrameData::IsDirtyFu(int item) const
{
    // Out-of-range items read as not dirty, and SetDirtyFu ignores them.
    return item >= 0 && static_cast<std::size_t>(item) < items_.size() &&
           items_[static_cast<std::size_t>(item)].dirty;
}

void FrameList::FrameData::SetDirtyFu(int item, bool dirty)
{
    if (item >= 0 && static_cast<std::size_t>(item) < items_.size())
    {
        items_[static_cast<std::size_t>(item)].dirty = dirty;
    }
}

std::time_t FrameList::FrameData::UpdateLastReception(IClock const& clock)
{
    // Relaxed: each time stands alone, and whatever a reader learns with it
    // comes under the table's mutex. Refreshes of one frame at once leave
    // one of their readings, as they would in either order.
    auto const reception = std::chrono::system_clock::to_time_t(clock.WallNow());
    lastReception_.store(reception, std::memory_order_relaxed);
    // lastHeard_ is on the steady clock, so ageing does not move when the wall clock is set.
    lastHeard_.store(clock.SteadyNow(), std::memory_order_relaxed);
    return reception;
}

// --- construction --------------------------------------------------------------

FrameList::FrameList(NetworkType const& networkType, std::uint64_t const& hostId,
                     Network::IServer& server, IClock const& clock)
    : networkType_(networkType), hostId_(hostId), server_(server), clock_(clock),
      eventScheduler_(std::make_shared<Scheduler>(1, 0))
{
    ageingThread_ = std::thread([this] { RemoveOldFramesLoop(); });
    // If the second thread cannot start, the first is stopped and joined before rethrowing: a
    // joinable std::thread destroyed during unwinding would call std::terminate.
    try
    {
        timeoutThread_ = std::thread([this] { TimeoutLoop(); });
    }
    catch (...)
    {
        {
            std::lock_guard lock(ageingMutex_);
            ageingRunning_ = false;
        }
        ageingWake_.notify_all();
        ageingThread_.join();
        throw;
    }
}

FrameList::~FrameList()
{
    Stop();
}

void FrameList::Stop()
{
    {
        // Each flag is cleared under its loop's mutex, so a loop cannot miss it between its check
        // and its wait; the joinable checks let Stop run again from the destructor.
        std::lock_guard lock(ageingMutex_);
        ageingRunning_ = false;
    }
    ageingWake_.notify_all();
    if (ageingThread_.joinable())
    {
        ageingThread_.join();
    }
    {
        std::lock_guard lock(timeoutMutex_);
        timeoutRunning_ = false;
    }
    timeoutWake_.notify_all();
    if (timeoutThread_.joinable())
    {
        timeoutThread_.join();
    }
    // Queued events go unraised; a running one finishes first.
    eventScheduler_->Stop();
}

void FrameList::Post(std::function<void()> job)
{
    eventScheduler_->Post(std::move(job));
}

// --- receive path --------------------------------------------------------------

void FrameList::OnReceiveData(Network::ServerEventData event)
{
    Detail::RunGuarded("Frame table receive", [&] {
        // A datagram shorter than a header is dropped unseen.
        if (event.data == nullptr || event.length < HeaderSize)
        {
            return;
        }
        // The header is normalised in a copy of the datagram: the server's
        // buffer is not ours to change.
        std::array<char, 4096> local;
        std::vector<char> large;
        char* data = local.data();
        // Datagrams up to 4096 bytes stay on the stack; larger ones get a heap buffer of exactly
        // their length.
        if (event.length > local.size())
        {
            large.resize(event.length);
            data = large.data();
        }
        std::memcpy(data, event.data, event.length);
        MSG_CmdHdr header = ReadHeader(data);
        // ProcessMessage may change the header, and the result is written back so every later step
        // reads the normalised form.
        networkType_.ProcessMessage(header);
        std::memcpy(data, &header, sizeof header);

        // A false return drops the datagram: it failed validation, or it is a malformed
        // identification or selection.
        if (!UpdateFrames(&header, event.address, data, event.length))
        {
            return;
        }
        // Message ID 0 is never matched against pending replies; a reply taken by its callback
        // raises no MessageReceived event.
        if (header.messageId == 0u || !CheckForCallback(data, event.length, event.address))
        {
            SendMessageReceivedEvent(data, event.length);
        }
    });
}

bool FrameList::UpdateFrames(MSG_CmdHdr const* header, std::uint32_t senderAddress, char const* data,
                             std::size_t length)
{
    std::uint64_t const frameId = GetSourceId(*header);
    switch (static_cast<std::uint16_t>(header->command))
    {
    // Both identification forms share one path; GetBroadcastDirtyFlags tells their layouts apart.
    case IdentificationType:
    case MultiIdentificationType:
        return UpdateIdentification(*header, senderAddress, data, length);
    case SelectionType:
        if (length < SelectionMinSize)
        {
            return false;
        }
        UpdateSelection(frameId, data);
        return true;
    // Broadcast records are only passed on as events and never stop the datagram; the three meter
    // kinds also count into the meter queue, and the clip does not.
    case TopLevelType:
        TakeBroadcastRecord<MSG_BroadcastTopLevel>(data, length, true, [this, frameId](auto time, auto record) {
            SendModuleTopLevelEvent(time, frameId, std::move(record));
        });
        return true;
    case InputMetersType:
        TakeBroadcastRecord<MSG_BroadcastInputMeters>(data, length, true, [this, frameId](auto time, auto record) {
            SendFrameInputMeterDataEvent(time, frameId, std::move(record));
        });
        return true;
    case JorvaStatusDataType:
        TakeBroadcastRecord<MSG_BroadcastJorvaStatusData>(data, length, true, [this, frameId](auto time, auto record) {
            SendFrameJorvaStatusDataEvent(time, frameId, std::move(record));
        });
        return true;
    case ClipType:
        TakeBroadcastRecord<MSG_BroadcastClip>(data, length, false, [this, frameId](auto, auto record) {
            SendFrameClipEvent(frameId, std::move(record));
        });
        return true;
    default:
        // Any other command only refreshes a known frame, and its result decides whether the
        // message goes on.
        return Refresh(frameId, data, length);
    }
}

bool FrameList::Refresh(std::uint64_t frameId, char const* data, std::size_t length)
{
    // Any sender may write any source ID, so the frame's address is not taken
    // from here: it follows the frame's identifications and the replies to
    // requests sent to it (CheckForCallback).
    // Shared: the entry's safe mode changes only under the exclusive lock,
    // and its reception times are atomic.
    std::shared_lock lock(framesMutex_);
    // An unknown source passes unchecked and untouched: frames enter the table only through
    // identifications.
    auto const it = frames_.find(frameId);
    if (it != frames_.end())
    {
        // A failed check drops the datagram without a refresh, so invalid traffic does not keep a
        // frame from ageing.
        if (!networkType_.IsDataValidMessage(data, length, it->second.GetSafeMode() != 0))
        {
            return false;
        }
        it->second.UpdateLastReception(clock_);
    }
    return true;
}

void FrameList::UpdateSelection(std::uint64_t frameId, char const* data)
{
    std::int16_t const value = ReadInt16(data + HeaderSize);
    // Sign-extended before becoming unsigned: a state of -1 gives 0xFFFFFFFF, and 5 gives 5.
    auto const selected = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    {
        std::lock_guard lock(framesMutex_);
        auto const it = frames_.find(frameId);
        if (it == frames_.end())
        {
            // A selection from an unknown frame is ignored and raises nothing.
            return;
        }
        it->second.SetSelected(selected);
    }
    // Raised for every selection message of a known frame, even when the value is unchanged.
    Post([this, frameId, selected] { SendFrameSelectionChangedEvent(frameId, selected); });
}

template <typename Record, typename Task>
void FrameList::TakeBroadcastRecord(char const* data, std::size_t length, bool meter, Task task)
{
    // Never read past the datagram: a short one leaves the record's tail zero.
    auto record = std::make_shared<Record>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(Record));
    // A 10-byte datagram for a 64-byte record fills bytes 0 to 9 and leaves 10 to 63 zero; a
    // longer datagram is cut at the record size.
    std::memcpy(static_cast<void*>(record.get()), data, std::min(length, sizeof(Record)));
    std::uint64_t receiveTime = 0;
    if (meter)
    {
        // Wall-clock milliseconds at reception, which RaiseMeter stores as the latest meter
        // event's time.
        receiveTime = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     clock_.WallNow().time_since_epoch())
                                                     .count());
        // Counted before posting, so the event thread never counts below zero.
        std::lock_guard lock(meterMutex_);
        ++meterQueueSize_;
    }
    Post([task = std::move(task), receiveTime, record = std::move(record)]() mutable {
        task(receiveTime, std::move(record));
    });
}

// --- identification --------------------------------------------------------------

MSG_BroadcastID const* FrameList::GetBroadcastDirtyFlags(MSG_CmdHdr const* header, char const* data,
                                                         std::size_t length,
                                                         std::vector<int>& changeTimes,
                                                         std::vector<std::uint64_t>& changerIds,
                                                         int& frameDirtyFlags)
{
    // All outputs are reset first, so a rejected message leaves them empty and the flags zero.
    frameDirtyFlags = 0;
    changeTimes.clear();
    changerIds.clear();
    if (header == nullptr || data == nullptr)
    {
        return nullptr;
    }
    // The records that supply items, with how many each supplies.
    std::vector<MSG_BroadcastID const*> records;
    std::size_t itemCount = 0;
    std::uint16_t flags = 0;
    MSG_BroadcastID const* first = nullptr;
    switch (static_cast<std::uint16_t>(header->command))
    {
    case IdentificationType:
        if (length < IdentificationSize)
        {
            return nullptr;
        }
        // The single record starts at the datagram's first byte, so it covers the header bytes.
        first = RecordAt(data, 0);
        records.push_back(first);
        itemCount = first->itemCount;
        flags = first->frameDirtyFlags;
        break;
    case MultiIdentificationType:
    {
        if (length < MultiMinSize)
        {
            return nullptr;
        }
        // The record count sits right after the header; zero or a negative count rejects the
        // message.
        std::int16_t const count = ReadInt16(data + HeaderSize);
        if (count < 1)
        {
            return nullptr;
        }
        for (std::size_t r = 0; r < static_cast<std::size_t>(count); ++r)
        {
            std::size_t const offset = MultiRecordsOffset + r * IdentificationSize;
            // A record that would run past the datagram ends the walk; with MultiMinSize checked,
            // the first four always fit.
            if (offset + IdentificationSize > length)
            {
                break;
            }
            auto const* record = RecordAt(data, offset);
            // Every record read adds its items and flags, but only the first MultiMaxRecords
            // supply change times; items counted beyond them keep time 0 and changer 0.
            itemCount += record->itemCount;
            flags = static_cast<std::uint16_t>(flags | record->frameDirtyFlags);
            if (records.size() < MultiMaxRecords)
            {
                records.push_back(record);
            }
        }
        // For a multi message the first record is returned, so product type, frame flags and
        // identity values come from it alone.
        first = RecordAt(data, MultiRecordsOffset);
        break;
    }
    default:
        return nullptr;
    }

    // Goes through int16, so a flag word with 0x8000 set becomes a negative int.
    frameDirtyFlags = static_cast<std::int16_t>(flags);
    changeTimes.assign(itemCount, 0);
    changerIds.assign(itemCount, 0);
    std::size_t k = 0;
    for (auto const* record : records)
    {
        std::uint64_t const changer = ChangerId(*record);
        for (std::size_t i = 0; i < record->itemCount && k < itemCount; ++i, ++k)
        {
            changerIds[k] = changer;
            // Parity follows the item's place in the whole list, not in its record: records of 3
            // and 2 items give even, odd, even from the first, then odd, even from the second.
            changeTimes[k] = (k % 2 == 0) ? record->changeTimeEven : record->changeTimeOdd;
        }
    }
    return first;
}

bool FrameList::UpdateIdentification(MSG_CmdHdr const& header, std::uint32_t senderAddress,
                                     char const* data, std::size_t length)
{
    std::vector<int> changeTimes;
    std::vector<std::uint64_t> changerIds;
    int frameDirtyFlags = 0;
    auto const* record =
        GetBroadcastDirtyFlags(&header, data, length, changeTimes, changerIds, frameDirtyFlags);
    if (record == nullptr)
    {
        return false;
    }
    // Copied out before locking; only these values and the item lists are kept from the datagram.
    std::uint32_t const productType = record->productType;
    int const safeMode = GetSafeModeFromFlags(static_cast<long>(std::uint32_t{record->frameFlags}));
    std::int64_t const identValue80 = record->identValue80;
    std::int64_t const identValue84 = record->identValue84;
    // A rejected message leaves the table untouched.
    if (!networkType_.IsDataValidMessage(data, length, safeMode != 0))
    {
        return false;
    }

    std::uint64_t const frameId = GetSourceId(header);
    std::size_t const itemCount = changeTimes.size();
    std::vector<bool> dirty(itemCount, false);
    bool isNew = false;
    bool switched = false;
    bool unchanged = true;
    {
        std::lock_guard lock(framesMutex_);
        auto it = frames_.find(frameId);
        isNew = it == frames_.end();
        bool anyDirty = false;
        std::uint32_t selected = 0;
        std::vector<int> oldChangeTimes;
        int oldFrameDirtyFlags = 0;
        if (!isNew)
        {
            auto const& old = it->second;
            selected = old.GetSelected();
            oldFrameDirtyFlags = old.GetFrameDirtyFlags();
            // Only a move between zero and nonzero safe mode counts as a switch; a move from 2 to
            // 3 does not.
            switched = (old.GetSafeMode() != 0) != (safeMode != 0);
            anyDirty = switched;
            // Change times are compared only in safe mode 0. Otherwise oldChangeTimes stays empty,
            // so if the flags changed or the mode switched, every item is marked dirty below.
            if (safeMode == 0)
            {
                old.GetChangeTimes(oldChangeTimes);
                if (oldChangeTimes.size() == itemCount)
                {
                    for (std::size_t k = 0; k < itemCount; ++k)
                    {
                        // An item is dirty when its change time grew and another changer made the
                        // change; changes by this host are skipped.
                        if (changerIds[k] != hostId_ && changeTimes[k] > oldChangeTimes[k])
                        {
                            dirty[k] = true;
                            anyDirty = true;
                        }
                    }
                }
                else
                {
                    // A different item count marks the frame dirty as a whole.
                    anyDirty = true;
                }
            }
        }

        Frame frame;
        frame.id = frameId;
        frame.frameClass = header.sourceClass;
        frame.productType = productType;
        frame.safeMode = static_cast<std::uint32_t>(safeMode);
        frame.ipAddress = senderAddress;
        frame.identValue80 = identValue80;
        frame.identValue84 = identValue84;
        // Apart from the selection and the old flags read above, the entry is rebuilt from this
        // message and replaces the old one.
        frame.selected = selected;
        FrameData entry(frame);
        entry.UpdateLastReception(clock_);
        entry.SetChangeTimes(changeTimes);
        bool const sameCount = oldChangeTimes.size() == itemCount;
        // With no items, only a mode switch or changed frame flags counts as a change.
        if (itemCount == 0)
        {
            unchanged = !anyDirty && oldFrameDirtyFlags == frameDirtyFlags;
        }
        else if (oldFrameDirtyFlags != frameDirtyFlags || anyDirty)
        {
            for (std::size_t k = 0; k < itemCount; ++k)
            {
                // Matching counts keep the per-item result, and any other count marks every item
                // dirty; a new frame with items and nonzero flags therefore gets all of them
                // dirty.
                entry.SetDirtyFu(static_cast<int>(k), sameCount ? bool(dirty[k]) : true);
            }
            unchanged = false;
        }
        entry.SetFrameDirtyFlags(frameDirtyFlags);
        if (isNew)
        {
            frames_.emplace(frameId, std::move(entry));
        }
        else
        {
            it->second = std::move(entry);
        }

        // Set the destination before the frame table lock is released, so a
        // caller that sees the frame can always send to it (lock order: frames,
        // then destinations, as in ageing).
        std::lock_guard destinationsLock(destinationsMutex_);
        auto destination = destinations_.find(frameId);
        // A new frame or a mode switch resets the destination, and its broadcast flag follows the
        // safe mode.
        if (destination == destinations_.end() || isNew || switched)
        {
            destinations_[frameId] = Destination{frameId, senderAddress, safeMode != 0};
        }
        else
        {
            destination->second.ipAddress = senderAddress;
            // Otherwise only the address follows the sender; broadcast stays on once set, whether
            // set here or by EnableBroadcastsForFrame.
            destination->second.broadcast = destination->second.broadcast || safeMode != 0;
        }
    }

    // A switch is announced as a removal followed by an addition, and takes precedence over a new
    // or changed frame.
    if (switched)
    {
        TOLVO_LOG(Common::Info) << "Frame [" << Common::FrameIDFormatter(frameId) << "] safe mode "
                                << safeMode;
        Post([this, frameId] {
            SendFrameRemovedEvent(frameId);
            SendFrameAddedEvent(frameId);
        });
    }
    else if (isNew)
    {
        TOLVO_LOG(Common::Debug) << "New frame [" << Common::FrameIDFormatter(frameId) << "]";
        Post([this, frameId] { SendFrameAddedEvent(frameId); });
    }
    else if (!unchanged)
    {
        Post([this, frameId, dirty = std::move(dirty), frameDirtyFlags] {
            SendFrameChangedEvent(frameId);
            SendFrameDirtyEvent(frameId, dirty, frameDirtyFlags);
        });
    }
    return true;
}

// --- queries --------------------------------------------------------------------

Frame FrameList::GetFrame(std::uint64_t frameId) const
{
    std::shared_lock lock(framesMutex_);
    auto const it = frames_.find(frameId);
    if (it == frames_.end())
    {
        // An unknown ID throws instead of returning an empty frame.
        throw UnknownFrameIdException(std::string(Common::SourceFileName(__FILE__)), __LINE__,
                                      "Attempting to access a frame with an index that doesn't exist");
    }
    return it->second.GetFrame();
}

bool FrameList::HasFrame(std::uint64_t frameId) const
{
    std::shared_lock lock(framesMutex_);
    return frames_.contains(frameId);
}

std::vector<std::uint64_t> FrameList::GetFrameIds() const
{
    std::shared_lock lock(framesMutex_);
    // A snapshot: frames may come and go once the lock is released.
    std::vector<std::uint64_t> ids;
    ids.reserve(frames_.size());
    for (auto const& entry : frames_)
    {
        ids.push_back(entry.first);
    }
    return ids;
}

bool FrameList::GetFrameDestination(std::uint64_t frameId, Destination& destination) const
{
    std::lock_guard lock(destinationsMutex_);
    auto const it = destinations_.find(frameId);
    if (it == destinations_.end())
    {
        return false;
    }
    // A copy, so later address changes do not reach the caller.
    destination = it->second;
    return true;
}

bool FrameList::EnableBroadcastsForFrame(std::uint64_t frameId)
{
    std::lock_guard lock(destinationsMutex_);
    auto const it = destinations_.find(frameId);
    if (it == destinations_.end())
    {
        // An unknown frame gets a broadcast-only destination with address 0, and the call reports
        // that broadcasting was off.
        destinations_.emplace(frameId, Destination{frameId, 0, true});
        return false;
    }
    // Returns whether broadcasting was already on, and switches it on either way.
    return std::exchange(it->second.broadcast, true);
}

std::optional<bool> FrameList::EnableBroadcastsForKnownFrame(std::uint64_t frameId)
{
    // The ageing drops a frame and its destination under the table's mutex.
    std::shared_lock lock(framesMutex_);
    // Holding the shared lock keeps ageing, which needs the exclusive one, from removing the frame
    // between this check and the update.
    if (!frames_.contains(frameId))
    {
        return std::nullopt;
    }
    return EnableBroadcastsForFrame(frameId);
}

// --- ageing ----------------------------------------------------------------------

void FrameList::RemoveOldFrames()
{
    std::vector<std::uint64_t> removed;
    {
        std::lock_guard lock(framesMutex_);
        // Both sides are whole seconds: a frame last heard at second 100 survives every pass until
        // now exceeds 100 + MaxSilence.
        auto const now = WholeSeconds(clock_.SteadyNow());
        for (auto it = frames_.begin(); it != frames_.end();)
        {
            if (WholeSeconds(it->second.GetLastHeard()) + MaxSilence < now)
            {
                removed.push_back(it->first);
                it = frames_.erase(it);
            }
            else
            {
                ++it;
            }
        }
        // With nothing silent, no destination is touched and no event is posted.
        if (removed.empty())
        {
            return;
        }
        // Under the frame-table mutex, so a frame heard again meanwhile keeps
        // the destination its identification gives it.
        std::lock_guard destinationsLock(destinationsMutex_);
        for (auto id : removed)
        {
            destinations_.erase(id);
        }
    }
    for (auto id : removed)
    {
        // Logging and the event wait until both locks are released.
        TOLVO_LOG(Common::Info) << "Frame [" << Common::FrameIDFormatter(id) << "] silent, removed";
    }
    Post([this, removed = std::move(removed)] { SendFramesRemovedEvent(removed); });
}

void FrameList::RemoveOldFramesLoop()
{
    std::unique_lock lock(ageingMutex_);
    while (ageingRunning_)
    {
        Detail::RunGuarded("Frame ageing", [this] { RemoveOldFrames(); });
        // A pass runs at once on start, then one per AgeingPeriod; Stop's notify ends the wait
        // early.
        ageingWake_.wait_for(lock, AgeingPeriod, [this] { return !ageingRunning_; });
    }
}

// --- sending and replies -------------------------------------------------------------

bool FrameList::Send(Destination const& destination, Message const& message)
{
    auto const* data = message.buffer.data();
    auto const size = message.buffer.size();
    // A broadcast destination ignores ipAddress, so one created with address 0 still reaches the
    // frame.
    if (destination.broadcast)
    {
        return server_.SendBroadcast(data, size);
    }
    // Unicast goes to the network type's transmit port.
    return server_.SendPacket(destination.ipAddress, networkType_.GetTransmitPort(), data, size);
}

bool FrameList::SendMessageToFrame(Destination destination, Message const& message, std::uint32_t timeoutMs,
                                   ReplyCallback callback, AtDeadline atDeadline, std::uint64_t request)
{
    if (message.buffer.size() < HeaderSize)
    {
        TOLVO_LOG(Common::Error) << "Request to frame [" << Common::FrameIDFormatter(destination.frameId)
                                 << "] shorter than a header, not sent";
        return false;
    }
    auto const header = ReadHeader(message.buffer.data());
    // Pending replies are keyed by message ID, so a second request with the same ID replaces the
    // first's entry.
    std::uint32_t const messageId = header.messageId;
    // The unit the header addresses answers, from its own ID: for a frame's
    // second unit that is not the frame ID the destination was found by.
    std::uint64_t const replierId = GetDestinationId(header);
    std::uint64_t serial = 0;
    {
        // Registered before the send, so an immediate reply finds it; without
        // a deadline until the send went out.
        std::lock_guard lock(pendingMutex_);
        // The serial tells this registration apart from any later one under the same message ID.
        serial = ++nextSerial_;
        // An entry of the request's previous attempt, kept between the two,
        // is taken over here.
        pending_[messageId] = PendingReply{.callback = std::move(callback),
                                           .deadline = std::nullopt,
                                           .atDeadline = atDeadline,
                                           .betweenAttempts = false,
                                           .request = request,
                                           .replierId = replierId,
                                           .frameId = destination.frameId,
                                           .serial = serial};
    }
    bool const sent = Send(destination, message);
    // The time-out is measured from after the send returns.
    SteadyTime const deadline = clock_.SteadyNow() + std::chrono::milliseconds(timeoutMs);
    {
        std::lock_guard lock(pendingMutex_);
        auto const it = pending_.find(messageId);
        bool const ours = it != pending_.end() && it->second.serial == serial;
        if (!sent)
        {
            // A failed send withdraws its entry, so no time-out is reported for it.
            if (ours)
            {
                pending_.erase(it);
            }
            return false;
        }
        if (!ours)
        {
            // Answered already (or replaced by a later request with its id).
            return true;
        }
        it->second.deadline = deadline;
    }
    {
        std::lock_guard lock(timeoutMutex_);
        // Wakes the time-out thread only when this deadline is earlier than the one it is waiting
        // for.
        if (!nextDeadline_ || deadline < *nextDeadline_)
        {
            nextDeadline_ = deadline;
            timeoutWake_.notify_all();
        }
    }
    return true;
}

void FrameList::EndWaiting(std::uint32_t messageId, std::uint64_t request)
{
    std::lock_guard lock(pendingMutex_);
    auto const it = pending_.find(messageId);
    // Only an entry left waiting after a KeepWaiting time-out, and belonging to the same request,
    // is dropped; a newer attempt already registered stays.
    if (it != pending_.end() && it->second.betweenAttempts && it->second.request == request)
    {
        pending_.erase(it);
    }
}

bool FrameList::SendMessageToFrameIgnoreResponse(Destination destination, Message const& message)
{
    return Send(destination, message);
}

bool FrameList::SendBroadcastIgnoreResponse(Message const& message)
{
    return server_.SendBroadcast(message.buffer.data(), message.buffer.size());
}

bool FrameList::CheckForCallback(char const* data, std::size_t length, std::uint32_t senderAddress)
{
    if (data == nullptr || length < HeaderSize)
    {
        return false;
    }
    auto const header = ReadHeader(data);
    ReplyCallback callback;
    std::uint64_t frameId = 0;
    {
        std::lock_guard lock(pendingMutex_);
        auto const it = pending_.find(header.messageId);
        // Only the unit the request addressed may answer it.
        if (it == pending_.end() || it->second.replierId != GetSourceId(header))
        {
            // Not a reply to a pending request: the caller raises it as an ordinary message.
            return false;
        }
        callback = std::move(it->second.callback);
        frameId = it->second.frameId;
        // Erased on the first matching reply, so a duplicate reply is treated as an ordinary
        // message.
        pending_.erase(it);
    }
    {
        // The answer to a request sent to the frame tells where the frame is
        // now; set before the callback runs, so a request it sends goes there.
        std::lock_guard lock(destinationsMutex_);
        auto const it = destinations_.find(frameId);
        if (it != destinations_.end())
        {
            // Only an existing destination is updated; one already dropped by ageing is not
            // recreated.
            it->second.ipAddress = senderAddress;
        }
    }
    if (callback)
    {
        callback(data, length, ErrorCode::Ok);
    }
    // True even without a callback, because the reply is consumed and raises no MessageReceived
    // event.
    return true;
}

std::vector<ReplyCallback> FrameList::CollectExpired()
{
    auto const now = clock_.SteadyNow();
    // Callers hold timeoutMutex_, which guards nextDeadline_; the walk rebuilds it as the earliest
    // deadline still pending.
    nextDeadline_.reset();
    std::vector<ReplyCallback> expired;
    std::lock_guard lock(pendingMutex_);
    for (auto it = pending_.begin(); it != pending_.end();)
    {
        auto const& deadline = it->second.deadline;
        // An entry still being sent has no deadline, so it is neither expired nor counted for the
        // next wake.
        if (!deadline || *deadline > now)
        {
            if (deadline && (!nextDeadline_ || *deadline < *nextDeadline_))
            {
                nextDeadline_ = *deadline;
            }
            ++it;
            continue;
        }
        if (it->second.atDeadline == AtDeadline::KeepWaiting)
        {
            // Told of its time-out, it still waits for its answer until the
            // request's next attempt or end.
            expired.push_back(it->second.callback);
            // The callback stays in the entry, copied rather than moved, so a late reply still
            // reaches it; without a deadline, later walks skip the entry.
            it->second.deadline.reset();
            it->second.betweenAttempts = true;
            ++it;
            continue;
        }
        // Every other expired entry leaves the table with its callback.
        expired.push_back(std::move(it->second.callback));
        it = pending_.erase(it);
    }
    return expired;
}

namespace
{
void CallTimeouts(std::vector<ReplyCallback>& expired)
{
    for (auto& callback : expired)
    {
        // One failing callback does not keep the others from their answer.
        Detail::RunGuarded("Reply time-out", [&] {
            if (callback)
            {
                // A time-out is reported as no data with ErrorCode::Timeout.
                callback(nullptr, 0, ErrorCode::Timeout);
            }
        });
    }
}
} // namespace

void FrameList::TriggerTimeouts()
{
    // One collection on demand; as in the loop, the callbacks run after the time-out mutex is
    // released.
    std::vector<ReplyCallback> expired;
    {
        std::lock_guard lock(timeoutMutex_);
        expired = CollectExpired();
    }
    CallTimeouts(expired);
}

void FrameList::TimeoutLoop()
{
    std::unique_lock lock(timeoutMutex_);
    while (timeoutRunning_)
    {
        auto expired = CollectExpired();
        if (!expired.empty())
        {
            // Called without the time-out mutex, so a callback may send again.
            lock.unlock();
            CallTimeouts(expired);
            expired.clear();
            lock.lock();
            // Collects again at once, because the callbacks may have registered requests or time
            // has passed.
            continue;
        }
        if (!nextDeadline_)
        {
            // With no deadline pending it waits IdleTimeoutWait, and a new deadline's notify from
            // SendMessageToFrame wakes it sooner.
            timeoutWake_.wait_for(lock, IdleTimeoutWait);
            continue;
        }
        auto const now = clock_.SteadyNow();
        // A wake before the deadline, spurious or for an earlier deadline, just loops and
        // recomputes.
        if (*nextDeadline_ > now)
        {
            // A relative wait: condition variables measure it on the steady clock.
            timeoutWake_.wait_for(lock, *nextDeadline_ - now);
        }
    }
}

// --- statistics and events ----------------------------------------------------------------

std::uint64_t FrameList::GetMeterMessageQueueTime() const
{
    std::lock_guard lock(meterMutex_);
    // The wall-clock receive time in milliseconds of the latest meter event raised.
    return meterQueueTime_;
}

std::uint32_t FrameList::GetMeterMessageQueueSize() const
{
    std::lock_guard lock(meterMutex_);
    // The number of meter records posted but not yet raised.
    return meterQueueSize_;
}

void FrameList::SendFrameAddedEvent(std::uint64_t frameId)
{
    FrameAdded.Raise(frameId);
}

void FrameList::SendFrameRemovedEvent(std::uint64_t frameId)
{
    FrameRemoved.Raise(frameId);
}

void FrameList::SendFramesRemovedEvent(std::vector<std::uint64_t> const& frameIds)
{
    // One FrameRemoved per ID, in the order the ages were removed.
    for (auto id : frameIds)
    {
        FrameRemoved.Raise(id);
    }
}

void FrameList::SendFrameChangedEvent(std::uint64_t frameId)
{
    FrameChanged.Raise(frameId);
}

void FrameList::SendFrameDirtyEvent(std::uint64_t frameId, std::vector<bool> const& dirty,
                                    int frameDirtyFlags)
{
    FrameDirty.Raise(frameId, dirty, frameDirtyFlags);
}

void FrameList::SendFrameSelectionChangedEvent(std::uint64_t frameId, std::uint32_t selected)
{
    FrameSelectionChanged.Raise(frameId, selected);
}

namespace
{
template <typename Record, typename EventType>
void RaiseMeter(std::mutex& mutex, std::uint32_t& size, std::uint64_t& time, std::uint64_t receiveTimeMs,
                EventType& event, std::uint64_t frameId, std::shared_ptr<Record> const& record)
{
    {
        std::lock_guard lock(mutex);
        time = receiveTimeMs;
        // The count never goes below zero.
        if (size > 0)
        {
            --size;
        }
    }
    // Raised after the meter mutex is released, so handlers may read the meter statistics without
    // blocking.
    event.Raise(frameId, record);
}
} // namespace

void FrameList::SendModuleTopLevelEvent(std::uint64_t receiveTimeMs, std::uint64_t frameId,
                                        std::shared_ptr<MSG_BroadcastTopLevel> record)
{
    RaiseMeter(meterMutex_, meterQueueSize_, meterQueueTime_, receiveTimeMs, ModuleTopLevel, frameId, record);
}

void FrameList::SendFrameInputMeterDataEvent(std::uint64_t receiveTimeMs, std::uint64_t frameId,
                                             std::shared_ptr<MSG_BroadcastInputMeters> record)
{
    RaiseMeter(meterMutex_, meterQueueSize_, meterQueueTime_, receiveTimeMs, FrameInputMeterData, frameId,
               record);
}

void FrameList::SendFrameJorvaStatusDataEvent(std::uint64_t receiveTimeMs, std::uint64_t frameId,
                                              std::shared_ptr<MSG_BroadcastJorvaStatusData> record)
{
    RaiseMeter(meterMutex_, meterQueueSize_, meterQueueTime_, receiveTimeMs, FrameJorvaStatusData, frameId,
               record);
}

void FrameList::SendFrameClipEvent(std::uint64_t frameId, std::shared_ptr<MSG_BroadcastClip> record)
{
    // Clip records were never counted, so they bypass the meter statistics.
    FrameClip.Raise(frameId, record);
}

void FrameList::SendMessageReceivedEvent(char const* data, std::size_t length)
{
    if (data == nullptr || length < HeaderSize)
    {
        return;
    }
    // Raised with the sender's source ID taken from the normalised header.
    Command<MSG_CmdHdr> const command(data, length);
    MessageReceived.Raise(GetSourceId(ReadHeader(data)), command);
}
} // namespace Vell
