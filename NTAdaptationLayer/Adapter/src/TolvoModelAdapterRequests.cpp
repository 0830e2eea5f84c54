// The model adapter's REST operations on frames, channels and impedances.

#include <NTAL/Adapter/TolvoModelAdapter.h>

#include "AdapterBoundary.h"
#include "ChannelIndex.h"
#include "FrameHold.h"
#include "FrameWalk.h"
#include "FrameWrite.h"

#include <NTAL/Base/INTALServices.h>
#include <NTAL/Base/MemberRefusal.h>
#include <NTAL/Base/NTALObjectException.h>
#include <NTAL/Base/RequestExceptions.h>
#include <NTAL/Configuration/ImpedanceSweepHistoryReport.h>

#include <Common/IProjectManager.h>
#include <Logger/ParseJSON.h>

#include <algorithm>

namespace NTAL
{
namespace
{
using nlohmann::json;
using Detail::AtBoundary;
using Detail::FrameHold;
using Detail::FrameWrite;
using Detail::LookUp;

// The documents of a list, each without waiting for a device another thread
// holds (ToJSONWithoutWaiting). A list never holds a null: the front end
// reads each entry as an object.
template <typename Object>
json ListDocuments(std::vector<std::shared_ptr<Object>> const& objects)
{
    json documents = json::array();
    documents.get_ref<json::array_t&>().reserve(objects.size());
    for (auto const& object : objects)
    {
        if (auto document = object->ToJSONWithoutWaiting(); !document.is_null())
        {
            documents.push_back(std::move(document));
        }
    }
    return documents;
}

// A list that meets a frame rebuilding its channels while it renders them
// without the frame's lock tries once more with the frame's new channels.
constexpr int kListAttempts = 2;

// Each float widened to double, unrounded.
json Numbers(std::vector<float> const& values)
{
    json numbers = json::array();
    for (float const value : values)
    {
        numbers.push_back(static_cast<double>(value));
    }
    return numbers;
}

// The first sweep of the greatest timestamp.
INeskImpedanceSweepHistoryAccessor::Sweep const* Latest(
    std::vector<INeskImpedanceSweepHistoryAccessor::Sweep> const& sweeps)
{
    INeskImpedanceSweepHistoryAccessor::Sweep const* latest = nullptr;
    for (auto const& sweep : sweeps)
    {
        if (latest == nullptr || sweep.timestamp > latest->timestamp)
        {
            latest = &sweep;
        }
    }
    return latest;
}
// Every sweep's lists, in history order; the timestamp is left out.
json Every(std::vector<INeskImpedanceSweepHistoryAccessor::Sweep> const& sweeps)
{
    json all = json::array();
    for (auto const& sweep : sweeps)
    {
        all.push_back({{"resistances", Numbers(sweep.resistances)},
                       {"phases", Numbers(sweep.phases)},
                       {"frequencies", Numbers(sweep.frequencies)}});
    }
    return all;
}
} // namespace

json TolvoModelAdapter::ParseRequestBody(std::string const& body)
{
    Serialization::JSONLimits limits;
    limits.maxDepth = kBodyMaxDepth;
    return Serialization::ParseJSON(body, limits);
}

// Every operation looks up what it needs under the adapter mutex and asks
// the frames and channels for their documents and changes after releasing
// it: lists without waiting for a busy device, one frame or channel under its
// own device's lock (in a step of its own, see the header).

json TolvoModelAdapter::GetFrameList()
{
    auto const frames = LookUp(*mutex_, [&] { return GetLiveFrames(); });
    return AtBoundary([&] {
        json documents = json::array();
        Detail::ForEachFrame(*this, frames, [&](auto const& frame) {
            auto document = frame->ToJSONWithoutWaiting();
            if (document.is_null())
            {
                // The device manager did not know the device during the
                // render: a frame whose device has gone is dropped, and one
                // whose device is known again (a recall replaced it
                // meanwhile) is left out of this list, as a list never holds
                // a null.
                DropIfDeviceGone(frame);
                return;
            }
            documents.push_back(std::move(document));
        });
        return documents;
    });
}

json TolvoModelAdapter::GetFrame(std::string const& frameID)
{
    return GetFrame(LookUpFrame(frameID));
}

json TolvoModelAdapter::GetFrame(FrameChannel const& found)
{
    return AtBoundary([&] { return found.frame->ToJSON(); });
}

json TolvoModelAdapter::GetFrameChannels(std::string const& frameID)
{
    auto const frame = LookUp(*mutex_, [&] { return RequireFrame(frameID); });
    return AtBoundary([&] { return ListedChannelDocuments(*frame); });
}

json TolvoModelAdapter::GetFrameChannel(std::string const& frameID, std::string const& channelID)
{
    return GetFrameChannel(LookUpFrame(frameID), channelID);
}

json TolvoModelAdapter::GetFrameChannel(FrameChannel const& frame, std::string const& channelID)
{
    // The frame's own list, which asks no device.
    auto channel = FindChannelInList(frame.frame->GetChannels(), channelID);
    if (!channel)
    {
        throw URLNotFoundException();
    }
    return GetChannel({frame.frame, std::move(channel)}, channelID);
}

json TolvoModelAdapter::GetChannelList()
{
    auto const frames = LookUp(*mutex_, [&] { return GetLiveFrames(); });
    return AtBoundary([&] {
        json documents = json::array();
        Detail::ForEachFrame(*this, frames, [&](auto const& frame) {
            // A frame's channels go in whole or not at all.
            for (auto& document : ListedChannelDocuments(*frame))
            {
                documents.push_back(std::move(document));
            }
        });
        return documents;
    });
}

json TolvoModelAdapter::GetChannel(std::string const& channelID)
{
    return GetChannel(LookUpChannel(channelID), channelID);
}

json TolvoModelAdapter::GetChannel(FrameChannel const& found, std::string const& channelID)
{
    return AtBoundary([&] {
        FrameHold const hold(*found.frame);
        return Followed(found, channelID).channel->ToJSON();
    });
}

json TolvoModelAdapter::GetImpedances(std::string const& channelID, SweepView view)
{
    // No frame or channel is asked for more than whether the channel exists.
    auto const configuration = LookUp(*mutex_, [&] {
        auto history = configuration_.lock();
        if (FindChannel(channelID).expired() || !history)
        {
            throw URLNotFoundException();
        }
        return history;
    });
    auto const sweeps = configuration->GetSweeps(channelID);
    switch (view)
    {
    case SweepView::Latest:
        if (auto const* const latest = Latest(sweeps))
        {
            return Numbers(latest->resistances);
        }
        break;
    case SweepView::All:
        return Every(sweeps);
    case SweepView::None:
        break;
    }
    return json::array();
}

// The writes wait for their own frame's device (an update holding it runs to
// its end first), as the device's other users do, and record the frame's
// documents before they let it go (FrameWrite).
json TolvoModelAdapter::PutFrame(std::string const& frameID, std::string const& body)
{
    return PutFrame(LookUpFrame(frameID), body);
}

json TolvoModelAdapter::PutFrame(FrameChannel const& found, std::string const& body)
{
    return AtBoundary([&] {
        auto const document = ParseRequestBody(body);
        FrameWrite const write(*found.frame);
        found.frame->FromJSON(document);
        return found.frame->ToJSON();
    });
}

json TolvoModelAdapter::PutChannel(std::string const& channelID, std::string const& body)
{
    return PutChannel(LookUpChannel(channelID), channelID, body);
}

json TolvoModelAdapter::PutChannel(FrameChannel const& found, std::string const& channelID, std::string const& body)
{
    return WriteChannel(found, channelID, ParseRequestBody(body));
}

json TolvoModelAdapter::PostChannel(std::string const& body)
{
    auto const document = ParseRequestBody(body);
    return PostChannel(LookUpChannel(PostedChannelID(document)), document);
}

json TolvoModelAdapter::PostChannel(FrameChannel const& found, json const& document)
{
    return WriteChannel(found, PostedChannelID(document), document);
}

std::string const& TolvoModelAdapter::PostedChannelID(json const& document)
{
    // "device_id" names the channel (a channel ID, not a device's).
    if (!document.is_object())
    {
        RefuseBody("a string holding the channel's document, an object", document);
    }
    return RequiredTextMember(document, "device_id");
}

json TolvoModelAdapter::WriteChannel(FrameChannel const& looked, std::string const& channelID, json const& document)
{
    return AtBoundary([&] {
        FrameWrite const write(*looked.frame);
        auto const found = Followed(looked, channelID);
        found.channel->FromJSON(document);
        return found.channel->ToJSON();
    });
}

TolvoModelAdapter::FrameChannel TolvoModelAdapter::LookUpFrame(std::string const& frameID)
{
    return {LookUp(*mutex_, [&] { return RequireFrame(frameID); }), nullptr};
}

TolvoModelAdapter::FrameChannel TolvoModelAdapter::LookUpChannel(std::string const& channelID)
{
    return LookUp(*mutex_, [&] { return RequireFrameChannel(channelID); });
}

std::uint64_t TolvoModelAdapter::ProjectChangesBegun() const
{
    return services_->GetProjectManager().GetChangesBegun();
}

bool TolvoModelAdapter::IsCurrent(FrameChannel const& found, std::uint64_t changesBefore) const
{
    // The count first: a change that began takes the device down before it
    // drops the frames, so the map alone can still hold a frame whose device
    // has gone.
    return ProjectChangesBegun() == changesBefore && found.frame && FindFrame(found.frame->GetID()) == found.frame;
}

std::string TolvoModelAdapter::ExportImpedanceSweeps()
{
    Frames frames;
    auto const configuration = LookUp(*mutex_, [&] {
        auto history = configuration_.lock();
        if (!history)
        {
            throw URLNotFoundException();
        }
        frames = GetLiveFrames();
        return history;
    });
    return AtBoundary([&] { return ImpedanceSweepHistoryReport(configuration, frames).Generate(); });
}

std::weak_ptr<INTALChannel> TolvoModelAdapter::FindChannel(std::string const& channelID)
{
    mutex_->RequireHeld("FindChannel");
    return FindFrameChannel(channelID).channel;
}

TolvoModelAdapter::FrameChannel TolvoModelAdapter::FindFrameChannel(std::string const& channelID)
{
    // A frame whose device has gone is dropped here, as a walk of the frames
    // would meet it: the device manager is asked, no device's lock is taken.
    auto frames = GetAllFrames();
    std::erase_if(frames, [&](auto const& frame) { return DropIfDeviceGone(frame); });
    // The frames the index names, checked against those and each frame's own
    // list (neither asks a device).
    for (auto const& frameID : channelIndex_->FramesOf(channelID))
    {
        auto const frame = std::find_if(frames.begin(), frames.end(),
                                        [&](auto const& candidate) { return candidate->GetID() == frameID; });
        if (frame != frames.end())
        {
            if (auto channel = FindChannelInList((*frame)->GetChannels(), channelID))
            {
                return {*frame, std::move(channel)};
            }
        }
    }
    // Not in the index yet (channels built again while this looked): every
    // frame's list, in map order.
    FrameChannel found;
    Detail::ForEachFrame(*this, frames, [&](auto const& frame) {
        if (!found.channel)
        {
            if (auto channel = FindChannelInList(frame->GetChannels(), channelID))
            {
                found = {frame, std::move(channel)};
            }
        }
    });
    return found;
}

std::shared_ptr<INTALFrame> TolvoModelAdapter::RequireFrame(std::string const& frameID)
{
    auto frame = FindLiveFrame(frameID);
    if (!frame)
    {
        throw URLNotFoundException();
    }
    return frame;
}

TolvoModelAdapter::FrameChannel TolvoModelAdapter::RequireFrameChannel(std::string const& channelID)
{
    mutex_->RequireHeld("RequireFrameChannel");
    auto found = FindFrameChannel(channelID);
    if (!found.channel)
    {
        throw URLNotFoundException();
    }
    return found;
}

std::shared_ptr<INTALChannel> TolvoModelAdapter::FollowedChannel(INTALFrame& frame, std::string const& channelID)
{
    frame.FollowActiveInstance(true);
    return FindChannelInList(frame.GetChannels(), channelID);
}

TolvoModelAdapter::FrameChannel TolvoModelAdapter::Followed(FrameChannel found, std::string const& channelID)
{
    // Not the channel the look-up found: the frame may have rebuilt it since.
    found.channel = FollowedChannel(*found.frame, channelID);
    if (!found.channel)
    {
        throw URLNotFoundException();
    }
    return found;
}

json TolvoModelAdapter::ListedChannelDocuments(INTALFrame& frame)
{
    // Without waiting: a frame whose device is free follows its active
    // instance and its channels render under one hold; one whose device is
    // busy lists its channels as last built, each as last recorded.
    for (int attempt = 1;; ++attempt)
    {
        FrameHold const hold(frame, std::try_to_lock);
        frame.FollowActiveInstance(false);
        auto const channels = frame.GetChannels();
        try
        {
            return ListDocuments(channels);
        }
        catch (NTALObjectException const&)
        {
            // Rendered without the hold after the busy thread let the device
            // go, a channel may have been one that the frame had replaced
            // meanwhile (a new active instance): the frame's channels now are
            // listed instead.
            if (hold.OwnsLock() || attempt >= kListAttempts || frame.GetChannels() == channels)
            {
                throw;
            }
        }
    }
}

std::shared_ptr<INTALChannel> TolvoModelAdapter::FindChannelInList(Channels const& channels,
                                                                    std::string const& channelID)
{
    auto const found = std::find_if(channels.begin(), channels.end(),
                                    [&](auto const& channel) { return channel && channel->GetID() == channelID; });
    return found != channels.end() ? *found : nullptr;
}
} // namespace NTAL
