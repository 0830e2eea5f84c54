#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "AdapterBoundary.h"
#include "ChannelIndex.h"
#include "FrameWalk.h"
#include "FrameWrite.h"
#include "SharedIDGenerator.h"

#include <NTAL/Base/Detail/ExceptionText.h>
#include <NTAL/Base/INTALServices.h>
#include <NTAL/Base/MemberRefusal.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/ProjectStoreRecallError.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Events/NTALEventSink.h>
#include <NTAL/Events/NTALEventTexts.h>
#include <NTAL/Frame/NTALDeviceModelMap.h>
#include <NTAL/Frame/NTALFrame.h>

#include <Common/IDevice.h>
#include <Common/IProjectManager.h>
#include <Common/ProjectStoreRecallException.h>
#include <DeviceLayer/IDeviceManager.h>
#include <Logger/ParseJSON.h>
#include <Logger/SeverityLogger.h>
#include <Serialization/JSONText.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace NTAL
{
namespace
{
using nlohmann::json;
using Detail::AtBoundary;
using Detail::LookUp;

// `change` made to the channel found, else to the frame found.
template <typename Change>
void ChangeSubscription(TolvoModelAdapter::FrameChannel const& found, Change const& change)
{
    AtBoundary([&] {
        if (found.channel)
        {
            change(*found.channel);
        }
        else if (found.frame)
        {
            change(*found.frame);
        }
    });
}

std::vector<Common::DeviceID> Sorted(std::vector<Common::DeviceID> ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<Common::DeviceID> Difference(std::vector<Common::DeviceID> const& from,
                                         std::vector<Common::DeviceID> const& without)
{
    std::vector<Common::DeviceID> result;
    std::set_difference(from.begin(), from.end(), without.begin(), without.end(), std::back_inserter(result));
    return result;
}

// The stored frame and channel IDs of one device's stored frame form. A
// stored "channels" is an object keyed by role path or an array; either way
// an entry's position is its channel's position.
void RestoreStoredIDs(NTALPermMapSeqIDGenerator& generator, Common::DeviceID const& deviceID, json const& stored)
{
    if (!stored.is_object())
    {
        return;
    }
    if (auto const id = stored.find("id"); id != stored.end())
    {
        generator.RestoreFrameID(deviceID, id->get<std::string>());
    }
    auto const channels = stored.find("channels");
    if (channels == stored.end() || !(channels->is_object() || channels->is_array()))
    {
        return;
    }
    std::size_t position = 0;
    for (auto const& channel : *channels)
    {
        if (channel.is_object())
        {
            if (auto const id = channel.find("id"); id != channel.end())
            {
                generator.RestoreChannelID(deviceID, position, id->get<std::string>());
            }
        }
        ++position;
    }
}

// The frame's device object has been released; a frame that was never given
// one (a test's) has not lost it.
bool DeviceObjectExpired(INTALFrame const& frame)
{
    auto const device = frame.GetDevice();
    std::weak_ptr<Common::IDevice> const none;
    bool const given = device.owner_before(none) || none.owner_before(device);
    return given && device.expired();
}

bool DeviceHasGone(INTALServices const& services, INTALFrame const& frame)
{
    if (DeviceObjectExpired(frame))
    {
        return true;
    }
    try
    {
        return services.GetDeviceManager().FindDevice(frame.GetDeviceID()).expired();
    }
    catch (...)
    {
        // No device layer to ask: nothing is known to be gone.
        return false;
    }
}

// `factory`, or the frame's own creation on the services.
template <auto Create>
TolvoModelAdapter::FrameFactory OrFramesOn(TolvoModelAdapter::FrameFactory factory,
                                           std::shared_ptr<INTALServices> const& services)
{
    if (factory)
    {
        return factory;
    }
    return [services](std::weak_ptr<INTALIDGenerator> const& generator, Common::DeviceID const& deviceID) {
        return Create(services, generator, deviceID);
    };
}
} // namespace

TolvoModelAdapter::TolvoModelAdapter(std::shared_ptr<INTALServices> services, FrameFactory createFrame,
                                     FrameFactory createOnlineFrame)
    : services_(std::move(services)),
      createFrame_(OrFramesOn<&NTALFrame::Create>(std::move(createFrame), services_)),
      createOnlineFrame_(OrFramesOn<&NTALFrame::CreateOnlineFrame>(std::move(createOnlineFrame), services_)),
      generator_(std::make_shared<SharedIDGenerator>()),
      channelIndex_(std::make_shared<ChannelIndex>())
{
}

TolvoModelAdapter::~TolvoModelAdapter() = default;

void TolvoModelAdapter::SetConfiguration(std::weak_ptr<INeskImpedanceSweepHistoryAccessor> configuration)
{
    configuration_ = std::move(configuration);
}

std::shared_ptr<AdapterMutex> TolvoModelAdapter::GetMutex() const
{
    return mutex_;
}

void TolvoModelAdapter::OnAllComponentsInitialized()
{
    // Frames of the torn-down project would bind instances the device layer
    // has disposed of: every frame is built anew.
    DropFrames();
    auto fresh = std::make_unique<NTALPermMapSeqIDGenerator>();
    auto const pending = GetPendingDocument();
    if (pending.is_object())
    {
        for (auto const& [name, stored] : pending.items())
        {
            RestoreStoredIDs(*fresh, Common::DeviceIDFromString(name), stored);
        }
    }
    generator_->Replace(std::move(fresh));
    SynchronizeDeviceList();
}

TolvoModelAdapter::SyncResult TolvoModelAdapter::SynchronizeDeviceList()
{
    TOLVO_LOG(Common::Debug) << "Synchronize Device List.";
    auto const managed = Sorted(services_->GetDeviceManager().GetManagedDevices());
    std::vector<Common::DeviceID> framed;
    for (auto const& frame : GetAllFrames())
    {
        framed.push_back(frame->GetDeviceID());
    }
    framed = Sorted(std::move(framed));

    SyncResult result;
    for (auto const& deviceID : Difference(managed, framed))
    {
        // One device that cannot be shown must not keep the others from
        // their frames, nor fail the recall of a project that holds it.
        try
        {
            result.created.insert(CreateFrame(deviceID)->GetID());
            NoteFrameBuilt(deviceID);
        }
        catch (...)
        {
            WarnOnce(deviceID, Detail::CurrentExceptionText());
        }
    }
    for (auto const& deviceID : Difference(framed, managed))
    {
        EraseFrameOf(deviceID, result);
    }
    ForgetWarningsOfGoneDevices(managed);
    TOLVO_LOG(Common::Debug) << "Synchronize Device List Done.";
    return result;
}

std::shared_ptr<INTALFrame> TolvoModelAdapter::CreateFrame(Common::DeviceID const& deviceID)
{
    auto const frame = createFrame_(generator_, deviceID);
    if (!frame)
    {
        throw NTALObjectException("No frame was made for device " + deviceID.ToString() + ".");
    }
    auto const frameID = frame->GetID();
    std::shared_ptr<INTALFrame> entered;
    {
        std::lock_guard lock(framesMutex_);
        entered = frames_.emplace(frameID, frame).first->second;
    }
    if (entered != frame)
    {
        // The ID is taken. By this device's frame when two synchronisations
        // met: that one stays and is the device's frame. By another device's
        // (a project that stored one ID twice): this device gets none.
        if (entered->GetDeviceID() == deviceID)
        {
            return entered;
        }
        throw NTALFrameException(frameID, "Frame ID '" + frameID + "' is already in use.");
    }
    frame->SetEventSink(sinkSlot_);
    frame->SetChannelIndex(channelIndex_);
    // A member of the device recalls, a null one included (it clears the
    // frame's stored document); only a device without a member keeps the
    // frame as it was made.
    if (auto const stored = GetPendingFrameDocument(deviceID))
    {
        frame->Recall(*stored);
    }
    // A list that finds the new frame's device held shows it as made, never
    // waiting for it.
    frame->RecordDocuments();
    return frame;
}

void TolvoModelAdapter::DropFrames()
{
    std::map<std::string, std::shared_ptr<INTALFrame>> dropped;
    {
        std::lock_guard lock(framesMutex_);
        dropped.swap(frames_);
    }
    channelIndex_->Clear();
    // Released here, outside the lock: a frame's destruction withdraws its
    // subscriptions under its device's mutex.
}

json TolvoModelAdapter::PostFrame(json const& body)
{
    json document;
    {
        // Waits only for the lock of the device just made, which no
        // amplifier holds.
        std::lock_guard lock(*mutex_);
        document = AtBoundary([&] { return CreateOfflineFrame(body); });
    }
    // Frames of other devices managed meanwhile are built here, each under
    // its own device's lock.
    AtBoundary([&] { SynchronizeDeviceList(); });
    return document;
}

json TolvoModelAdapter::CreateOfflineFrame(json const& body)
{
    mutex_->RequireHeld("CreateOfflineFrame");
    if (!body.is_object() || !body.contains("model"))
    {
        throw UnsupportedOperationException();
    }
    std::int32_t modelCode = 0;
    try
    {
        modelCode = Serialization::GetNumber<std::int32_t>(body.at("model"));
    }
    catch (json::type_error const&)
    {
        RefuseMember("model", "a number within the range of a 32-bit integer", body.at("model"));
    }
    auto const* const modelName = FindTextMember(body, "model_name");
    std::string typeID;
    try
    {
        typeID = NTALDeviceModelMap::Lookup(modelCode, modelName != nullptr ? *modelName : std::string());
    }
    catch (NTALDeviceModelMap::NTALDeviceModelMapNotFoundException const&)
    {
        throw UnsupportedOperationException();
    }
    // Nothing is made for a body the frame would refuse.
    NTALFrame::CheckDocument(body);
    return AtBoundary([&] {
        auto const device = services_->GetDeviceManager().CreateVirtualDevice(typeID);
        auto const frame = CreateFrame(device->GetDeviceID());
        Detail::FrameWrite const write(*frame);
        frame->FromJSON(body);
        return frame->ToJSON();
    });
}

void TolvoModelAdapter::DeleteFrame(std::string const& frameID)
{
    DeleteFrame(LookUpFrame(frameID));
}

void TolvoModelAdapter::DeleteFrame(FrameChannel const& found)
{
    AtBoundary([&] {
        // Takes the frame's device's lock, outside the adapter mutex.
        services_->GetDeviceManager().UnmanageDevice(found.frame->GetDeviceID());
        dirty_ = true;
        SynchronizeDeviceList();
    });
}

void TolvoModelAdapter::Reset()
{
    mutex_->RequireHeld("Reset");
    // The frames stay until the project manager tears the project down: a
    // reset refused before that keeps the running project whole.
    AtBoundary([&] { services_->GetProjectManager().RecallFromHistory(); });
}

void TolvoModelAdapter::Recall(Common::IProjectDataProvider& provider)
{
    mutex_->RequireHeld("Recall");
    AtBoundary([&] {
        try
        {
            services_->GetProjectManager().Recall(provider);
        }
        catch (Common::ProjectStoreRecallException const& error)
        {
            throw InternalErrorException(FormatProjectStoreRecallError(error));
        }
    });
}

std::vector<std::uint8_t> TolvoModelAdapter::StoreSettings()
{
    return AtBoundary([&] {
        json stored = json::object();
        Detail::ForEachFrame(*this, [&](auto const& frame) {
            auto document = frame->Store();
            stored[frame->GetDeviceID().ToString()] = std::move(document);
        });
        auto const text = stored.empty() ? std::string("null") : Serialization::DumpJSON(stored);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    });
}

void TolvoModelAdapter::RecallSettings(std::vector<std::uint8_t> const& settings)
{
    json pending;
    if (!settings.empty())
    {
        pending = Serialization::ParseJSON(
            std::string_view(reinterpret_cast<char const*>(settings.data()), settings.size()));
    }
    std::lock_guard lock(framesMutex_);
    pending_.swap(pending);
}

bool TolvoModelAdapter::AreAllFramesSynced()
{
    Frames frames;
    {
        std::lock_guard lock(*mutex_);
        frames = GetLiveFrames();
    }
    // Each frame asks the device manager, outside the adapter mutex.
    return AtBoundary([&] {
        bool synced = true;
        Detail::ForEachFrame(*this, frames, [&](auto const& frame) { synced = frame->IsSynced() && synced; });
        return synced;
    });
}

bool TolvoModelAdapter::IsAnyFrameDirty()
{
    return AtBoundary([&] {
        auto const frames = GetAllFrames();
        return std::any_of(frames.begin(), frames.end(), [](auto const& frame) { return frame->IsProjectDirty(); });
    });
}

bool TolvoModelAdapter::IsDirty() const
{
    return dirty_;
}

void TolvoModelAdapter::ClearDirty()
{
    mutex_->RequireHeld("ClearDirty");
    AtBoundary([&] {
        for (auto const& frame : GetAllFrames())
        {
            frame->SetProjectDirty(false);
        }
    });
    dirty_ = false;
}

void TolvoModelAdapter::MarkDirty()
{
    dirty_ = true;
}

void TolvoModelAdapter::SetEventSink(std::weak_ptr<Common::IEventHandler> const& sink)
{
    sinkSlot_->Attach(sink);
}

void TolvoModelAdapter::ClearEventSink(std::weak_ptr<Common::IEventHandler> const& sink)
{
    sinkSlot_->Withdraw(sink);
}

// The subscriptions find their frame or channel under the adapter mutex and
// change it outside, under its own device's lock.
void TolvoModelAdapter::SubscribeFrames(std::string const& frameID, std::string const& attribute)
{
    Subscribe(FindFrameToSubscribe(frameID), attribute);
}

void TolvoModelAdapter::UnsubscribeFrames(std::string const& frameID, std::string const& attribute)
{
    Unsubscribe(FindFrameToSubscribe(frameID), attribute);
}

void TolvoModelAdapter::SubscribeChannels(std::string const& channelID, std::string const& attribute)
{
    Subscribe(FindChannelToSubscribe(channelID), attribute);
}

void TolvoModelAdapter::UnsubscribeChannels(std::string const& channelID, std::string const& attribute)
{
    Unsubscribe(FindChannelToSubscribe(channelID), attribute);
}

TolvoModelAdapter::FrameChannel TolvoModelAdapter::FindFrameToSubscribe(std::string const& frameID)
{
    return {LookUp(*mutex_, [&] { return FindLiveFrame(frameID); }), nullptr};
}

TolvoModelAdapter::FrameChannel TolvoModelAdapter::FindChannelToSubscribe(std::string const& channelID)
{
    return LookUp(*mutex_, [&] { return FindFrameChannel(channelID); });
}

void TolvoModelAdapter::Subscribe(FrameChannel const& found, std::string const& attribute)
{
    ChangeSubscription(found, [&](auto& subject) { subject.AddSubscription(attribute); });
}

void TolvoModelAdapter::Unsubscribe(FrameChannel const& found, std::string const& attribute)
{
    ChangeSubscription(found, [&](auto& subject) { subject.RemoveSubscription(attribute); });
}

void TolvoModelAdapter::PublishUIStateEvent(json const& state)
{
    SendBuiltEvent(CurrentSink(), [&] { return NTALEventsDocument().AddUiState(state).GetText(); });
}

void TolvoModelAdapter::PublishProjectState(bool dirty)
{
    SendEventText(CurrentSink(), dirty ? ProjectDirtyText : ProjectUpToDateText);
}

std::shared_ptr<INTALFrame> TolvoModelAdapter::FindFrame(std::string const& frameID) const
{
    std::lock_guard lock(framesMutex_);
    auto const found = frames_.find(frameID);
    return found != frames_.end() ? found->second : nullptr;
}

TolvoModelAdapter::Frames TolvoModelAdapter::GetAllFrames() const
{
    Frames frames;
    std::lock_guard lock(framesMutex_);
    frames.reserve(frames_.size());
    for (auto const& entry : frames_)
    {
        frames.push_back(entry.second);
    }
    return frames;
}

bool TolvoModelAdapter::DropIfDeviceGone(std::shared_ptr<INTALFrame> const& frame)
{
    if (!DeviceHasGone(*services_, *frame))
    {
        return false;
    }
    // The caller's reference keeps the frame until it is done with it,
    // outside the lock.
    if (EraseFrame(frame))
    {
        TOLVO_LOG(Common::Warning) << "Frame " << frame->GetID() << " dropped: its device [" << frame->GetDeviceID()
                                   << "] is gone.";
    }
    return true;
}

TolvoModelAdapter::Frames TolvoModelAdapter::GetLiveFrames()
{
    // Only a frame whose device object expired is asked about further: the
    // lists stay free of a lookup per frame, and a frame that fails for a
    // device the manager has just let go is dropped where it fails.
    auto frames = GetAllFrames();
    std::erase_if(frames, [&](auto const& frame) { return DeviceObjectExpired(*frame) && DropIfDeviceGone(frame); });
    return frames;
}

std::shared_ptr<INTALFrame> TolvoModelAdapter::FindLiveFrame(std::string const& frameID)
{
    auto frame = FindFrame(frameID);
    return frame && !DropIfDeviceGone(frame) ? frame : nullptr;
}

std::weak_ptr<Common::IEventHandler> TolvoModelAdapter::CurrentSink() const
{
    return sinkSlot_->Current();
}

json TolvoModelAdapter::GetPendingDocument() const
{
    std::lock_guard lock(framesMutex_);
    return pending_;
}

std::optional<json> TolvoModelAdapter::GetPendingFrameDocument(Common::DeviceID const& deviceID) const
{
    auto const key = deviceID.ToString();
    std::lock_guard lock(framesMutex_);
    if (!pending_.is_object())
    {
        return std::nullopt;
    }
    auto const found = pending_.find(key);
    return found != pending_.end() ? std::optional<json>(*found) : std::nullopt;
}

void TolvoModelAdapter::EraseFrameOf(Common::DeviceID const& deviceID, SyncResult& result)
{
    std::shared_ptr<INTALFrame> frame;
    for (auto const& candidate : GetAllFrames())
    {
        if (candidate->GetDeviceID() == deviceID)
        {
            frame = candidate;
            break;
        }
    }
    if (!frame)
    {
        return;
    }
    EraseFrame(frame);
    result.removed.insert(frame->GetID());
    // The last reference to the frame goes with `frame`, outside the lock.
}

bool TolvoModelAdapter::EraseFrame(std::shared_ptr<INTALFrame> const& frame)
{
    auto const frameID = frame->GetID();
    {
        std::lock_guard lock(framesMutex_);
        auto const found = frames_.find(frameID);
        if (found == frames_.end() || found->second != frame)
        {
            return false;
        }
        frames_.erase(found);
    }
    channelIndex_->Forget(frameID);
    return true;
}

void TolvoModelAdapter::NoteFrameBuilt(Common::DeviceID const& deviceID)
{
    std::lock_guard lock(framesMutex_);
    warnedDevices_.erase(deviceID);
}

void TolvoModelAdapter::ForgetWarningsOfGoneDevices(std::vector<Common::DeviceID> const& managed)
{
    std::lock_guard lock(framesMutex_);
    std::erase_if(warnedDevices_,
                  [&](auto const& deviceID) { return !std::binary_search(managed.begin(), managed.end(), deviceID); });
}

void TolvoModelAdapter::WarnOnce(Common::DeviceID const& deviceID, std::string const& reason)
{
    {
        std::lock_guard lock(framesMutex_);
        if (!warnedDevices_.insert(deviceID).second)
        {
            return;
        }
    }
    std::string typeID;
    try
    {
        if (auto const device = services_->GetDeviceManager().FindDevice(deviceID).lock())
        {
            typeID = " (" + device->GetTypeID() + ")";
        }
    }
    catch (...)
    {
        // The reason says enough without the model.
    }
    TOLVO_LOG(Common::Warning) << "Device [" << deviceID << "]" << typeID << " is left without a frame: " << reason;
}
} // namespace NTAL
